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
    MediaHead head(data, kExtensions);
    FieldText duration = duration_text(data);
    uint64_t file_size = data.ConsumeIntegral<uint64_t>();

    auto *item = static_cast<upnp_video_item *>(slab_dcalloc(1, sizeof(upnp_video_item), "fuzz", __LINE__));
    if (item == nullptr) return 0;
    head.fill(item, file_size);
    item->duration = duration.dup();
    const std::string shown = head.shown_title(item->title);
    const bool have_all = MediaHead::complete(item);

    char *element = libupnpav_xml_create_video_item_tag(item, ipaddr.get(), port.get(), filter.get(), agent.get(),
                                                        client.get(), numbered ? 1 : 0, null_log());
    check_item_element(element, scope.refusing() || !have_all || !head.has_extension(".ts"), head.id, head.parent,
                       shown);
    libupnpav_free_upnp_video_item(item);
    return 0;
}
