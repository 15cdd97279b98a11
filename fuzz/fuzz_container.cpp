// The container writer on records whose texts and numbers come from the fuzz
// data: well-formed once unescaped, and with the filter "*" every value reads
// back as it went in.
#include "fuzz_support.h"

#include <string>

namespace {

// The class is the media server's own constant and is written unescaped.
const char *const kClasses[] = {"object.container", "object.container.storageFolder",
                                "object.container.album.musicAlbum", "object.container.person.musicArtist"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    upnpav_fuzz::FuzzFilter filter(data);
    upnpav_fuzz::FieldText id = upnpav_fuzz::field_text(data), parent = upnpav_fuzz::field_text(data),
                           title = upnpav_fuzz::field_text(data);
    const char *upnp_class = data.PickValueInArray(kClasses);
    uint32_t child_count = data.ConsumeIntegral<uint32_t>();

    auto *c = static_cast<upnp_container *>(slab_dcalloc(1, sizeof(upnp_container), "fuzz", __LINE__));
    if (c == nullptr) return 0;
    c->id = id.dup();
    c->parent_id = parent.dup();
    c->title = title.dup();
    c->upnp_class = upnpav_fuzz::dup(upnp_class);
    c->child_count = child_count;
    const bool titled = c->title != nullptr;  // else the writer stores a copy of the id

    char *element = libupnpav_xml_create_container_tag(c, filter.get(), upnpav_fuzz::null_log());
    if (element == nullptr) {
        // No memory, a missing field, or more than the 1023 characters allowed.
        size_t raw = id.text.size() + parent.text.size() + (titled ? title.text : id.text).size();
        FUZZ_CHECK(scope.refusing() || !id.present || !parent.present || raw > 60);
        libupnpav_free_upnp_container(c);
        return 0;
    }
    FUZZ_CHECK(c->title != nullptr);
    std::string text(element);
    upnpav_fuzz::release(element);
    upnpav_fuzz::ParsedElement parsed(text);
    FUZZ_CHECK(parsed.find("container") != nullptr);
    FUZZ_CHECK_PARSES_BACK(parsed.attr("container", "id"), id.text, true);
    FUZZ_CHECK_PARSES_BACK(parsed.attr("container", "parentID"), parent.text, true);
    FUZZ_CHECK_PARSES_BACK(parsed.text("title"), titled ? title.text : id.text, false);
    FUZZ_CHECK(parsed.text("class") == upnp_class);
    bool has_count = false, has_searchable = false;
    std::string count = parsed.attr("container", "childCount", &has_count);
    parsed.attr("container", "searchable", &has_searchable);
    if (filter.all()) FUZZ_CHECK(has_count && count == std::to_string(child_count) && has_searchable);
    if (filter.get() == nullptr) FUZZ_CHECK(!has_count && has_searchable);
    libupnpav_free_upnp_container(c);
    return 0;
}
