// URL path prefixes formatted without allocating, for the writers: the same
// texts as the exported prefix functions, cut at the same lengths.
#ifndef UPNPAV_URL_PREFIX_H
#define UPNPAV_URL_PREFIX_H

#include <cstdint>

namespace upnpav {

// Room for the longest prefix of every form.
struct UrlPrefix {
    char text[128];
    const char *c_str() const { return text; }
};

const char *format_prefix_default(UrlPrefix &out, const char *kind, uint32_t profile_id, uint32_t ci,
                                  int station);
const char *format_prefix_default_ex(UrlPrefix &out, uint64_t number, const char *kind,
                                     uint32_t profile_id, uint32_t ci);
const char *format_prefix_extractalbumart(UrlPrefix &out, const char *kind, uint32_t profile_id,
                                          uint32_t ci);
const char *format_prefix_scaleimage(UrlPrefix &out, uint32_t width, uint32_t height, uint32_t profile_id,
                                     uint32_t ci);

}  // namespace upnpav

#endif
