/*
 * Writes each message as one flushed line to the log file, the journal or plain standard error.
 * log_open sets the stream and both flags, and the level functions pass their priority and label
 * to write, which picks the form. The flags are set without the mutex, so log_open belongs before
 * other threads log.
 */
#include "log.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace server {

namespace {

std::mutex g_mutex;
FILE *g_out = nullptr;
bool g_debug = false;
bool g_journal = false;

// systemd names the stream it gives a service in JOURNAL_STREAM; a standard
// error redirected elsewhere by the service itself is not the journal.
bool stderr_is_journal() {
    // The value is a device and an inode, as in 8:12345; both must match what fstat gives for
    // standard error.
    const char *stream = std::getenv("JOURNAL_STREAM");
    unsigned long long dev = 0, ino = 0;
    if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
    struct stat st;
    return fstat(STDERR_FILENO, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// priority: sd-daemon(3)'s, read by the journal from the "<N>" prefix; the
// journal stamps the lines itself.
void write(int priority, const char *label, const std::string &line) {
    std::lock_guard<std::mutex> hold(g_mutex);
    // An open log file wins over the journal, and its lines get the stamp and label.
    if (g_out == nullptr && g_journal) {
        fprintf(stderr, "<%d>%s\n", priority, line.c_str());
        fflush(stderr);
        return;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    gmtime_r(&tv.tv_sec, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    FILE *out = g_out != nullptr ? g_out : stderr;
    // The stamp is in UTC, with microseconds cut to milliseconds: 45678 prints as .045.
    fprintf(out, "%s.%03ld %s%s\n", stamp, static_cast<long>(tv.tv_usec / 1000), label, line.c_str());
    fflush(out);
}

}  // namespace

bool log_open(const std::string &path, bool debug, std::string *error) {
    g_debug = debug;
    g_journal = stderr_is_journal();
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
void log_error(const std::string &line) { write(3, "error: ", line); }
void log_warning(const std::string &line) { write(4, "warning: ", line); }
void log_info(const std::string &line) { write(6, "", line); }
void log_debug(const std::string &line) {
    if (g_debug) write(7, "debug: ", line);
}

void log_fatal(const std::string &text) {
    std::lock_guard<std::mutex> hold(g_mutex);
    // Asks again instead of reading g_journal, because this may run before log_open has set it.
    fprintf(stderr, "%supnpav-server: %s\n", stderr_is_journal() ? "<3>" : "", text.c_str());
    fflush(stderr);
}

}  // namespace server
