/*
 * Moves an exact number of bytes over a stream socket, looping over partial transfers so that a
 * short read or write is not taken for success.
 */
#include "av_probe_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace media {
namespace wire {

bool write_all(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an ordinary failure here, not a SIGPIPE that could end
        // the process.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, void *data, size_t size, int timeout_ms) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        if (timeout_ms >= 0) {
            struct pollfd w = {fd, POLLIN, 0};
            // The wait starts afresh for each piece, so it bounds silence, not the whole transfer.
            int ready = ::poll(&w, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) errno = ETIMEDOUT;
            if (ready <= 0) return false;
        }
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EPIPE;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace wire
}  // namespace media
