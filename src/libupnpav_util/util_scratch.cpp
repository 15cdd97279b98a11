// Scratch strings: the ring and the two formatters that write into it.
#include "libupnpav_util/util_scratch.h"

#include <cstdio>
#include <cstdlib>

#include "libupnpav_util/upnpav_common.h"

namespace {

upnpav::ScratchRing g_ring;  // constant-initialised: usable before main

}  // namespace

extern "C" {

char *libupnpav_tmp128(void) { return g_ring.next(); }

char *convert_to_upnpav_duration_format(uint32_t seconds) {
    char *buf = libupnpav_tmp128();
    std::snprintf(buf, upnpav::ScratchRing::kSize, "%01u:%02u:%02u.000", seconds / 3600u,
                  seconds % 3600u / 60u, seconds % 60u);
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
