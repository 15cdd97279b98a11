#include "libupnpav_xml/xml_media.h"

#include "libupnpav_xml/xml_item_frame.h"
#include "libupnpav_xml/xml_resource.h"

#include <cinttypes>
#include <cstdio>

namespace upnpav {

bool MediaFile::classify(char *path, const char *writer, const char *failure_tail,
                         clog2file *log) {
    libupnpav_BackslashOrSlash(path);
    char *mime = nullptr;
    char *upnp_class = nullptr;
    int rc = libupnpav_get_mimetype_by_filename(path, &mime, &upnp_class, 0);
    mime_.reset(mime);
    upnp_class_.reset(upnp_class);
    if (rc != 0 || mime == nullptr) {
        mime_.reset();
        upnp_class_.reset();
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

bool ProtocolInfo::make(const char *mime, const DlnaParams &params, const char *client_info) {
    text_[0] = '\0';
    char *fourth = nullptr;
    libupnpav_get_resource_string_for_dlna_params(client_info, params.profile_id, params.ci,
                                                  params.flags, &fourth);
    SlabPtr<char> owned(fourth);
    if (fourth == nullptr || mime == nullptr) return false;
    if (!format_http_protocol_info(text_, sizeof text_, mime, fourth)) {
        text_[0] = '\0';
        return false;
    }
    return true;
}

SizeText::SizeText(uint64_t size) {
    std::snprintf(text_, sizeof text_, "%" PRIu64, size);
}

char *stored_file_resource(const char *kind, const ProtocolInfo &protocol_info,
                           const DlnaParams &params, const char *path, uint64_t size,
                           bool numbered, const char *ipaddr, const char *port,
                           const char *duration, const upnpav_filter_values *filter,
                           const char *user_agent, clog2file *log) {
    if (!protocol_info.made()) return nullptr;
    char *prefix = nullptr;
    if (numbered)
        libupnpav_create_url_prefix_default_ex(size, kind, params.profile_id, params.ci, &prefix);
    else
        libupnpav_create_url_prefix_default(kind, params.profile_id, params.ci, &prefix, 0);
    SlabPtr<char> owned_prefix(prefix);
    SizeText size_text(size);
    return libupnpav_create_resource_string_for_audio_video(protocol_info.c_str(), nullptr, path, 1,
                                                            prefix, size_text.c_str(), ipaddr, port,
                                                            duration, filter, user_agent, log);
}

}  // namespace upnpav
