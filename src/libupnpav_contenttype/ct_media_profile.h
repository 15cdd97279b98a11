// The profile of probed content, for the writers that take a media record.
#ifndef UPNPAV_CT_MEDIA_PROFILE_H
#define UPNPAV_CT_MEDIA_PROFILE_H

#include "libupnpav.h"

#include <cstdint>

namespace upnpav {

// The fourth field of libupnpav_get_resource_string_for_media_params,
// written into kFourthFieldSize bytes at `buf`; returns buf.
char *format_media_fourth_field(char *buf, const char *client_info, uint32_t profile_id, uint32_t ci,
                                uint32_t flags);

// The MIME type DLNA gives a profile where it is not the file name's: the
// transport-stream profiles of 192-byte packets (no suffix and _T) are
// "video/vnd.dlna.mpeg-tts"; NULL for every other profile.
const char *media_profile_mime(uint32_t profile_id);

}  // namespace upnpav

#endif
