// Timers and debug handles.  Timers are only registered and cancelled here:
// the platform that fires them is the media server's main loop.
#include "upnpav_platform.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

struct Timer {
    unsigned int milliseconds;
    void (*callback)(void *);
    void *context;
};

std::mutex g_mutex;
std::map<int, Timer> g_timers;
int g_next_id = 1;

}  // namespace

extern "C" {

int timeout_add(unsigned int milliseconds, void (*callback)(void *), void *context) {
    if (callback == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    int id = g_next_id;
    g_next_id = g_next_id == 0x7fffffff ? 1 : g_next_id + 1;
    g_timers[id] = Timer{milliseconds, callback, context};
    return id;
}

void timeout_del(int id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_timers.erase(id);
}

int timeout_pending(int id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_timers.count(id) != 0 ? 1 : 0;
}

void *debug_gethandle(const char *module) {
    static std::mutex names_mutex;
    static std::set<std::string> names;
    std::lock_guard<std::mutex> lock(names_mutex);
    auto it = names.insert(module != nullptr ? module : "").first;
    return const_cast<char *>(it->c_str());
}

}  // extern "C"
