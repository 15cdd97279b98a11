// The plain item writer on records whose texts come from the fuzz data:
// well-formed once unescaped, and every value reads back as it went in.
#include "fuzz_support.h"

namespace {

// The class is the media server's own constant and is written unescaped.
const char *const kClasses[] = {"object.item", "object.item.audioItem.musicTrack", "object.item.videoItem",
                                "object.item.imageItem.photo"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    upnpav_fuzz::FieldText id = upnpav_fuzz::field_text(data, 256), parent = upnpav_fuzz::field_text(data, 256),
                           title = upnpav_fuzz::field_text(data, 1024);
    bool has_class = data.ConsumeBool();
    const char *upnp_class = data.PickValueInArray(kClasses);

    upnp_item item;
    item.id = id.dup();
    item.parent_id = parent.dup();
    item.title = title.dup();
    item.upnp_class = has_class ? upnpav_fuzz::dup(upnp_class) : nullptr;

    char *element = libupnpav_xml_create_item_tag(&item);
    if (element != nullptr) {
        FUZZ_CHECK(item.id != nullptr && item.parent_id != nullptr);
        std::string text(element);
        upnpav_fuzz::release(element);
        upnpav_fuzz::ParsedElement parsed(text);
        FUZZ_CHECK(parsed.find("item") != nullptr);
        FUZZ_CHECK_PARSES_BACK(parsed.attr("item", "id"), id.text, true);
        FUZZ_CHECK_PARSES_BACK(parsed.attr("item", "parentID"), parent.text, true);
        FUZZ_CHECK_PARSES_BACK(parsed.text("title"), item.title != nullptr ? title.text : "", false);
        FUZZ_CHECK(parsed.text("class") == (item.upnp_class != nullptr ? item.upnp_class : "object.item"));
    } else {
        FUZZ_CHECK(scope.refusing() || !id.present || !parent.present);
    }
    upnpav_fuzz::release(item.id);
    upnpav_fuzz::release(item.parent_id);
    upnpav_fuzz::release(item.title);
    upnpav_fuzz::release(item.upnp_class);
    return 0;
}
