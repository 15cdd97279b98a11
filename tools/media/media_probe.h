// What the files themselves say: tags, durations and embedded pictures of
// audio files (TagLib, audio_tags.h), picture sizes (stb_image's header
// reader), video durations, titles and streams (libavformat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// A tag's text is cut there (at a whole character), and a larger embedded
// picture is not shown: they bound what the probe worker may send.
constexpr size_t kMaxTagBytes = 64 * 1024;
constexpr size_t kMaxPictureBytes = 16 * 1024 * 1024;

// An embedded picture's kind by its bytes, as album_art_kind has it (0: not
// JPEG or PNG): containers' MIME fields are often missing or wrong.
inline unsigned embedded_picture_kind(const char *data, size_t size) {
    if (size >= 3 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xD8 &&
        static_cast<unsigned char>(data[2]) == 0xFF)
        return 1;
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return 2;
    return 0;
}

// The kind of a file the library shares as a media resource, by its name;
// false for a name it does not share.  Takes library_lock() itself.
bool media_kind(const char *name, Kind *kind);

// Fills *info from the file; false with a reason in *why when the file
// cannot be read as its kind (the scan then skips it).  Runs on any thread,
// in parallel; it takes library_lock() for the library's file typing, so
// the caller must not hold it.
// Audio files are read by TagLib in the probe worker (video_probe.h), or in
// this process once a program that links it asks (read_audio_tags_here).
// They get info->stream from TagLib's audio properties.  `streams`
// reads the streams of audio and video files with libavformat instead (its
// module is then loaded for audio too), at the cost of a short look into
// them.
bool probe_media(Kind kind, const std::string &path, MediaInfo *info, std::string *why, bool streams = false);

// One file of probe_media_files, and what was read of it.
struct ProbeJob {
    Kind kind;
    std::string path;
    MediaInfo info;
    std::string why;
    bool ok = false;
};
// probe_media for several files, as a scan lists them: audio files read in
// the probe worker are asked for together, so that the worker goes from one
// to the next without waiting for the caller.
void probe_media_files(const std::vector<ProbeJob *> &jobs, bool streams = false);

// The first embedded picture of an audio file: its MIME type and size in
// bytes; false when there is none.
bool embedded_picture(const std::string &path, std::string *mime, size_t *bytes);
// The same picture's bytes, for the album-art URL.
bool embedded_picture_data(const std::string &path, std::string *mime, std::string *bytes);

// Audio files read in this process (audio_tags.h), or in the probe worker
// when none is set (nullptr, as at the start).
struct AudioReader {
    bool (*probe)(const std::string &path, MediaInfo *info, std::string *why, bool streams);
    bool (*picture)(const std::string &path, std::string *mime, std::string *bytes);
};
void read_audio_with(const AudioReader *reader);

}  // namespace media
