// What the server and its probe worker (upnpav-av-probe) say to each other
// over their socket: one request, one reply, in the host's own layout (both
// are built together).  The worker runs the video probe module's two calls
// and TagLib's reading of audio files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <libupnpav.h>

#include "media_probe.h"

namespace media {
namespace wire {

enum Op : uint32_t { kProbe = 1, kProbeStreams = 2, kThumbnail = 3, kAudio = 4, kAudioStreams = 5, kPicture = 6 };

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

// An audio file's texts, in the order of AudioReply::text_bytes; each at
// most kMaxTagBytes.
constexpr std::string MediaInfo::*kAudioTexts[] = {
    &MediaInfo::title,    &MediaInfo::artist,    &MediaInfo::album,   &MediaInfo::album_artist, &MediaInfo::genre,
    &MediaInfo::composer, &MediaInfo::publisher, &MediaInfo::comment, &MediaInfo::date};
constexpr size_t kAudioTextCount = sizeof kAudioTexts / sizeof kAudioTexts[0];
constexpr size_t kWhyBytes = 256;

struct AudioReply {
    int32_t rc;  // 0 read; otherwise the reason follows, why_bytes long
    uint32_t track;
    int64_t duration_seconds;
    uint32_t album_art_kind;
    upnpav_media_info streams;
    uint32_t text_bytes[kAudioTextCount];  // the texts follow, in order
    uint32_t why_bytes;
};

struct PictureReply {
    int32_t rc;  // 0: a picture of picture_bytes (at most kMaxPictureBytes) follows
    uint32_t picture_bytes;
};

// Whole reads and writes on a stream socket; false on its end (errno EPIPE),
// an error, or (reads) when nothing came for timeout_ms (-1: no bound;
// errno ETIMEDOUT).
bool write_all(int fd, const void *data, size_t size);
bool read_all(int fd, void *data, size_t size, int timeout_ms = -1);

}  // namespace wire
}  // namespace media
