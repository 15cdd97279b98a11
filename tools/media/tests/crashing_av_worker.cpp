// A stand-in for upnpav-av-probe that dies, as a demuxer on a hostile file
// would, on a request whose path names "hostile", and hands every other
// request to the real worker, unread.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "av_probe_wire.h"

int main() {
    char head[sizeof(media::wire::Request) + media::wire::kMaxPath];
    // A request comes in one write with its path.
    ssize_t n = ::recv(3, head, sizeof head, MSG_PEEK);
    if (n <= 0) _exit(0);
    if (std::string(head, static_cast<size_t>(n)).find("hostile") != std::string::npos) abort();
    const char *real = UPNPAV_REAL_AV_WORKER;
    execl(real, real, static_cast<char *>(nullptr));
    _exit(127);
}
