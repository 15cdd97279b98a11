/*
 * Sends each file to the reader for its kind and brings back what was found, or false. Audio goes
 * to a registered in-process reader when there is one and to the probe worker otherwise; the
 * embedded-picture calls make the same choice. Pictures and videos are read without regard to that
 * reader, and playlists are only opened. The registered pointer is the one piece of state here,
 * atomic so that probing threads can load it while another stores it.
 */
#include "media_probe.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <libupnpav.h>
#include <stb_image.h>

#include "object_source.h"
#include "video_probe.h"


namespace media {
namespace {

// Null sends audio to the worker. Only the pointer is kept, so the reader must outlive every call
// that may use it.
std::atomic<const AudioReader *> g_reader{nullptr};

bool readable(const std::string &path, std::string *why) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool probe_audio(const std::string &path, MediaInfo *info, std::string *why, bool streams) {
    if (const AudioReader *here = g_reader.load()) return here->probe(path, info, why, streams);
    return probe_audio_in_worker(path, streams, info, why);
}

bool probe_image(const std::string &path, MediaInfo *info, std::string *why) {
    int w = 0, h = 0, comp = 0;
    if (stbi_info(path.c_str(), &w, &h, &comp)) {
        info->width = static_cast<unsigned>(w);
        info->height = static_cast<unsigned>(h);
        return true;
    }
    // The header reader knows JPEG, PNG, GIF and BMP; other kinds go
    // without a size, but a broken file of a known kind is skipped.
    // The typing keeps no state: no lock.
    bool known = libmediautils_is_jpeg_file(path.c_str()) || libmediautils_is_png_file(path.c_str()) ||
                 libmediautils_is_gif_file(path.c_str());
    if (known) {
        *why = "not a readable picture";
        return false;
    }
    return readable(path, why);
}

bool probe_video(const std::string &path, MediaInfo *info, std::string *why, bool streams) {
    long seconds = -1;
    std::string title;
    if (!probe_video_file(path, &seconds, &title, streams ? &info->stream : nullptr, why)) return false;
    // Values the probe did not find leave *info alone: the duration stays at its -1 default and
    // the empty title lets the file name stand in.
    if (seconds >= 0) info->duration_seconds = seconds;
    if (!title.empty()) info->title = title;
    return true;
}

}  // namespace

bool media_kind(const char *name, Kind *kind) {
    // On either false return *kind is left as it was.
    if (!libupnpav_is_upnp_resource(name)) return false;
    if (libmediautils_is_audio_file(name)) *kind = Kind::Audio;
    else if (libmediautils_is_video_file(name)) *kind = Kind::Video;
    else if (libmediautils_is_image_file(name)) *kind = Kind::Image;
    else if (libmediautils_is_playlist_file(name)) *kind = Kind::Playlist;
    else return false;
    return true;
}

bool probe_media(Kind kind, const std::string &path, MediaInfo *info, std::string *why, bool streams) {
    switch (kind) {
    case Kind::Audio: return probe_audio(path, info, why, streams);
    case Kind::Image: return probe_image(path, info, why);
    case Kind::Video: return probe_video(path, info, why, streams);
    case Kind::Playlist: return readable(path, why);
    case Kind::Folder: return true;
    }
    return false;
}

void probe_media_files(const std::vector<ProbeJob *> &jobs, bool streams) {
    std::vector<ProbeJob *> audio;
    // Looked up once for the batch. With no reader, the jobs audio, image, audio have the image
    // probed in the loop and both audio files sent in one worker call after it.
    bool here = g_reader.load() != nullptr;
    for (ProbeJob *job : jobs) {
        if (job->kind == Kind::Audio && !here) audio.push_back(job);
        else job->ok = probe_media(job->kind, job->path, &job->info, &job->why, streams);
    }
    if (!audio.empty()) probe_audio_in_worker(audio, streams);
}

bool embedded_picture(const std::string &path, std::string *mime, size_t *bytes) {
    std::string data;
    // The whole picture is fetched just to learn its size; *bytes is set only on success.
    if (!embedded_picture_data(path, mime, &data)) return false;
    *bytes = data.size();
    return true;
}

bool embedded_picture_data(const std::string &path, std::string *mime, std::string *bytes) {
    if (const AudioReader *here = g_reader.load()) return here->picture(path, mime, bytes);
    std::string why;
    // The worker's reason is dropped, as the caller has no place for it.
    return embedded_picture_in_worker(path, mime, bytes, &why);
}

void read_audio_with(const AudioReader *reader) { g_reader.store(reader); }

}  // namespace media
