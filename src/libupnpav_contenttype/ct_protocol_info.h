// The fourth protocolInfo field, formatted without allocating.
#ifndef UPNPAV_CT_PROTOCOL_INFO_H
#define UPNPAV_CT_PROTOCOL_INFO_H

#include <cstddef>
#include <cstdint>

namespace upnpav {

// Room for the longest field the profile names and formats can give (117
// characters) and its terminator.
constexpr size_t kFourthFieldSize = 128;

// The field libupnpav_get_resource_string_for_dlna_params makes, written
// into the kFourthFieldSize bytes at `buf`; returns buf.
char *format_fourth_field(char *buf, const char *client_info, uint32_t profile_id, uint32_t ci,
                          uint32_t flags);

}  // namespace upnpav

#endif
