// The video writer on records whose texts and numbers come from the fuzz data
// and on any client description: well-formed once unescaped, and the values
// read back as they went in.
#include "fuzz_media.h"

using namespace upnpav_fuzz;

namespace {

const char *const kExtensions[] = {".ts", ".TS", ".mpg", ".mp4", ".avi", ".wmv", ".mkv", ".m2ts", ".mp3", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    InputScope scope(data);
    FuzzFilter filter(data);
    PickedText ipaddr(data, kAddresses, false), port(data, kPorts, false), agent(data, kUserAgents),
        client(data, kClientInfos);
    bool numbered = data.ConsumeBool();
    std::string path = media_path(data, kExtensions, sizeof kExtensions / sizeof *kExtensions);
    FieldText id = field_text(data), parent = field_text(data), ref = field_text(data), title = field_text(data, 512),
              duration = duration_text(data);
    uint64_t file_size = data.ConsumeIntegral<uint64_t>();

    auto *item = static_cast<upnp_video_item *>(slab_dcalloc(1, sizeof(upnp_video_item), "fuzz", __LINE__));
    if (item == nullptr) return 0;
    item->id = id.dup();
    item->parent_id = parent.dup();
    item->ref_id = ref.dup();
    item->path = upnpav_fuzz::dup(path);
    item->size = file_size;
    item->title = title.dup();
    item->duration = duration.dup();
    const char *title_field = item->title;
    const bool have_all = item->id != nullptr && item->parent_id != nullptr && item->path != nullptr;

    char *element = libupnpav_xml_create_video_item_tag(item, ipaddr.get(), port.get(), filter.get(), agent.get(),
                                                        client.get(), numbered ? 1 : 0, null_log());
    const bool plain_ts = path.size() > 3 && path.compare(path.size() - 3, 3, ".ts") == 0;
    if (element == nullptr) {
        FUZZ_CHECK(scope.refusing() || !have_all || !plain_ts);
    } else {
        std::string text(element);
        release(element);
        ParsedElement parsed(text);
        std::string shown = title_field != nullptr && *title_field != '\0' ? title.text : file_name_of(path);
        check_item_frame(parsed, id, parent, shown);
    }
    libupnpav_free_upnp_video_item(item);
    return 0;
}
