// MIME type and UPnP class of a stored file, from the platform's lookup.
#include "libupnpav_contenttype/ct_mimetype.h"

#include "libupnpav_util/upnpav_common.h"

#include <cstring>

namespace {

// UPnP class by the platform's media-kind code (1 audio ... 4 playlist).
constexpr const char *kClassByKind[] = {
    nullptr,
    "object.item.audioItem.musicTrack",
    "object.item.videoItem.movie",
    "object.item.imageItem.photo",
    "object.item.playlistItem",
};
constexpr int kKinds = sizeof(kClassByKind) / sizeof(kClassByKind[0]);

constexpr const char kFallbackMime[] = "audio/mpeg";
constexpr const char kFallbackClass[] = "object.item.audioItem.musicTrack";

void drop_mimetype(char **mimetype_out) {
    UPNPAV_FREE(UPNPAV_MOD_CT, *mimetype_out);
    *mimetype_out = nullptr;
}

// The platform's MIME type and kind of a media file: 1 found, 0 unknown to
// the platform, -1 known but of no UPnP media kind (subtitles and the like:
// not an item, and no fallback either).  *mimetype_out is NULL unless 1.
int lookup(const char *filename, char **mimetype_out, int *kind) {
    *kind = 0;
    if (libmediautils_get_mimetype(filename, mimetype_out, kind) == 0) {
        drop_mimetype(mimetype_out);
        return 0;
    }
    if (*kind > 0 && *kind < kKinds) return 1;
    drop_mimetype(mimetype_out);
    return -1;
}

}  // namespace

namespace upnpav {

int media_mimetype(const char *filename, char **mimetype_out) {
    int kind;
    return lookup(filename, mimetype_out, &kind) == 1 ? 0 : -1;
}

const char *WriterMimetype::find(const char *filename) {
    // Asked afresh for every file: a platform may decide by content as well
    // as by name, so an answer for one file says nothing about the next.
    char *mimetype = nullptr;
    if (media_mimetype(filename, &mimetype) != 0) {
        own_.reset();
        return nullptr;
    }
    own_.reset(mimetype);
    return mimetype;
}

}  // namespace upnpav

extern "C" {

int libupnpav_get_mimetype_by_filename(const char *filename, char **mimetype_out,
                                       char **upnp_class_out, int fallback) {
    int kind;
    int found = lookup(filename, mimetype_out, &kind);
    if (found == 1) {
        *upnp_class_out = UPNPAV_STRDUP(UPNPAV_MOD_CT, kClassByKind[kind]);
        return 0;
    }
    if (found < 0 || fallback == 0) return -1;
    *mimetype_out = UPNPAV_STRDUP(UPNPAV_MOD_CT, kFallbackMime);
    *upnp_class_out = UPNPAV_STRDUP(UPNPAV_MOD_CT, kFallbackClass);
    return 0;
}

int libupnpav_is_upnp_resource(const char *filename) {
    if (upnpav::is_empty(filename)) return 0;
    return libmediautils_is_audio_file(filename) || libmediautils_is_video_file(filename) ||
                   libmediautils_is_image_file(filename) || libmediautils_is_playlist_file(filename)
               ? 1
               : 0;
}

}  // extern "C"
