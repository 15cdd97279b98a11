// The element of a stored video file: ids, title, class and one res.
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_contenttype/ct_media_profile.h"
#include "libupnpav_xml/xml_builder.h"
#include "libupnpav_xml/xml_item_frame.h"
#include "libupnpav_xml/xml_media.h"

namespace {

// Builds the escaped item element of one video file: the path is classified, the DLNA parameters
// and protocolInfo are derived, the res text is prepared, and only then is the element put
// together around it. Both exported functions end in video_item_tag and differ only in whether
// media info goes along; with it, the profile and sometimes the MIME type come from that info. A
// NULL item, a path that does not classify, or a missing id or parent id gives NULL.
constexpr char kWriter[] = "libupnpav_xml_create_video_item_tag";

// info NULL: the 1.0 element, byte for byte.
char *video_item_tag(upnp_video_item *item, const upnpav_media_info *info, const char *ipaddr, const char *port,
                     const upnpav_filter_values *filter, const char *user_agent, const char *client_info,
                     int numbered_url, clog2file *log) {
    if (item == nullptr) return nullptr;
    char *path = item->path;
    upnpav::MediaFile file;
    // Must come before the parameters: file.mime() below answers from this classification, and the
    // path is handed on only once it has passed.
    if (!file.classify(path, kWriter, " error item-properties not found", log)) return nullptr;

    // The client description picks the transport-stream profile and whether
    // the flags are sent.
    upnpav::DlnaParams params;
    upnpav::ProtocolInfo protocol_info;
    if (info == nullptr) {
        params = upnpav::DlnaParams::video(path, user_agent, client_info);
        protocol_info.make(file.mime(), params, client_info);
    }
    else {
        params = upnpav::media_params(*info, path, user_agent, client_info, true);
        // A profile of 192-byte transport packets has a MIME type of its own.
        const char *mime = upnpav::media_profile_mime(params.profile_id);
        // Most specific type first: a NULL from media_profile_mime means the profile names no type
        // of its own, and the one found for the file is kept.
        protocol_info.make_for_media(mime != nullptr ? mime : file.mime(), params, client_info);
    }
    upnpav::ResourceText res;
    upnpav::stored_file_resource(res, "VIDEO", protocol_info, params, path, item->size, numbered_url != 0, ipaddr, port,
        item->duration, filter, user_agent, log, info, true);

    const char *id = item->id;
    const char *parent_id = item->parent_id;
    // Both ids are required. ref_id is passed on untested, as item_open takes NULL there in the
    // other writers too.
    if (id == nullptr || parent_id == nullptr) return nullptr;

    upnpav::ElementBuilder b;
    upnpav::item_open(b, id, parent_id, item->ref_id, filter);
    // Always the plain video class, whatever the MIME lookup says.
    upnpav::item_title_class(b, upnpav::title_or_file_name(item->title, path), "object.item.videoItem",
                             upnpav::TitleLayout::kSpaced);
    res.add_to(b);
    upnpav::item_close(b);
    // The additions above are not checked one by one; a NULL from take() is the only sign of a
    // failed build that is looked at here.
    char *element = b.take();
    if (element == nullptr) libupnpav_log_msg(log, "%s failed, reason: stringlist_join returns NULL", kWriter);
    return element;
}

}  // namespace

extern "C" char *libupnpav_xml_create_video_item_tag(upnp_video_item *item, const char *ipaddr,
                                                     const char *port,
                                                     const upnpav_filter_values *filter,
                                                     const char *user_agent,
                                                     const char *client_info, int numbered_url,
                                                     clog2file *log) {
    return video_item_tag(item, nullptr, ipaddr, port, filter, user_agent, client_info, numbered_url, log);
}

// With info NULL the result is the same as that of libupnpav_xml_create_video_item_tag for the
// same arguments.
extern "C" char *libupnpav_xml_create_video_item_tag_with_info(upnp_video_item *item, const upnpav_media_info *info,
                                                               const char *ipaddr, const char *port,
                                                               const upnpav_filter_values *filter,
                                                               const char *user_agent, const char *client_info,
                                                               int numbered_url, clog2file *log) {
    if (info == nullptr)
        return video_item_tag(item, nullptr, ipaddr, port, filter, user_agent, client_info, numbered_url, log);
    // The callee gets the address of a local, valid only until this function returns, so nothing
    // below may keep the pointer.
    const upnpav_media_info copy = *info;
    return video_item_tag(item, &copy, ipaddr, port, filter, user_agent, client_info, numbered_url, log);
}
