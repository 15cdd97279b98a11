#include "video_probe.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <libupnpav.h>

#include <mutex>
#include <vector>

namespace media {
namespace {

using ProbeFn = int (*)(const char *, long *, char *, size_t, upnpav_media_info *);
using ThumbnailFn = int (*)(const char *, int, unsigned char *, size_t, int *, int *);

std::mutex g_mutex;
void *g_module = nullptr;
ProbeFn g_probe = nullptr;
ThumbnailFn g_thumbnail = nullptr;
bool g_unloading = false;
// Each unload loses what the libraries' constructors allocated (some 15 KB:
// libgomp, libgcrypt, pixman...).  A folder that keeps getting videos would
// load and unload for ever, so after this many the module stays.
constexpr int kMaxUnloads = 8;
int g_unloads = 0;

// Installed, the module sits below the library folder next to the program's
// bin folder; in the build tree, where CMake built it (not in a package's
// build: UPNPAV_PROBE_FROM_BUILD_TREE).
std::vector<std::string> module_candidates() {
    std::vector<std::string> out;
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        dir.erase(dir.rfind('/') + 1);
        out.push_back(dir + UPNPAV_AV_PROBE_FROM_BIN);
    }
    if (UPNPAV_AV_PROBE_BUILT[0] != '\0') out.push_back(UPNPAV_AV_PROBE_BUILT);
    return out;
}

bool load(std::string *why) {
    if (g_module != nullptr) return true;
    std::string errors;
    for (const std::string &path : module_candidates()) {
        if (::access(path.c_str(), R_OK) != 0) continue;
        void *m = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m == nullptr) {
            const char *e = ::dlerror();
            errors += std::string("; ") + (e ? e : path);
            continue;
        }
        auto fn = reinterpret_cast<ProbeFn>(::dlsym(m, "upnpav_av_probe"));
        if (fn == nullptr) {
            ::dlclose(m);
            errors += "; " + path + " has no upnpav_av_probe";
            continue;
        }
        g_module = m;
        g_probe = fn;
        g_thumbnail = reinterpret_cast<ThumbnailFn>(::dlsym(m, "upnpav_av_thumbnail"));
        return true;
    }
    *why = "the video probe module (upnpav_av_probe) cannot be loaded" + errors;
    return false;
}

}  // namespace

bool probe_video_file(const std::string &path, long *seconds, std::string *title, std::string *why) {
    return probe_video_file(path, seconds, title, nullptr, why);
}

bool probe_video_file(const std::string &path, long *seconds, std::string *title, upnpav_media_info *streams,
                      std::string *why) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!load(why)) return false;
    char text[1024];
    if (g_probe(path.c_str(), seconds, text, sizeof text, streams) != 0) {
        *why = "not a readable video file";
        return false;
    }
    *title = text;
    return true;
}

bool video_thumbnail(const std::string &path, int max_side, std::vector<unsigned char> *rgb, int *width,
                     int *height, std::string *why) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!load(why)) return false;
    if (g_thumbnail == nullptr) {
        *why = "the video probe module makes no thumbnails";
        return false;
    }
    rgb->assign(static_cast<size_t>(max_side) * static_cast<size_t>(max_side) * 3, 0);
    if (g_thumbnail(path.c_str(), max_side, rgb->data(), rgb->size(), width, height) != 0) {
        *why = "no frame of the video could be decoded";
        return false;
    }
    rgb->resize(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
    return true;
}

void allow_video_probe_unloading(bool allow) {
    std::lock_guard<std::mutex> hold(g_mutex);
#if defined(__SANITIZE_ADDRESS__)
    allow = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    allow = false;
#endif
#endif
    g_unloading = allow;
}

void release_video_probe() {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (g_module == nullptr || !g_unloading || g_unloads >= kMaxUnloads) return;
    ++g_unloads;
    ::dlclose(g_module);
    g_module = nullptr;
    g_probe = nullptr;
    g_thumbnail = nullptr;
}

}  // namespace media
