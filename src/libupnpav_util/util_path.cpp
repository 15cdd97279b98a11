// Path helpers of the item writers and the title fallback.
#include <cstring>

#include "libupnpav_util/upnpav_common.h"

extern "C" {

void libupnpav_BackslashOrSlash(char *path) {
    if (path == nullptr) return;
    for (char *p = path + std::strlen(path); p != path;) {
        if (*--p == '\\') *p = '/';
    }
}

char *libupnpav_get_file_name_from_path(const char *path) {
    if (path == nullptr) return nullptr;
    const char *slash = std::strrchr(path, '/');
    // The result points into the caller's text, which the interface types as
    // writable.
    return const_cast<char *>(slash != nullptr ? slash + 1 : path);
}

}  // extern "C"
