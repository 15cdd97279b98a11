// Scratch strings: the ring and the two formatters that write into it.
#include "libupnpav_util/util_scratch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libupnpav_util/upnpav_common.h"

namespace {

upnpav::ScratchRing g_ring;  // constant-initialised: usable before main

}  // namespace

extern "C" {

char *libupnpav_tmp128(void) { return g_ring.next(); }

char *convert_to_upnpav_duration_format(uint32_t seconds) {
    // Written by hand: every item of an answer has a duration, and snprintf
    // costs more than the rest of the line.
    char *buf = libupnpav_tmp128();
    char hours[10];
    size_t n = 0;
    uint32_t h = seconds / 3600u;
    do {
        hours[n++] = static_cast<char>('0' + h % 10u);
        h /= 10u;
    } while (h != 0);
    char *out = buf;
    while (n > 0) *out++ = hours[--n];
    uint32_t minutes = seconds % 3600u / 60u, secs = seconds % 60u;
    const char rest[] = {':', static_cast<char>('0' + minutes / 10u), static_cast<char>('0' + minutes % 10u),
                         ':', static_cast<char>('0' + secs / 10u),    static_cast<char>('0' + secs % 10u),
                         '.', '0', '0', '0', '\0'};
    std::memcpy(out, rest, sizeof rest);
    return buf;
}

char *libupnpav_get_oem_path(const char *file_name) {
    // The ring moves on even for NULL, as callers count on.
    char *buf = libupnpav_tmp128();
    if (file_name == nullptr) return nullptr;
    const char *oem = std::getenv("OEM");
    if (!upnpav::is_empty(oem))
        std::snprintf(buf, upnpav::ScratchRing::kSize, "/etc/default/%s/%s", oem, file_name);
    else
        std::snprintf(buf, upnpav::ScratchRing::kSize, "/etc/default/tavrin/%s", file_name);
    return buf;
}

}  // extern "C"
