#include "library_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <libupnpav.h>

#include "log.h"

namespace server {

namespace {

std::atomic<clog2file *> g_handle{nullptr};
std::thread g_reader;

// The library stamps each line itself ("2026-12-22T14:36:56Z text"); ours
// has its own stamp.  Debug lines: the library tells of every Browse that
// asks for all (RequestedCount 0), and its refusals are answered as faults.
void forward(const std::string &line) {
    size_t space = line.find(' ');
    bool stamped = space == 20 && line[19] == 'Z' && line[10] == 'T';
    log_debug("library: " + (stamped ? line.substr(space + 1) : line));
}

void read_lines(int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            forward(pending.substr(start, nl - start));
        pending.erase(0, start);
    }
    if (!pending.empty()) forward(pending);
    ::close(fd);
}

}  // namespace

bool library_log_open(std::string *error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("no pipe for the library's log: ") + strerror(errno);
        return false;
    }
    // The library opens its log by name: the pipe's write end, by its name
    // in /proc; ours is closed at once so that the handle's close ends the
    // reader.
    clog2file *handle = libupnpav_log_init(("/proc/self/fd/" + std::to_string(fds[1])).c_str());
    int saved = errno;
    ::close(fds[1]);
    if (handle == nullptr) {
        ::close(fds[0]);
        *error = std::string("cannot open the library's log: ") + strerror(saved);
        return false;
    }
    g_reader = std::thread(read_lines, fds[0]);
    g_handle = handle;
    return true;
}

clog2file *library_log() { return g_handle; }

void library_log_close() {
    clog2file *handle = g_handle.exchange(nullptr);
    if (handle == nullptr) return;
    libupnpav_log_exit(handle);
    g_reader.join();
}

}  // namespace server
