// The fourth protocolInfo field: the DLNA parameters in key=value form.
#include "libupnpav_util/upnpav_common.h"

#include <cstdio>

namespace {

// The longest field the profile names and formats can give is 117 characters.
constexpr size_t kFieldSize = 128;

// No time-based seek, byte-range seek.
constexpr const char kOperations[] = "01";

uint32_t default_flags(uint32_t profile_id) {
    if (profile_id >= DLNA_PROFILE_MP3 && profile_id <= DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC)
        return libupnpav_get_dlna_resource_flags_for_audio_video();
    if (profile_id >= DLNA_PROFILE_JPEG_SM_ICO && profile_id <= DLNA_PROFILE_GIF_LRG)
        return DLNA_FLAGS_IMAGE;
    return 0;
}

}  // namespace

extern "C" {

void libupnpav_get_resource_string_for_dlna_params(const char *client_info, uint32_t profile_id,
                                                   uint32_t ci, uint32_t flags, char **out) {
    if (profile_id == DLNA_PROFILE_NONE) {
        *out = UPNPAV_STRDUP(UPNPAV_MOD_CT, "*");
        return;
    }
    char *field = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_CT, kFieldSize));
    *out = field;
    if (field == nullptr) return;
    if (flags == 0) flags = default_flags(profile_id);
    const char *name = libupnpav_dlna_format_profile_id_to_string(profile_id);
    // Sony clients below model version 2.0 reject the flags key.
    if (client_info != nullptr && libupnpav_is_incompatible_sony_client(client_info)) {
        std::snprintf(field, kFieldSize, "DLNA.ORG_PN=%s;DLNA.ORG_OP=%s;DLNA.ORG_CI=%u;", name,
                      kOperations, static_cast<unsigned>(ci));
    } else {
        std::snprintf(field, kFieldSize,
                      "DLNA.ORG_PN=%s;DLNA.ORG_OP=%s;DLNA.ORG_CI=%u;DLNA.ORG_FLAGS=%.8x%.24x", name,
                      kOperations, static_cast<unsigned>(ci), static_cast<unsigned>(flags), 0u);
    }
}

}  // extern "C"
