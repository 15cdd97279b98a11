#include "log.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace server {

namespace {

std::mutex g_mutex;
FILE *g_out = nullptr;
bool g_debug = false;

void write(const char *level, const std::string &line) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    gmtime_r(&tv.tv_sec, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    std::lock_guard<std::mutex> hold(g_mutex);
    FILE *out = g_out != nullptr ? g_out : stderr;
    fprintf(out, "%s.%03ld %s%s\n", stamp, static_cast<long>(tv.tv_usec / 1000), level, line.c_str());
    fflush(out);
}

}  // namespace

bool log_open(const std::string &path, bool debug, std::string *error) {
    g_debug = debug;
    if (path.empty()) return true;
    FILE *f = fopen(path.c_str(), "a");
    if (f == nullptr) {
        *error = "cannot open the log file " + path;
        return false;
    }
    g_out = f;
    return true;
}

bool log_debug_enabled() { return g_debug; }
void log_info(const std::string &line) { write("", line); }
void log_debug(const std::string &line) {
    if (g_debug) write("debug: ", line);
}

}  // namespace server
