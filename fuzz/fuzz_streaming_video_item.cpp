// The streaming video writer on records whose texts come from the fuzz data:
// well-formed once unescaped, and the values read back as they went in.
#include "fuzz_media.h"

using namespace upnpav_fuzz;

namespace {

// The protocol is the server's own constant.
const char *const kProtocols[] = {"rtsp-rtp-udp", "rtsp"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    InputScope scope(data);
    PickedText ipaddr(data, kAddresses, false), port(data, kPorts, false), agent(data, kUserAgents),
        protocol(data, kProtocols, false);
    FieldText id = field_text(data), parent = field_text(data), title = field_text(data, 256),
              path = field_text(data, 256);

    upnp_video_item item;
    std::memset(&item, 0, sizeof item);
    item.id = id.dup();
    item.parent_id = parent.dup();
    item.title = title.dup();
    item.path = path.dup();
    const char *title_field = item.title;
    const bool have_all = item.id != nullptr && item.parent_id != nullptr && item.path != nullptr;

    char *element = libupnpav_xml_create_streaming_video_item_tag(&item, ipaddr.get(), port.get(), protocol.get(),
                                                                  agent.get(), nullptr, nullptr, null_log());
    check_item_element(element,
                       scope.refusing() || !have_all || protocol.get() == nullptr || ipaddr.get() == nullptr ||
                           port.get() == nullptr || std::strchr(ipaddr.get(), '-') != nullptr,
                       id, parent, title_field != nullptr ? title.text : "unknown",
                       [](const ParsedElement &parsed) { FUZZ_CHECK(parsed.find("res") != nullptr); });
    for (char *t : {item.id, item.parent_id, item.title, item.path}) release(t);
    return 0;
}
