// The fourth protocolInfo field: the DLNA parameters in key=value form.
#include "libupnpav_contenttype/ct_protocol_info.h"

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_text.h"

namespace {

// No time-based seek, byte-range seek.
constexpr const char kOperations[] = "01";

// Covers the numbers up to DLNA_PROFILE_GIF_LRG, so a later profile gets 0. The function of this
// name in ct_media_profile.cpp goes on to DLNA_PROFILE_LAST.
uint32_t default_flags(uint32_t profile_id) {
    if (profile_id >= DLNA_PROFILE_MP3 && profile_id <= DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC)
        return libupnpav_get_dlna_resource_flags_for_audio_video();
    if (profile_id >= DLNA_PROFILE_JPEG_SM_ICO && profile_id <= DLNA_PROFILE_GIF_LRG)
        return DLNA_FLAGS_IMAGE;
    return 0;
}

}  // namespace

namespace upnpav {

// `buf` must hold kFourthFieldSize bytes. Without a profile the answer is "*" even if flags are
// given, unlike in format_media_fourth_field.
char *format_fourth_field(char *buf, const char *client_info, uint32_t profile_id, uint32_t ci,
                          uint32_t flags) {
    BoundedText t(buf, kFourthFieldSize);
    if (profile_id == DLNA_PROFILE_NONE) {
        t.add("*", 1);
        return buf;
    }
    if (flags == 0) flags = default_flags(profile_id);
    // MP3 with a `ci` of 0 gives DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0; and then the flags
    // key where the client takes it.
    t.add("DLNA.ORG_PN=").add(libupnpav_dlna_format_profile_id_to_string(profile_id));
    t.add(";DLNA.ORG_OP=").add(kOperations).add(";DLNA.ORG_CI=").add_uint(ci).add(";");
    // Sony clients below model version 2.0 reject the flags key.
    if (client_info == nullptr || !libupnpav_is_incompatible_sony_client(client_info))
        t.add("DLNA.ORG_FLAGS=").add_hex(flags, 8).add_hex(0, 24);
    return buf;
}

}  // namespace upnpav

extern "C" {

void libupnpav_get_resource_string_for_dlna_params(const char *client_info, uint32_t profile_id,
                                                   uint32_t ci, uint32_t flags, char **out) {
    // The lone "*" needs no full-size buffer, so it is copied on its own. Either way the caller
    // owns *out.
    if (profile_id == DLNA_PROFILE_NONE) {
        *out = UPNPAV_STRDUP(UPNPAV_MOD_CT, "*");
        return;
    }
    char *field = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_CT, upnpav::kFourthFieldSize));
    *out = field;
    // After a failed allocation *out stays null.
    if (field != nullptr) upnpav::format_fourth_field(field, client_info, profile_id, ci, flags);
}

}  // extern "C"
