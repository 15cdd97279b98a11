// What the files themselves say: tags, durations and embedded pictures of
// audio files (TagLib), picture sizes (stb_image's header reader), video
// durations, titles and streams (libavformat).
#pragma once

#include <cstdint>
#include <string>

#include <libupnpav.h>

namespace media {

enum class Kind { Folder, Audio, Video, Image, Playlist };

// album_art_kind of a track without a picture of its own in a folder with a
// cover (folder_art.h); the index sets it, the probe never does.
constexpr unsigned kFolderArt = 3;

struct MediaInfo {
    std::string title;         // empty: the file name is the title
    std::string artist;
    std::string album;
    std::string album_artist;
    std::string genre;
    std::string composer;
    std::string publisher;
    std::string comment;
    std::string date;          // the year, as the tags give it
    unsigned track = 0;
    long duration_seconds = -1;  // -1: unknown
    unsigned album_art_kind = 0;  // 1 embedded JPEG, 2 embedded PNG, kFolderArt
    unsigned width = 0;
    unsigned height = 0;
    // What the streams are (audio and video files; all zero when unknown),
    // for the DLNA profile and the res attributes.
    upnpav_media_info stream{};
};

// The kind of a file the library shares as a media resource, by its name;
// false for a name it does not share.  Takes library_lock() itself.
bool media_kind(const char *name, Kind *kind);

// Fills *info from the file; false with a reason in *why when the file
// cannot be read as its kind (the scan then skips it).  Runs on any thread,
// in parallel; it takes library_lock() for the library's file typing, so
// the caller must not hold it.
// Audio files get info->stream from TagLib's audio properties.  `streams`
// reads the streams of audio and video files with libavformat instead (its
// module is then loaded for audio too), at the cost of a short look into
// them.
bool probe_media(Kind kind, const std::string &path, MediaInfo *info, std::string *why, bool streams = false);

// The first embedded picture of an audio file: its MIME type and size in
// bytes; false when there is none.
bool embedded_picture(const std::string &path, std::string *mime, size_t *bytes);
// The same picture's bytes, for the album-art URL.
bool embedded_picture_data(const std::string &path, std::string *mime, std::string *bytes);

}  // namespace media
