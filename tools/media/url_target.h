// The one road from a requested URL to a file: the path read back with the
// library's URL readers, its escapes undone once, dot segments resolved,
// and the file confined to (and opened beneath) its media folder.  The web
// service and the browse tool's --resolve both go this way.
#pragma once

#include <string>

namespace media {

enum class UrlForm { Stored, Numbered, Station, Scaled, AlbumArt };

struct UrlRequest {
    UrlForm form = UrlForm::Stored;
    std::string segment;  // the first one: AUDIO, VIDEO, IMAGE, SCALEIMAGE, ...
    int profile = 0, ci = 0;
    int width = 0, height = 0;  // a scaled copy's
    std::string number;         // the numbered form's
    std::string album_kind;     // album art: the audio file's extension
    std::string written;        // the file path the URL carries, decoded
    std::string file;           // the media file it names, clean (album art: the audio file)
    bool was_clean = false;     // the URL wrote it so: no empty, "." or ".." segment, also between backslashes
    std::string station;        // a radio station's URL
};

enum class UrlRefusal {
    None,
    NotAUrlPath,   // no leading slash
    NotOurs,       // not a URL the library writes
    LeavesFolder,  // ".." above the root, or outside the media folder
    BadEscape,     // a malformed or zero-byte percent-escape
    NoAudioFile,   // album art naming no audio file
    NoSuchFile,
};

// A URL path, or a whole URL (only its path counts).  The readers keep no
// state: any thread may call this at any time.
UrlRefusal read_url(const std::string &url, UrlRequest *out);

// True when `path` is `root` or below it ("/" holds everything).
bool path_inside(const std::string &path, const std::string &root);

// *real: realpath of a clean absolute `file`; LeavesFolder when it is not
// inside `root` (itself a real path), NoSuchFile when it does not exist.
UrlRefusal real_path_beneath(const std::string &root, const std::string &file, std::string *real);

// Opens `real` (a real path inside the real path `root`) for reading,
// beneath root's directory: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, so that a link put in between the realpath and the
// open is not followed.  Where the kernel lacks openat2, open with
// O_NOFOLLOW.  -1 with errno.
int open_beneath(const std::string &root, const std::string &real);
// Whether this kernel lets open_beneath use openat2.
bool open_beneath_has_openat2();

}  // namespace media
