#include "notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "log.h"

namespace server {
namespace {

// systemd's notification protocol is one datagram on the socket that
// NOTIFY_SOCKET names (a path, or an abstract name after '@').  Written here
// rather than through libsystemd, which with libgcrypt, liblzma and liblz4
// would keep some 900 KB resident for two datagrams in the server's life.
void notify(const std::string &state) {
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || name[0] == '\0') return;
    std::string what = state.substr(0, state.find('\n'));
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    size_t length = std::strlen(name);
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof addr.sun_path) {
        log_warning("cannot tell systemd " + what + ": NOTIFY_SOCKET is no socket this server knows");
        return;
    }
    std::memcpy(addr.sun_path, name, length);
    if (name[0] == '@') addr.sun_path[0] = '\0';
    socklen_t size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + length + (name[0] == '/'));
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(&addr),
                           size) < 0)
        log_warning("cannot tell systemd " + what + ": " + strerror(errno));
    if (fd >= 0) ::close(fd);
}

}  // namespace

void notify_ready(const std::string &status) { notify("READY=1\nSTATUS=" + status); }
void notify_stopping() { notify("STOPPING=1"); }

}  // namespace server
