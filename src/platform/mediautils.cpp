// Media-type tests by file name.  One table: extension, MIME type, kind and
// the format it belongs to; every test reads it.
#include "upnpav_platform.h"

#include <cstring>

namespace {

// Answers what a file is from its extension alone; the file itself is never opened. The exported
// tests go through is_format or is_kind to lookup, which takes the extension from
// get_file_extension, lowers it and searches kTypes; libmediautils_get_mimetype uses the same
// lookup and hands out a copy of the MIME type. The table is constant, so the tests share no
// changing state. Two small in-place string helpers stand beside them.
enum Format { F_NONE, F_MP3, F_WMA, F_MPEG, F_WMV, F_AVI, F_TS, F_MP4, F_JPEG, F_PNG, F_GIF };

// ext is written without the dot. format is F_NONE where no format test exists for the type; such
// a file still answers the test for its kind.
struct MediaType {
    const char *ext;
    const char *mime;
    int kind;
    Format format;
};

// MIME type and format are separate answers: ts and mpg share video/mpeg but not the format, while
// wmv and asf share the format but not the MIME type. The search stops at the first match, so an
// extension listed twice would only ever give its first entry.
constexpr MediaType kTypes[] = {
    {"mp3", "audio/mpeg", LIBMEDIAUTILS_KIND_AUDIO, F_MP3},
    {"wma", "audio/x-ms-wma", LIBMEDIAUTILS_KIND_AUDIO, F_WMA},
    {"m4a", "audio/mp4", LIBMEDIAUTILS_KIND_AUDIO, F_NONE},
    {"mp4a", "audio/mp4", LIBMEDIAUTILS_KIND_AUDIO, F_NONE},
    {"aac", "audio/aac", LIBMEDIAUTILS_KIND_AUDIO, F_NONE},
    {"ac3", "audio/ac3", LIBMEDIAUTILS_KIND_AUDIO, F_NONE},
    {"amr", "audio/amr", LIBMEDIAUTILS_KIND_AUDIO, F_NONE},
    {"flac", "audio/flac", LIBMEDIAUTILS_KIND_AUDIO, F_NONE},
    {"ogg", "audio/ogg", LIBMEDIAUTILS_KIND_AUDIO, F_NONE},
    {"oga", "audio/ogg", LIBMEDIAUTILS_KIND_AUDIO, F_NONE},
    {"wav", "audio/wav", LIBMEDIAUTILS_KIND_AUDIO, F_NONE},

    {"mpg", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_MPEG},
    {"mpeg", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_MPEG},
    {"mpe", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_MPEG},
    {"m1v", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_MPEG},
    {"m2v", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_MPEG},
    {"vob", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_MPEG},
    {"wmv", "video/x-ms-wmv", LIBMEDIAUTILS_KIND_VIDEO, F_WMV},
    {"asf", "video/x-ms-asf", LIBMEDIAUTILS_KIND_VIDEO, F_WMV},
    {"avi", "video/x-msvideo", LIBMEDIAUTILS_KIND_VIDEO, F_AVI},
    {"ts", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_TS},
    {"m2ts", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_TS},
    {"mts", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_TS},
    {"tp", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_TS},
    {"trp", "video/mpeg", LIBMEDIAUTILS_KIND_VIDEO, F_TS},
    {"mp4", "video/mp4", LIBMEDIAUTILS_KIND_VIDEO, F_MP4},
    {"m4v", "video/mp4", LIBMEDIAUTILS_KIND_VIDEO, F_MP4},
    {"mkv", "video/x-matroska", LIBMEDIAUTILS_KIND_VIDEO, F_NONE},
    {"mov", "video/quicktime", LIBMEDIAUTILS_KIND_VIDEO, F_NONE},
    {"3gp", "video/3gpp", LIBMEDIAUTILS_KIND_VIDEO, F_NONE},
    {"webm", "video/webm", LIBMEDIAUTILS_KIND_VIDEO, F_NONE},

    {"jpg", "image/jpeg", LIBMEDIAUTILS_KIND_IMAGE, F_JPEG},
    {"jpeg", "image/jpeg", LIBMEDIAUTILS_KIND_IMAGE, F_JPEG},
    {"jpe", "image/jpeg", LIBMEDIAUTILS_KIND_IMAGE, F_JPEG},
    {"png", "image/png", LIBMEDIAUTILS_KIND_IMAGE, F_PNG},
    {"gif", "image/gif", LIBMEDIAUTILS_KIND_IMAGE, F_GIF},
    {"bmp", "image/bmp", LIBMEDIAUTILS_KIND_IMAGE, F_NONE},
    {"tif", "image/tiff", LIBMEDIAUTILS_KIND_IMAGE, F_NONE},
    {"tiff", "image/tiff", LIBMEDIAUTILS_KIND_IMAGE, F_NONE},
    {"webp", "image/webp", LIBMEDIAUTILS_KIND_IMAGE, F_NONE},

    {"m3u", "audio/x-mpegurl", LIBMEDIAUTILS_KIND_PLAYLIST, F_NONE},
    {"m3u8", "audio/x-mpegurl", LIBMEDIAUTILS_KIND_PLAYLIST, F_NONE},
    {"pls", "audio/x-scpls", LIBMEDIAUTILS_KIND_PLAYLIST, F_NONE},
    {"wpl", "application/vnd.ms-wpl", LIBMEDIAUTILS_KIND_PLAYLIST, F_NONE},

    // Known to the platform, but no UPnP media kind.
    {"srt", "application/x-subrip", LIBMEDIAUTILS_KIND_SUBTITLE, F_NONE},
};

// Every extension of the table is lower case and at most this long.
constexpr size_t kLongestExtension = 4;

// Runs at compile time: an entry such as "JPG" or "jpeg2" stops the build, where lookup() could
// otherwise never match it.
constexpr bool extensions_are_short_lower_case() {
    for (const MediaType &t : kTypes) {
        size_t n = 0;
        for (; t.ext[n] != '\0'; ++n) {
            if (t.ext[n] >= 'A' && t.ext[n] <= 'Z') return false;
        }
        if (n > kLongestExtension) return false;
    }
    return true;
}
static_assert(extensions_are_short_lower_case(), "lookup() compares lowered extensions of at most 4 bytes");

// Every test and every writer call comes here, often several times for one
// file: the extension is lowered once and compared with plain bytes.
const MediaType *lookup(const char *filename) {
    const char *ext = get_file_extension(filename);
    // NULL means no dot in the last path segment, an empty string a name that ends in a dot; both
    // are unknown types.
    if (ext == nullptr || *ext == '\0') return nullptr;
    char lower[kLongestExtension + 1];
    size_t n = 0;
    for (; ext[n] != '\0'; ++n) {
        // A fifth character rules out every entry and would take the byte kept for the terminator.
        // "a.JPEG" becomes "jpeg", while "a.jpeg2" ends here.
        if (n == kLongestExtension) return nullptr;
        char c = ext[n];
        // Only A to Z are changed, so the result does not depend on the locale.
        lower[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lower[n] = '\0';
    for (const MediaType &t : kTypes) {
        // Comparing the first byte spares the strcmp call for entries that cannot match.
        if (t.ext[0] == lower[0] && std::strcmp(t.ext, lower) == 0) return &t;
    }
    return nullptr;
}

// Do not ask for F_NONE: it would match every listed type without a format, from flac to srt. An
// unknown extension gives 0.
int is_format(const char *filename, Format f) {
    const MediaType *t = lookup(filename);
    return t != nullptr && t->format == f;
}

// srt is in the table but has the subtitle kind, which none of the four kind tests below asks for.
int is_kind(const char *filename, int kind) {
    const MediaType *t = lookup(filename);
    return t != nullptr && t->kind == kind;
}

}  // namespace

extern "C" {

int libmediautils_is_mp3_file(const char *f) { return is_format(f, F_MP3); }
int libmediautils_is_wma_file(const char *f) { return is_format(f, F_WMA); }
// Gives 0 for "clip.ts" although its MIME type is video/mpeg; transport streams have their own
// test.
int libmediautils_is_mpeg_file(const char *f) { return is_format(f, F_MPEG); }
int libmediautils_is_wmv_file(const char *f) { return is_format(f, F_WMV); }
int libmediautils_is_avi_file(const char *f) { return is_format(f, F_AVI); }
int libmediautils_is_ts_file(const char *f) { return is_format(f, F_TS); }
// True for mp4 and m4v only: m4a and mp4a are listed as audio without a format.
int libmediautils_is_mp4_file(const char *f) { return is_format(f, F_MP4); }
int libmediautils_is_jpeg_file(const char *f) { return is_format(f, F_JPEG); }
int libmediautils_is_png_file(const char *f) { return is_format(f, F_PNG); }
int libmediautils_is_gif_file(const char *f) { return is_format(f, F_GIF); }
int libmediautils_is_audio_file(const char *f) { return is_kind(f, LIBMEDIAUTILS_KIND_AUDIO); }
int libmediautils_is_video_file(const char *f) { return is_kind(f, LIBMEDIAUTILS_KIND_VIDEO); }
int libmediautils_is_image_file(const char *f) { return is_kind(f, LIBMEDIAUTILS_KIND_IMAGE); }
int libmediautils_is_playlist_file(const char *f) { return is_kind(f, LIBMEDIAUTILS_KIND_PLAYLIST); }

// Returns 1 with both outputs set, and the caller then owns *mimetype, a slab block to be released
// through slab_cbcontext_free. An unknown type returns 0 and leaves both outputs as they were.
int libmediautils_get_mimetype(const char *filename, char **mimetype, int *kind) {
    if (mimetype == nullptr || kind == nullptr) return 0;
    const MediaType *t = lookup(filename);
    if (t == nullptr) return 0;
    *mimetype = slab_dstrdup(t->mime, "libmediautils", __LINE__);
    // When the copy fails, *mimetype is already NULL and *kind is still unchanged.
    if (*mimetype == nullptr) return 0;
    *kind = t->kind;
    return 1;
}

// The result points into filename and lives only as long as it does. "x.tar.gz" gives "gz", ".mp3"
// gives "mp3", "x." gives an empty string and "/a.b/c" gives NULL.
const char *get_file_extension(const char *filename) {
    if (filename == nullptr) return nullptr;
    const char *segment = std::strrchr(filename, '/');
    // The directory part is cut off first, so that a dot in a folder name is not taken for the
    // start of an extension.
    segment = segment != nullptr ? segment + 1 : filename;
    const char *dot = std::strrchr(segment, '.');
    return dot != nullptr ? dot + 1 : nullptr;
}

// Changes only the last occurrence, in place: "a.b.c" with '.' and '_' becomes "a.b_c". A
// replacement of '\0' cuts the text there.
int replace_last_char(char *text, char find, char replacement) {
    if (text == nullptr) return 0;
    char *last = std::strrchr(text, find);
    // strrchr finds the terminator when asked for '\0'; overwriting it would leave the text
    // without an end, so that request is refused.
    if (last == nullptr || find == '\0') return 0;
    *last = replacement;
    return 1;
}

// Lowers the caller's buffer in place and returns the same pointer, so text must be writable.
// Bytes outside A to Z, those of UTF-8 sequences included, stay as they are.
char *_strlwr(char *text) {
    if (text == nullptr) return nullptr;
    for (char *p = text; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
    return text;
}

}  // extern "C"
