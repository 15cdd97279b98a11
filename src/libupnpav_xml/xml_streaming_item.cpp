// The element of a video stream fetched over RTSP: no classification, a
// fixed protocolInfo and one res that is always written.
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_text.h"
#include "libupnpav_xml/xml_builder.h"
#include "libupnpav_xml/xml_item_frame.h"
#include "libupnpav_xml/xml_resource.h"

namespace {

constexpr size_t kProtocolInfoSize = 1024;

}  // namespace

extern "C" char *libupnpav_xml_create_streaming_video_item_tag(const upnp_video_item *item,
                                                               const char *ipaddr,
                                                               const char *port,
                                                               const char *protocol,
                                                               const char *user_agent,
                                                               const void *, const void *,
                                                               clog2file *log) {
    if (item == nullptr || protocol == nullptr) return nullptr;
    // The third field is empty: {protocol}:*::video/mp4.
    char protocol_info[kProtocolInfoSize];
    if (!upnpav::BoundedText(protocol_info, sizeof protocol_info).add(protocol).add(":*::video/mp4").fits())
        return nullptr;

    // Escaped for both XML levels, not for URLs: a blank stays a blank.
    upnpav::ElementBuilder path;
    if (item->path == nullptr || !path.add_escaped(item->path)) return nullptr;
    // The stream's res does not depend on what the client asked for.
    upnpav_filter_values res_only{};
    res_only.res = 1;
    upnpav::ResourceText res;
    if (!upnpav::format_resource_audio_video(res, protocol_info, "rtsp", path.c_str(), 3, "", nullptr, ipaddr, port,
                                             nullptr, &res_only, user_agent, log))
        return nullptr;

    const char *id = item->id;
    const char *parent_id = item->parent_id;
    if (id == nullptr || parent_id == nullptr) return nullptr;
    const char *title = item->title;

    upnpav::ElementBuilder b;
    upnpav::item_open(b, id, parent_id, nullptr, nullptr);
    upnpav::item_title_class(b, title != nullptr ? title : "unknown", "object.item.videoItem.movie",
                             upnpav::TitleLayout::kSpaced);
    res.add_to(b);
    upnpav::item_close(b);
    return b.take();
}
