// upnpav-av-probe: the video probe module's calls and TagLib's reading of
// audio files in a process of their own, so that the server never maps
// libavformat, TagLib and what they bring (some 6 MB resident, much of it
// kept after an unload), and a file that crashes a demuxer or a tag reader
// costs that file, not the server.  Requests come on descriptor 3; the
// worker ends when the server closes it, or after a quiet while.
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "audio_tags.h"
#include "av_probe_wire.h"

extern "C" int upnpav_av_probe(const char *path, long *seconds, char *title, size_t title_size,
                               upnpav_media_info *info);
extern "C" int upnpav_av_thumbnail(const char *path, int max_side, unsigned char *rgb, size_t rgb_size, int *width,
                                   int *height);

namespace {

constexpr int kChannel = 3;
// The server ends the worker when its scan goes idle; a still asked for
// while browsing has none to end it.
constexpr int kQuietMs = 10 * 1000;

bool streams_by_module(const std::string &path, upnpav_media_info *streams) {
    long seconds = -1;
    char title[media::wire::kTitleBytes];
    return upnpav_av_probe(path.c_str(), &seconds, title, sizeof title, streams) == 0;
}

bool answer_audio(int fd, const std::string &path, bool streams) {
    media::MediaInfo info;
    std::string why;
    media::wire::AudioReply out{};
    out.rc = media::read_audio_tags(path, &info, &why, streams ? streams_by_module : nullptr) ? 0 : -1;
    std::string texts;
    if (out.rc == 0) {
        for (size_t i = 0; i < media::wire::kAudioTextCount; ++i) {
            const std::string &text = info.*media::wire::kAudioTexts[i];
            out.text_bytes[i] = static_cast<uint32_t>(text.size());
            texts += text;
        }
        out.track = info.track;
        out.duration_seconds = info.duration_seconds;
        out.album_art_kind = info.album_art_kind;
        out.streams = info.stream;
    } else {
        why.resize(std::min(why.size(), media::wire::kWhyBytes));
        out.why_bytes = static_cast<uint32_t>(why.size());
        texts = why;
    }
    // One write: the server wakes once for the whole reply.
    texts.insert(0, reinterpret_cast<const char *>(&out), sizeof out);
    return media::wire::write_all(fd, texts.data(), texts.size());
}

bool answer_picture(int fd, const std::string &path) {
    media::wire::PictureReply out{};
    std::string mime, bytes;
    out.rc = media::read_embedded_picture(path, &mime, &bytes) && bytes.size() <= media::kMaxPictureBytes ? 0 : -1;
    if (out.rc != 0) bytes.clear();
    out.picture_bytes = static_cast<uint32_t>(bytes.size());
    return media::wire::write_all(fd, &out, sizeof out) && media::wire::write_all(fd, bytes.data(), bytes.size());
}

bool answer(int fd) {
    media::wire::Request req;
    if (!media::wire::read_all(fd, &req, sizeof req) || req.path_bytes == 0 || req.path_bytes > media::wire::kMaxPath)
        return false;
    std::string path(req.path_bytes, '\0');
    if (!media::wire::read_all(fd, &path[0], path.size()) || path.find('\0') != std::string::npos) return false;
    if (req.op == media::wire::kAudio || req.op == media::wire::kAudioStreams)
        return answer_audio(fd, path, req.op == media::wire::kAudioStreams);
    if (req.op == media::wire::kPicture) return answer_picture(fd, path);
    if (req.op == media::wire::kThumbnail) {
        media::wire::ThumbnailReply out{};
        if (req.max_side < 1 || req.max_side > 1024) return false;
        std::vector<unsigned char> rgb(static_cast<size_t>(req.max_side) * static_cast<size_t>(req.max_side) * 3);
        int w = 0, h = 0;
        out.rc = upnpav_av_thumbnail(path.c_str(), req.max_side, rgb.data(), rgb.size(), &w, &h);
        if (out.rc == 0 && w > 0 && h > 0 && static_cast<size_t>(w) * static_cast<size_t>(h) * 3 <= rgb.size()) {
            out.width = w;
            out.height = h;
            out.rgb_bytes = static_cast<uint32_t>(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        } else if (out.rc == 0) {
            out.rc = -1;
        }
        return media::wire::write_all(fd, &out, sizeof out) && media::wire::write_all(fd, rgb.data(), out.rgb_bytes);
    }
    if (req.op != media::wire::kProbe && req.op != media::wire::kProbeStreams) return false;
    media::wire::ProbeReply out{};
    char title[media::wire::kTitleBytes] = "";
    long seconds = -1;
    out.rc = upnpav_av_probe(path.c_str(), &seconds, title, sizeof title,
                             req.op == media::wire::kProbeStreams ? &out.streams : nullptr);
    out.seconds = seconds;
    out.title_bytes = static_cast<uint32_t>(strnlen(title, sizeof title));
    return media::wire::write_all(fd, &out, sizeof out) && media::wire::write_all(fd, title, out.title_bytes);
}

// Whatever else the server had open without close-on-exec (the library's
// log pipe is opened by name) must not be held open here.
void close_the_rest() {
    if (::close_range(kChannel + 1, ~0U, 0) == 0) return;
    DIR *fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return;
    std::vector<int> open;
    while (struct dirent *e = ::readdir(fds)) {
        int fd = std::atoi(e->d_name);
        if (fd > kChannel && fd != ::dirfd(fds)) open.push_back(fd);
    }
    ::closedir(fds);
    for (int fd : open) ::close(fd);
}

}  // namespace

int main() {
    close_the_rest();
    for (;;) {
        struct pollfd p = {kChannel, POLLIN, 0};
        int ready = ::poll(&p, 1, kQuietMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !answer(kChannel)) break;
    }
    // Nothing to flush, and no leak report on libavformat's caches.
    _exit(0);
}
