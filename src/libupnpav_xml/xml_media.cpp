/*
 * Turns a stored file into the parts of its res element: a MIME type found by path, DLNA
 * parameters taken from the path, a picture format or probed content, and a protocolInfo text made
 * from both. The same DlnaParams go into the protocolInfo and into the URL prefix, so that the two
 * agree. A failed protocolInfo stays empty, and stored_file_resource() then writes no res.
 */
#include "libupnpav_xml/xml_media.h"

#include "libupnpav_contenttype/ct_media_profile.h"
#include "libupnpav_contenttype/ct_protocol_info.h"
#include "libupnpav_contenttype/url_prefix.h"
#include "libupnpav_util/upnpav_text.h"
#include "libupnpav_xml/xml_item_frame.h"
#include "libupnpav_xml/xml_resource.h"

namespace upnpav {

bool MediaFile::classify(char *path, const char *writer, const char *failure_tail,
                         clog2file *log) {
    // Turned into a slash, the backslash of "/music/AC\DC.mp3" would make a
    // URL of another file.
    if (path != nullptr && path[0] != '/') libupnpav_BackslashOrSlash(path);
    // Runs after the slash repair, so the lookup sees the same path that later goes into the URL.
    mime_ = lookup_.find(path);
    if (mime_ == nullptr) {
        libupnpav_log_msg(log, "%s%s", writer, failure_tail);
        return false;
    }
    return true;
}

DlnaParams DlnaParams::audio(const char *path, const char *user_agent, int convert) {
    DlnaParams p;
    libupnpav_get_dlna_params_for_audio(path, user_agent, convert, &p.profile_id, &p.ci, &p.flags);
    return p;
}

DlnaParams DlnaParams::video(const char *path, const char *user_agent, const char *client_info,
                             int convert) {
    DlnaParams p;
    libupnpav_get_dlna_params_for_video(path, user_agent, client_info, convert, &p.profile_id, &p.ci,
                                        &p.flags);
    return p;
}

DlnaParams DlnaParams::image(const char *path, const char *user_agent, int convert, uint32_t width,
                             uint32_t height) {
    DlnaParams p;
    libupnpav_get_dlna_params_for_image(path, user_agent, convert, width, height, &p.profile_id,
                                        &p.ci, &p.flags);
    return p;
}

DlnaParams DlnaParams::picture(PictureFormat format, int convert, uint32_t width, uint32_t height) {
    DlnaParams p;
    picture_params(format, convert, width, height, &p.profile_id, &p.ci, &p.flags);
    return p;
}

bool ProtocolInfo::make(const char *mime, const DlnaParams &params, const char *client_info) {
    // Emptied before any return, so that a failed second call does not leave the text of the
    // first: made() looks only at the first character.
    text_[0] = '\0';
    if (mime == nullptr) return false;
    char fourth[kFourthFieldSize];
    format_fourth_field(fourth, client_info, params.profile_id, params.ci, params.flags);
    if (!format_http_protocol_info(text_, sizeof text_, mime, fourth)) {
        // Whatever part was written is dropped, or made() would take a cut text for a whole one.
        text_[0] = '\0';
        return false;
    }
    return true;
}

bool ProtocolInfo::make_for_media(const char *mime, const DlnaParams &params, const char *client_info) {
    text_[0] = '\0';
    if (mime == nullptr) return false;
    char fourth[kFourthFieldSize];
    // The one step that differs from make(): this fourth field takes any profile number.
    format_media_fourth_field(fourth, client_info, params.profile_id, params.ci, params.flags);
    if (!format_http_protocol_info(text_, sizeof text_, mime, fourth)) {
        text_[0] = '\0';
        return false;
    }
    return true;
}

DlnaParams media_params(const upnpav_media_info &info, const char *path, const char *user_agent,
                        const char *client_info, bool video) {
    // Without a known container there is no content to judge, so the path decides; `client_info`
    // then matters for video only.
    if (info.container == UPNPAV_CONTAINER_UNKNOWN)
        return video ? DlnaParams::video(path, user_agent, client_info) : DlnaParams::audio(path, user_agent);
    // `ci` keeps its initial 0: a probed file is announced as not converted.
    DlnaParams p;
    p.profile_id = libupnpav_choose_dlna_profile(&info, client_info);
    p.flags = DLNA_FLAGS_AUDIO_VIDEO;
    return p;
}

// The largest value, 18446744073709551615, has 20 digits, so 24 bytes hold it with its terminator.
SizeText::SizeText(uint64_t size) { BoundedText(text_, sizeof text_).add_uint(size); }

bool stored_file_resource(ResourceText &out, const char *kind, const ProtocolInfo &protocol_info,
                          const DlnaParams &params, const char *path, uint64_t size, bool numbered,
                          const char *ipaddr, const char *port, const char *duration,
                          const upnpav_filter_values *filter, const char *user_agent, clog2file *log,
                          const upnpav_media_info *info, bool video) {
    // Cleared first, so that an early return leaves no res from an earlier use of `out`.
    out.clear();
    if (!protocol_info.made()) return false;
    UrlPrefix prefix;
    // With a size of 5000 the numbered prefix starts with /5000/{kind}/, the other with /{kind}/.
    if (numbered)
        format_prefix_default_ex(prefix, size, kind, params.profile_id, params.ci);
    else
        format_prefix_default(prefix, kind, params.profile_id, params.ci, 0);
    SizeText size_text(size);
    return format_resource_audio_video(out, protocol_info.c_str(), nullptr, path, 1, prefix.c_str(),
                                       size_text.c_str(), ipaddr, port, duration, filter, user_agent, log, info, video);
}

}  // namespace upnpav
