// A stand-in for upnpav-av-probe for a new worker's first request: it dies,
// as a demuxer on a hostile file would, when the request's path names
// "hostile"; it answers an audio request whose path names "liar" with a
// reply beyond the bounds, then waits; every other request it hands to the
// real worker, unread.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "av_probe_wire.h"

int main() {
    char head[sizeof(media::wire::Request) + media::wire::kMaxPath];
    // A request comes in one write with its path; later ones may follow it.
    ssize_t n = ::recv(3, head, sizeof head, MSG_PEEK);
    if (n < static_cast<ssize_t>(sizeof(media::wire::Request))) _exit(0);
    media::wire::Request req;
    std::memcpy(&req, head, sizeof req);
    size_t path_bytes = std::min<size_t>(req.path_bytes, static_cast<size_t>(n) - sizeof req);
    std::string path(head + sizeof req, path_bytes);
    if (path.find("hostile") != std::string::npos) abort();
    if (path.find("liar") != std::string::npos) {
        media::wire::AudioReply lie{};
        lie.text_bytes[0] = static_cast<uint32_t>(media::kMaxTagBytes + 1);
        media::wire::PictureReply big{};
        big.picture_bytes = static_cast<uint32_t>(media::kMaxPictureBytes + 1);
        if (req.op == media::wire::kPicture) media::wire::write_all(3, &big, sizeof big);
        else media::wire::write_all(3, &lie, sizeof lie);
        pause();
        _exit(0);
    }
    const char *real = UPNPAV_REAL_AV_WORKER;
    execl(real, real, static_cast<char *>(nullptr));
    _exit(127);
}
