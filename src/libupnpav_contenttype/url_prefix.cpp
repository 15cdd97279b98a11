// Prefixes of resource URL paths: the part in front of the file path that
// tells the web service which form of the file to send.  None ends with a
// slash; text beyond a buffer is cut like snprintf cuts it.
#include "libupnpav_util/upnpav_common.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {

// A NULL kind would be undefined behaviour for "%s"; it reads as "".
const char *text_or_empty(const char *s) { return s == nullptr ? "" : s; }

UPNPAV_PRINTF(4, 5)
void make_prefix(char **out, size_t size, bool zeroed, const char *format, ...) {
    if (out == nullptr) return;
    auto *buf = static_cast<char *>(zeroed ? UPNPAV_CALLOC(UPNPAV_MOD_CT, 1, size)
                                           : UPNPAV_MALLOC(UPNPAV_MOD_CT, size));
    *out = buf;
    if (buf == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, size, format, args);
    va_end(args);
}

}  // namespace

extern "C" {

void libupnpav_create_url_prefix_default(const char *kind, uint32_t profile_id, uint32_t ci,
                                         char **out, int station) {
    make_prefix(out, 35, false, "%s/%s/DLNA-%" PRIu32 "-%" PRIu32, station != 0 ? "/ST" : "",
                text_or_empty(kind), profile_id, ci);
}

void libupnpav_create_url_prefix_default_ex(uint64_t number, const char *kind, uint32_t profile_id,
                                            uint32_t ci, char **out) {
    make_prefix(out, 128, true, "/%" PRIu64 "/%s/DLNA-%" PRIu32 "-%" PRIu32, number,
                text_or_empty(kind), profile_id, ci);
}

void libupnpav_create_url_prefix_extractalbumart(const char *kind, uint32_t profile_id, uint32_t ci,
                                                 char **out) {
    make_prefix(out, 64, false, "/%s/%s/DLNA-%" PRIu32 "-%" PRIu32, "EXTRACTALBUMART",
                text_or_empty(kind), profile_id, ci);
}

void libupnpav_create_url_prefix_scaleimage(uint32_t width, uint32_t height, uint32_t profile_id,
                                            uint32_t ci, char **out) {
    make_prefix(out, 64, false, "/%s/%" PRIu32 "/%" PRIu32 "/DLNA-%" PRIu32 "-%" PRIu32,
                "SCALEIMAGE", width, height, profile_id, ci);
}

}  // extern "C"
