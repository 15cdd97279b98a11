// DLNA media format profiles, their names and the rules that pick the
// profile, conversion indicator and flags of a file.
#include "libupnpav_contenttype/ct_dlna_profile.h"

#include "libupnpav_util/upnpav_common.h"

#include <strings.h>

namespace {

// Indexed by dlna_format_profile_id; the numbers are part of the URL format.
constexpr const char *kProfileNames[] = {
    "",                    // DLNA_PROFILE_NONE
    "MP3",                 // DLNA_PROFILE_MP3
    "WMABASE",             // DLNA_PROFILE_WMABASE
    "AAC_ISO",             // DLNA_PROFILE_AAC_ISO
    "AC3",                 // DLNA_PROFILE_AC3
    "AMR_3GPP",            // DLNA_PROFILE_AMR_3GPP
    "MPEG1",               // DLNA_PROFILE_MPEG1
    "WMVMED_BASE",         // DLNA_PROFILE_WMVMED_BASE
    "AVI",                 // DLNA_PROFILE_AVI
    "MPEG_TS_SD_EU",       // DLNA_PROFILE_MPEG_TS_SD_EU
    "MPEG_TS_SD_EU_ISO",   // DLNA_PROFILE_MPEG_TS_SD_EU_ISO
    "MPEG4_P2_MP4_SP_AAC", // DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC
    "JPEG_SM_ICO",         // DLNA_PROFILE_JPEG_SM_ICO
    "JPEG_LRG_ICO",        // DLNA_PROFILE_JPEG_LRG_ICO
    "JPEG_TN",             // DLNA_PROFILE_JPEG_TN
    "JPEG_SM",             // DLNA_PROFILE_JPEG_SM
    "JPEG_MED",            // DLNA_PROFILE_JPEG_MED
    "JPEG_LRG",            // DLNA_PROFILE_JPEG_LRG
    "PNG_SM_ICO",          // DLNA_PROFILE_PNG_SM_ICO
    "PNG_LRG_ICO",         // DLNA_PROFILE_PNG_LRG_ICO
    "PNG_TN",              // DLNA_PROFILE_PNG_TN
    "PNG_LRG",             // DLNA_PROFILE_PNG_LRG
    "GIF_LRG",             // DLNA_PROFILE_GIF_LRG
};
// This count is what keeps the lookup in libupnpav_dlna_format_profile_id_to_string inside the
// table. The order is not checked: two swapped names still compile, so a new entry must go at the
// position of its number.
static_assert(sizeof(kProfileNames) / sizeof(kProfileNames[0]) == DLNA_PROFILE_GIF_LRG + 1,
              "one name per profile number");

// Audio formats the platform has no test for, by extension (any case).
struct ExtProfile {
    const char *ext;
    dlna_format_profile_id profile;
};
constexpr ExtProfile kAudioByExtension[] = {
    {"m4a", DLNA_PROFILE_AAC_ISO},
    {"mp4a", DLNA_PROFILE_AAC_ISO},
    {"aac", DLNA_PROFILE_AAC_ISO},
    {"ac3", DLNA_PROFILE_AC3},
    {"amr", DLNA_PROFILE_AMR_3GPP},
};

// Picture size classes, smallest first; the first class whose limits a
// picture meets decides.  Icon classes need the exact size.  NONE: the
// kind has no profile of that class.
struct SizeClass {
    // The largest size of the class, or the one size it takes when `exact` is set.
    uint32_t width, height;
    bool exact;
    dlna_format_profile_id jpeg, png;
};
// An icon-sized picture also lies within 160x160, so the exact classes must stay ahead of the
// thumbnail one. A 48x48 JPEG would otherwise become JPEG_TN.
constexpr SizeClass kSizeClasses[] = {
    {48, 48, true, DLNA_PROFILE_JPEG_SM_ICO, DLNA_PROFILE_PNG_SM_ICO},
    {120, 120, true, DLNA_PROFILE_JPEG_LRG_ICO, DLNA_PROFILE_PNG_LRG_ICO},
    {160, 160, false, DLNA_PROFILE_JPEG_TN, DLNA_PROFILE_PNG_TN},
    {640, 480, false, DLNA_PROFILE_JPEG_SM, DLNA_PROFILE_NONE},
    {1024, 768, false, DLNA_PROFILE_JPEG_MED, DLNA_PROFILE_NONE},
    {4096, 4096, false, DLNA_PROFILE_JPEG_LRG, DLNA_PROFILE_PNG_LRG},
};

// The test order is the tie-break: an "m4a" file is AAC even where the MP4
// test would accept it.
dlna_format_profile_id audio_profile(const char *filename) {
    if (libmediautils_is_mp3_file(filename)) return DLNA_PROFILE_MP3;
    if (libmediautils_is_wma_file(filename)) return DLNA_PROFILE_WMABASE;
    const char *ext = get_file_extension(filename);
    // A null extension must stop here, before strcasecmp reads it.
    if (ext == nullptr) return DLNA_PROFILE_NONE;
    for (const ExtProfile &e : kAudioByExtension) {
        if (strcasecmp(ext, e.ext) == 0) return e.profile;
    }
    return DLNA_PROFILE_NONE;
}

// As in audio_profile, the first test that accepts the name wins. `client_info` matters for
// transport streams alone and may be null.
dlna_format_profile_id video_profile(const char *filename, const char *client_info) {
    if (libmediautils_is_mpeg_file(filename)) return DLNA_PROFILE_MPEG1;
    if (libmediautils_is_wmv_file(filename)) return DLNA_PROFILE_WMVMED_BASE;
    if (libmediautils_is_avi_file(filename)) return DLNA_PROFILE_AVI;
    if (libmediautils_is_ts_file(filename)) {
        // The null test short-circuits the client check, so a caller without client text gets the
        // plain name.
        return client_info != nullptr && libupnpav_is_incompatible_sony_client(client_info)
                   ? DLNA_PROFILE_MPEG_TS_SD_EU_ISO
                   : DLNA_PROFILE_MPEG_TS_SD_EU;
    }
    if (libmediautils_is_mp4_file(filename)) return DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC;
    return DLNA_PROFILE_NONE;
}

// Walks the classes upwards and takes the first that fits on both sides. A 480x640 JPEG is too
// tall for 640x480 and gets JPEG_MED; a 640x480 PNG has no small or medium class and gets PNG_LRG.
dlna_format_profile_id sized_profile(bool png, uint32_t width, uint32_t height) {
    // The size is unknown. Without this test 0x0 would fit the 160x160 limits and be called a
    // thumbnail.
    if (width == 0 && height == 0) return DLNA_PROFILE_NONE;
    for (const SizeClass &c : kSizeClasses) {
        dlna_format_profile_id profile = png ? c.png : c.jpeg;
        // A class without a profile for this kind must be skipped before the size test. Otherwise
        // a 640x480 PNG would fit such a class and return NONE instead of going on to PNG_LRG.
        if (profile == DLNA_PROFILE_NONE) continue;
        bool fits = c.exact ? width == c.width && height == c.height
                            : width <= c.width && height <= c.height;
        if (fits) return profile;
    }
    return DLNA_PROFILE_NONE;
}

// All three outputs are written each time, so none of the pointers may be null. Any nonzero
// `convert`, a negative one included, becomes 1.
void store_params(int convert, uint32_t flags, dlna_format_profile_id profile,
                  uint32_t *profile_id_out, uint32_t *ci_out, uint32_t *flags_out) {
    *ci_out = convert != 0 ? 1 : 0;
    *flags_out = flags;
    *profile_id_out = profile;
}

}  // namespace

namespace upnpav {

PictureFormat picture_format(const char *filename) {
    if (libmediautils_is_jpeg_file(filename)) return PictureFormat::kJpeg;
    if (libmediautils_is_png_file(filename)) return PictureFormat::kPng;
    if (libmediautils_is_gif_file(filename)) return PictureFormat::kGif;
    return PictureFormat::kOther;
}

// A GIF gets its one profile whatever its size. A picture without a profile still gets the image
// flags, so nonzero flags do not prove that a profile was found.
void picture_params(PictureFormat format, int convert, uint32_t width, uint32_t height, uint32_t *profile_id_out,
                    uint32_t *ci_out, uint32_t *flags_out) {
    dlna_format_profile_id profile = DLNA_PROFILE_NONE;
    switch (format) {
    case PictureFormat::kJpeg: profile = sized_profile(false, width, height); break;
    case PictureFormat::kPng: profile = sized_profile(true, width, height); break;
    case PictureFormat::kGif: profile = DLNA_PROFILE_GIF_LRG; break;
    case PictureFormat::kOther: break;
    }
    store_params(convert, DLNA_FLAGS_IMAGE, profile, profile_id_out, ci_out, flags_out);
}

}  // namespace upnpav

extern "C" {

// `id` is unsigned, so the one upper bound covers every bad value, and a number outside the table
// gives a string rather than null.
const char *libupnpav_dlna_format_profile_id_to_string(uint32_t id) {
    return id <= DLNA_PROFILE_GIF_LRG ? kProfileNames[id] : "";
}

uint32_t libupnpav_get_dlna_resource_flags_for_audio_video(void) { return DLNA_FLAGS_AUDIO_VIDEO; }

// Tries audio, then video, then pictures, so a name that both an audio and a video test accept
// counts as audio. No client is known here, so a transport stream gets MPEG_TS_SD_EU and never the
// _ISO form.
dlna_format_profile_id libupnpav_get_dlna_formatid(const char *filename) {
    if (filename == nullptr) return DLNA_PROFILE_NONE;
    dlna_format_profile_id profile = audio_profile(filename);
    if (profile == DLNA_PROFILE_NONE) profile = video_profile(filename, nullptr);
    if (profile != DLNA_PROFILE_NONE) return profile;
    // By name alone the picture size is unknown.
    if (libmediautils_is_jpeg_file(filename)) return DLNA_PROFILE_JPEG_MED;
    // The size table has no small or medium PNG class, so a PNG of unknown size goes straight to
    // the large one.
    if (libmediautils_is_png_file(filename)) return DLNA_PROFILE_PNG_LRG;
    if (libmediautils_is_gif_file(filename)) return DLNA_PROFILE_GIF_LRG;
    return DLNA_PROFILE_NONE;
}

void libupnpav_get_dlna_params_for_audio(const char *filename, const char * /*user_agent*/,
                                         int convert, uint32_t *profile_id_out, uint32_t *ci_out,
                                         uint32_t *flags_out) {
    store_params(convert, DLNA_FLAGS_AUDIO_VIDEO, audio_profile(filename), profile_id_out, ci_out,
                 flags_out);
}

void libupnpav_get_dlna_params_for_video(const char *filename, const char * /*user_agent*/,
                                         const char *client_info, int convert,
                                         uint32_t *profile_id_out, uint32_t *ci_out,
                                         uint32_t *flags_out) {
    store_params(convert, DLNA_FLAGS_AUDIO_VIDEO, video_profile(filename, client_info),
                 profile_id_out, ci_out, flags_out);
}

// The name gives the picture kind, and the caller's width and height give the class within it. A
// width and height of 0 leave a JPEG or PNG without a profile.
void libupnpav_get_dlna_params_for_image(const char *filename, const char * /*user_agent*/,
                                         int convert, uint32_t width, uint32_t height,
                                         uint32_t *profile_id_out, uint32_t *ci_out,
                                         uint32_t *flags_out) {
    upnpav::picture_params(upnpav::picture_format(filename), convert, width, height, profile_id_out, ci_out,
                           flags_out);
}

}  // extern "C"
