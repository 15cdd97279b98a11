// Scaled pictures and album art taken out of audio files, made on demand
// and kept in a bounded folder of the state folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "object_source.h"

namespace server {

class PictureCache {
public:
    // Keeps at most max_bytes in dir (made when missing).
    PictureCache(std::string dir, uint64_t max_bytes);

    // The picture `real` scaled to width x height, in its format (JPEG or
    // PNG; other kinds become PNG): the cached file's path in *cached.
    bool scaled(const std::string &real, const media::MediaObject &object, int width, int height,
                std::string *cached, std::string *why);
    // The first picture embedded in an audio file, and its MIME type.
    bool album_art(const std::string &real, const media::MediaObject &object, std::string *cached,
                   std::string *mime, std::string *why);

    // A still of a video, at most kThumbnailSide on its longer side, as a
    // JPEG.
    bool thumbnail(const std::string &real, const media::MediaObject &object, std::string *cached, std::string *why);
    // The JPEG `cover` (a folder's cover picture) made to fit within
    // kThumbnailSide x kThumbnailSide, its aspect kept; one copy serves
    // every track of the folder.
    bool fitted(const std::string &cover, std::string *cached, std::string *why);

    uint64_t bytes_kept() const;

private:
    bool store(const std::string &path, const std::string &bytes, std::string *why);
    void prune();

    std::string dir_;
    uint64_t max_bytes_;
    std::mutex make_mutex_;  // one picture decoded at a time: bounded memory
    std::mutex prune_mutex_;
};

// The Content-Type of a scaled copy of `real`.
std::string picture_cache_mime(const std::string &real);

constexpr int kMaxScaledSide = 4096;
// The thumbnail's bound (JPEG_TN).
constexpr int kThumbnailSide = 160;

}  // namespace server
