// What the server and its video probe worker (upnpav-av-probe) say to each
// other over their socket: one request, one reply, in the host's own layout
// (both are built together).  The worker runs the probe module's two calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include <libupnpav.h>

namespace media {
namespace wire {

enum Op : uint32_t { kProbe = 1, kProbeStreams = 2, kThumbnail = 3 };

constexpr uint32_t kMaxPath = 4096;
constexpr size_t kTitleBytes = 1024;

struct Request {
    uint32_t op;
    int32_t max_side;  // thumbnails
    uint32_t path_bytes;  // the path follows
};

struct ProbeReply {
    int32_t rc;  // the module's: 0 read
    int64_t seconds;
    upnpav_media_info streams;
    uint32_t title_bytes;  // the title follows
};

struct ThumbnailReply {
    int32_t rc;
    int32_t width, height;
    uint32_t rgb_bytes;  // the rows follow
};

// Whole reads and writes on a stream socket; false on its end (errno EPIPE),
// an error, or (reads) when nothing came for timeout_ms (-1: no bound;
// errno ETIMEDOUT).
bool write_all(int fd, const void *data, size_t size);
bool read_all(int fd, void *data, size_t size, int timeout_ms = -1);

}  // namespace wire
}  // namespace media
