// DLNA profiles chosen from what a probe found in the file: the media format
// tables of the DLNA guidelines, as far as a container's and its streams'
// parameters tell them apart.
#include "libupnpav_contenttype/ct_media_profile.h"

#include <cstring>

#include "libupnpav_contenttype/ct_dlna_profile.h"
#include "libupnpav_contenttype/ct_protocol_info.h"
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_text.h"

namespace {

// Indexed by profile number from DLNA_PROFILE_AAC_ISO_320 on; the 1.0 names
// come from their own table.
constexpr const char *kNames[] = {
    "AAC_ISO_320", "AAC_MULT5_ISO", "HEAAC_L2_ISO", "HEAAC_L2_ISO_320", "AAC_ADTS", "AAC_ADTS_320",
    "HEAAC_L2_ADTS", "LPCM", "WMAFULL", "WMAPRO", "MP3X",
    "AVC_MP4_BL_CIF15_AAC_520", "AVC_MP4_BL_CIF30_AAC_940", "AVC_MP4_BL_L3L_SD_AAC", "AVC_MP4_BL_L31_HD_AAC",
    "AVC_MP4_MP_SD_AAC_MULT5", "AVC_MP4_MP_SD_MPEG1_L3", "AVC_MP4_MP_SD_AC3", "AVC_MP4_MP_HD_720p_AAC",
    "AVC_MP4_MP_HD_1080i_AAC", "AVC_MP4_HP_HD_AAC",
    "MPEG4_P2_MP4_SP_VGA_AAC", "MPEG4_P2_MP4_SP_L6_AAC", "MPEG4_P2_MP4_ASP_AAC",
    "MPEG_PS_PAL", "MPEG_PS_NTSC",
    "WMVMED_FULL", "WMVMED_PRO", "WMVHIGH_FULL", "WMVHIGH_PRO",
    "MPEG_TS_SD_EU_T",
    "MPEG_TS_SD_NA", "MPEG_TS_SD_NA_T", "MPEG_TS_SD_NA_ISO",
    "MPEG_TS_HD_EU", "MPEG_TS_HD_EU_T", "MPEG_TS_HD_EU_ISO",
    "MPEG_TS_HD_NA", "MPEG_TS_HD_NA_T", "MPEG_TS_HD_NA_ISO",
    "AVC_TS_MP_SD_AAC_MULT5", "AVC_TS_MP_SD_AAC_MULT5_T", "AVC_TS_MP_SD_AAC_MULT5_ISO",
    "AVC_TS_MP_SD_MPEG1_L3", "AVC_TS_MP_SD_MPEG1_L3_T", "AVC_TS_MP_SD_MPEG1_L3_ISO",
    "AVC_TS_MP_SD_AC3", "AVC_TS_MP_SD_AC3_T", "AVC_TS_MP_SD_AC3_ISO",
    "AVC_TS_MP_HD_AAC_MULT5", "AVC_TS_MP_HD_AAC_MULT5_T", "AVC_TS_MP_HD_AAC_MULT5_ISO",
    "AVC_TS_MP_HD_MPEG1_L3", "AVC_TS_MP_HD_MPEG1_L3_T", "AVC_TS_MP_HD_MPEG1_L3_ISO",
    "AVC_TS_MP_HD_AC3", "AVC_TS_MP_HD_AC3_T", "AVC_TS_MP_HD_AC3_ISO",
    "AVC_TS_HP_HD_AAC_MULT5", "AVC_TS_HP_HD_AAC_MULT5_T", "AVC_TS_HP_HD_AAC_MULT5_ISO",
    "AVC_TS_HP_HD_MPEG1_L3", "AVC_TS_HP_HD_MPEG1_L3_T", "AVC_TS_HP_HD_MPEG1_L3_ISO",
    "AVC_TS_HP_HD_AC3", "AVC_TS_HP_HD_AC3_T", "AVC_TS_HP_HD_AC3_ISO",
    "AVC_TS_HD_50_AC3", "AVC_TS_HD_50_AC3_T", "AVC_TS_HD_50_AC3_ISO",
    "AVC_TS_HD_60_AC3", "AVC_TS_HD_60_AC3_T", "AVC_TS_HD_60_AC3_ISO",
};
// The assert checks the count, not the order. The choosers below add offsets to a base number, so
// within such a transport-stream group the plain, _T and _ISO numbers must stay together in that
// order, and the names must follow the numbers one by one.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == DLNA_PROFILE_LAST - DLNA_PROFILE_AAC_ISO_320 + 1,
              "one name per profile number");

using Pn = dlna_format_profile_id;
constexpr Pn kNone = DLNA_PROFILE_NONE;
constexpr char kOperations[] = "01";

// An unknown value (0) never rules a profile out.
bool at_most(uint32_t value, uint32_t limit) { return value <= limit; }
// An unknown side (0) fits any limit, so a stream of unknown size lands in the smallest class
// asked first. The sides are not swapped: 576x720 does not fit 720x576.
bool fits(const upnpav_media_info &m, uint32_t width, uint32_t height) {
    return m.width <= width && m.height <= height;
}
// Unknown (0) matches any list, so the list asked first wins: audio_only gives an MP3 of unknown
// sample rate MP3 rather than MP3X.
bool one_of(uint32_t value, uint32_t a, uint32_t b, uint32_t c) {
    return value == 0 || value == a || value == b || value == c;
}

// Frames (or fields) a second, rounded; 0 when unknown.
uint32_t rounded_rate(const upnpav_media_info &m) {
    if (m.frame_rate_den == 0) return 0;
    // Adding half the divisor rounds to the nearest: 30000/1001 gives (30000 + 500) / 1001 = 30,
    // and 25/1 gives 25. The sum is widened to 64 bits so that a large numerator cannot wrap.
    return static_cast<uint32_t>((static_cast<uint64_t>(m.frame_rate_num) + m.frame_rate_den / 2) /
                                 m.frame_rate_den);
}

// The 50 Hz world (EU and PAL) against the 60 Hz one (NA and NTSC).
bool fifty_hertz(const upnpav_media_info &m) {
    uint32_t rate = rounded_rate(m);
    // A known rate decides alone, so 24 frames a second counts as the 60 Hz side even at 576
    // lines. The height is a fallback for an unknown rate, where 480 lines or an unknown height
    // also give the 60 Hz side.
    if (rate != 0) return rate == 25 || rate == 50;
    return m.height == 576 || m.height == 288;
}

bool aac_lc(const upnpav_media_info &m) {
    return m.audio_codec == UPNPAV_AUDIO_AAC && (m.audio_profile == 0 || m.audio_profile == UPNPAV_AAC_LC);
}
bool aac_he(const upnpav_media_info &m) {
    return m.audio_codec == UPNPAV_AUDIO_AAC &&
           (m.audio_profile == UPNPAV_AAC_HE || m.audio_profile == UPNPAV_AAC_HE_V2);
}
// The audio bitrate where the stream's own is known, else the file's.
uint32_t audio_rate(const upnpav_media_info &m) { return m.audio_bitrate != 0 ? m.audio_bitrate : m.bitrate; }

// AAC in MP4 (iso) or ADTS frames.
dlna_format_profile_id aac_profile(const upnpav_media_info &m, bool iso) {
    if (!at_most(m.sample_rate, 48000)) return kNone;
    uint32_t rate = audio_rate(m);
    if (aac_he(m)) {
        if (!at_most(m.channels, 2)) return kNone;
        if (!iso) return DLNA_PROFILE_HEAAC_L2_ADTS;
        // The _320 name promises a limit, so it needs a known rate; an unknown one gets the wider
        // name. ADTS has a single HE name here, whatever the rate.
        return rate != 0 && rate <= 320000 ? Pn{DLNA_PROFILE_HEAAC_L2_ISO_320} : Pn{DLNA_PROFILE_HEAAC_L2_ISO};
    }
    if (!aac_lc(m)) return kNone;
    if (at_most(m.channels, 2)) {
        // For stereo in MP4, 256000 gives AAC_ISO_320, 400000 or an unknown rate gives AAC_ISO,
        // and 600000 gives none.
        if (rate != 0 && rate <= 320000) return iso ? Pn{DLNA_PROFILE_AAC_ISO_320} : Pn{DLNA_PROFILE_AAC_ADTS_320};
        if (at_most(rate, 576000)) return iso ? Pn{DLNA_PROFILE_AAC_ISO} : Pn{DLNA_PROFILE_AAC_ADTS};
        return kNone;
    }
    // Reached with three or more channels. The multichannel name is given in MP4 alone, so 5.1 AAC
    // in ADTS frames gets no profile.
    if (iso && m.channels <= 6 && at_most(rate, 1440000)) return DLNA_PROFILE_AAC_MULT5_ISO;
    return kNone;
}

// Codec and container must agree: the same AAC gets an ISO name in MP4, an ADTS name in ADTS
// frames and none elsewhere.
dlna_format_profile_id audio_only(const upnpav_media_info &m) {
    switch (m.audio_codec) {
    case UPNPAV_AUDIO_MP3:
        if (m.container != UPNPAV_CONTAINER_MP3 || !at_most(m.channels, 2)) return kNone;
        if (one_of(m.sample_rate, 32000, 44100, 48000)) return DLNA_PROFILE_MP3;
        return one_of(m.sample_rate, 16000, 22050, 24000) ? Pn{DLNA_PROFILE_MP3X} : kNone;
    case UPNPAV_AUDIO_AAC:
        if (m.container == UPNPAV_CONTAINER_MP4) return aac_profile(m, true);
        if (m.container == UPNPAV_CONTAINER_ADTS) return aac_profile(m, false);
        return kNone;
    case UPNPAV_AUDIO_AC3:
        return m.container == UPNPAV_CONTAINER_AC3 && one_of(m.sample_rate, 32000, 44100, 48000) ? Pn{DLNA_PROFILE_AC3}
                                                                                                 : kNone;
    case UPNPAV_AUDIO_LPCM:
        // DLNA's LPCM is bare big-endian samples, sent as audio/L16: a WAV
        // file (a RIFF header, little-endian samples) is not it, and a
        // client that trusted the name would play its bytes as noise.  No
        // container the probes read holds LPCM as DLNA means it.
        return kNone;
    case UPNPAV_AUDIO_WMA:
        if (m.container != UPNPAV_CONTAINER_ASF || !at_most(m.sample_rate, 48000) || !at_most(m.channels, 2))
            return kNone;
        // With no video in the file, its overall bitrate is a fair measure of the audio's, so
        // audio_rate may fall back on it. 128000 or an unknown rate gives WMABASE, 256000 WMAFULL
        // and 400000 none.
        if (at_most(audio_rate(m), 192999)) return DLNA_PROFILE_WMABASE;
        return at_most(audio_rate(m), 385000) ? Pn{DLNA_PROFILE_WMAFULL} : kNone;
    case UPNPAV_AUDIO_WMAPRO:
        return m.container == UPNPAV_CONTAINER_ASF && at_most(m.sample_rate, 96000) && at_most(m.channels, 8)
                   ? Pn{DLNA_PROFILE_WMAPRO}
                   : kNone;
    case UPNPAV_AUDIO_AMR:
        return m.container == UPNPAV_CONTAINER_MP4 ? Pn{DLNA_PROFILE_AMR_3GPP} : kNone;
    default: return kNone;
    }
}

// The audio of an AVC profile name: 0 AAC_MULT5 (AAC LC up to 5.1), 1
// MPEG1_L3, 2 AC3; -1 for none of them.
int avc_audio(const upnpav_media_info &m) {
    // The result also serves as an offset: avc_mp4 adds it to a base and avc_ts adds three times
    // it, so 0, 1 and 2 must match the order of the profile numbers. A file without audio gives -1
    // and so gets no AVC profile.
    if (aac_lc(m) && at_most(m.channels, 6)) return 0;
    if (m.audio_codec == UPNPAV_AUDIO_MP3 && at_most(m.channels, 2)) return 1;
    if (m.audio_codec == UPNPAV_AUDIO_AC3) return 2;
    return -1;
}
bool stereo_aac(const upnpav_media_info &m) { return aac_lc(m) && at_most(m.channels, 2); }

// Tests run from the narrowest limits to the widest within a video profile. Baseline at 320x240
// with stereo AAC and 700000 bits a second misses the 520 name and gets AVC_MP4_BL_CIF30_AAC_940;
// at 2000000 and level 30 it gets AVC_MP4_BL_L3L_SD_AAC.
dlna_format_profile_id avc_mp4(const upnpav_media_info &m) {
    uint32_t profile = m.video_profile;
    if (profile == UPNPAV_H264_BASELINE) {
        if (fits(m, 352, 288) && stereo_aac(m)) {
            if (at_most(m.bitrate, 520000)) return DLNA_PROFILE_AVC_MP4_BL_CIF15_AAC_520;
            if (at_most(m.bitrate, 940000)) return DLNA_PROFILE_AVC_MP4_BL_CIF30_AAC_940;
        }
        if (fits(m, 720, 576) && at_most(m.video_level, 30) && stereo_aac(m) && at_most(m.bitrate, 5000000))
            return DLNA_PROFILE_AVC_MP4_BL_L3L_SD_AAC;
        if (fits(m, 1280, 720) && at_most(m.video_level, 31) && stereo_aac(m) && at_most(m.bitrate, 15000000))
            return DLNA_PROFILE_AVC_MP4_BL_L31_HD_AAC;
        // A baseline stream is also a main profile one.
        profile = UPNPAV_H264_MAIN;
    }
    // A baseline stream that failed the tests above, for example one with AC-3, arrives here as
    // main.
    int audio = avc_audio(m);
    if (profile == UPNPAV_H264_MAIN) {
        // AC-3 gives offset 2 and so AVC_MP4_MP_SD_AC3. The test for -1 must come before the cast
        // to unsigned.
        if (fits(m, 720, 576) && at_most(m.bitrate, 10000000) && audio >= 0)
            return DLNA_PROFILE_AVC_MP4_MP_SD_AAC_MULT5 + static_cast<uint32_t>(audio);
        if (fits(m, 1280, 720) && at_most(m.bitrate, 15000000) && stereo_aac(m))
            return DLNA_PROFILE_AVC_MP4_MP_HD_720p_AAC;
        if (fits(m, 1920, 1080) && at_most(m.bitrate, 21000000) && stereo_aac(m))
            return DLNA_PROFILE_AVC_MP4_MP_HD_1080i_AAC;
        return kNone;
    }
    if (profile == UPNPAV_H264_HIGH && fits(m, 1920, 1080) && at_most(m.bitrate, 25000000) && stereo_aac(m))
        return DLNA_PROFILE_AVC_MP4_HP_HD_AAC;
    return kNone;
}

dlna_format_profile_id mpeg4_p2_mp4(const upnpav_media_info &m) {
    if (!stereo_aac(m)) return kNone;
    if (m.video_profile == UPNPAV_MPEG4_SIMPLE) {
        // Each step allows a larger picture and more bits. 320x240 at 1000000 fails this one on
        // bitrate alone and gets the VGA name; at 5000000 it fails all three and falls to the
        // advanced simple one.
        if (fits(m, 352, 288) && at_most(m.bitrate, 384000)) return DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC;
        if (fits(m, 640, 480) && at_most(m.bitrate, 3000000)) return DLNA_PROFILE_MPEG4_P2_MP4_SP_VGA_AAC;
        if (fits(m, 1280, 720) && at_most(m.bitrate, 4000000)) return DLNA_PROFILE_MPEG4_P2_MP4_SP_L6_AAC;
    }
    // Advanced simple includes simple.
    if (fits(m, 720, 576) && at_most(m.bitrate, 8000000)) return DLNA_PROFILE_MPEG4_P2_MP4_ASP_AAC;
    return kNone;
}

// 0 no suffix (192-byte packets, zero time stamps), 1 _T, 2 _ISO.
uint32_t ts_form(const upnpav_media_info &m, bool iso_only) {
    // The result is an offset from a profile's plain number. A packet size other than 192, unknown
    // included, means _ISO, and `iso_only` forces that form whatever the file's packets are.
    if (iso_only || m.ts_packet_size != 192) return 2;
    return m.ts_timestamps != 0 ? 1 : 0;
}

dlna_format_profile_id mpeg2_ts(const upnpav_media_info &m, bool iso_only) {
    if (m.audio_codec != UPNPAV_AUDIO_NONE && m.audio_codec != UPNPAV_AUDIO_MP2 && m.audio_codec != UPNPAV_AUDIO_AC3)
        return kNone;
    // One side over the SD limit is enough for HD. 1440x1080 at 25 frames falls under
    // MPEG_TS_HD_EU and 704x480 at 30000/1001 under MPEG_TS_SD_NA, before the form is added.
    bool hd = m.width > 720 || m.height > 576;
    if (hd && !fits(m, 1920, 1080)) return kNone;
    uint32_t form = ts_form(m, iso_only);
    if (!hd && fifty_hertz(m)) {
        // The 1.0 numbers of MPEG_TS_SD_EU come first.
        constexpr dlna_format_profile_id kSdEu[] = {DLNA_PROFILE_MPEG_TS_SD_EU, DLNA_PROFILE_MPEG_TS_SD_EU_T,
                                                    DLNA_PROFILE_MPEG_TS_SD_EU_ISO};
        // These three numbers are not consecutive, so base + form cannot reach them as it does for
        // the other groups. ts_form returns 0 to 2, which stays inside the table.
        return kSdEu[form];
    }
    dlna_format_profile_id base = hd ? (fifty_hertz(m) ? Pn{DLNA_PROFILE_MPEG_TS_HD_EU} : Pn{DLNA_PROFILE_MPEG_TS_HD_NA})
                                     : Pn{DLNA_PROFILE_MPEG_TS_SD_NA};
    return base + form;
}

dlna_format_profile_id avc_ts(const upnpav_media_info &m, bool iso_only) {
    int audio = avc_audio(m);
    // -1 must be refused here, because the cast in the last line would turn it into a huge offset.
    if (audio < 0 || !fits(m, 1920, 1080)) return kNone;
    uint32_t form = ts_form(m, iso_only);
    bool main_or_high = m.video_profile == UPNPAV_H264_MAIN || m.video_profile == UPNPAV_H264_HIGH;
    // The broadcast forms: 1080 lines interlaced or 720 progressive, at 50
    // or 60 fields a second, with AC-3.
    if (main_or_high && audio == 2 &&
        ((m.height == 1080 && (m.width == 1920 || m.width == 1440) && m.interlaced != 0) ||
         (m.width == 1280 && m.height == 720 && m.interlaced == 0))) {
        // The rate of an interlaced stream is taken as frames and doubled: 25 gives 50 fields, and
        // 30000/1001 rounds to 30 and gives 60. 720 progressive at 25, or an unknown rate, matches
        // neither and goes on to the general names below.
        uint32_t rate = rounded_rate(m);
        uint32_t fields = m.interlaced != 0 ? rate * 2 : rate;
        if (fields == 50) return DLNA_PROFILE_AVC_TS_HD_50_AC3 + form;
        if (fields == 60) return DLNA_PROFILE_AVC_TS_HD_60_AC3 + form;
    }
    bool sd = fits(m, 720, 576);
    dlna_format_profile_id base;
    if (m.video_profile == UPNPAV_H264_HIGH) {
        if (!at_most(m.bitrate, 30000000)) return kNone;
        base = DLNA_PROFILE_AVC_TS_HP_HD_AAC_MULT5;
    }
    else if (m.video_profile == UPNPAV_H264_MAIN || m.video_profile == UPNPAV_H264_BASELINE) {
        // Bitrate can lift an SD stream into the HD group: 720x576 at 12000000 is over the SD
        // limit and gets an AVC_TS_MP_HD name.
        if (sd && at_most(m.bitrate, 10000000))
            base = DLNA_PROFILE_AVC_TS_MP_SD_AAC_MULT5;
        else if (at_most(m.bitrate, 20000000))
            base = DLNA_PROFILE_AVC_TS_MP_HD_AAC_MULT5;
        else
            return kNone;
    }
    else
        return kNone;
    // Each audio kind holds three numbers, one per form. Main SD with AC-3 and nonzero time stamps
    // gives base + 3 * 2 + 1 = base + 7, which is AVC_TS_MP_SD_AC3_T.
    return base + 3 * static_cast<uint32_t>(audio) + form;
}

dlna_format_profile_id program_stream(const upnpav_media_info &m) {
    if (m.audio_codec != UPNPAV_AUDIO_NONE && m.audio_codec != UPNPAV_AUDIO_MP2 &&
        m.audio_codec != UPNPAV_AUDIO_AC3 && m.audio_codec != UPNPAV_AUDIO_LPCM)
        return kNone;
    // The size must match exactly, so unlike with `fits` an unknown size gives no profile.
    if (m.video_codec == UPNPAV_VIDEO_MPEG1)
        return m.width == 352 && (m.height == 288 || m.height == 240) ? Pn{DLNA_PROFILE_MPEG1} : kNone;
    if (m.video_codec != UPNPAV_VIDEO_MPEG2 || !fits(m, 720, 576)) return kNone;
    return fifty_hertz(m) ? Pn{DLNA_PROFILE_MPEG_PS_PAL} : Pn{DLNA_PROFILE_MPEG_PS_NTSC};
}

dlna_format_profile_id wmv(const upnpav_media_info &m) {
    if (m.video_codec != UPNPAV_VIDEO_VC1) return kNone;
    bool pro = m.audio_codec == UPNPAV_AUDIO_WMAPRO;
    bool wma = m.audio_codec == UPNPAV_AUDIO_WMA;
    if (!pro && !wma) return kNone;
    // The file's bitrate is the video's too: only the stream's own tells.
    bool full = wma && !at_most(m.audio_bitrate, 192999);
    if (fits(m, 720, 576) && at_most(m.bitrate, 10000000))
        return pro ? Pn{DLNA_PROFILE_WMVMED_PRO} : full ? Pn{DLNA_PROFILE_WMVMED_FULL} : Pn{DLNA_PROFILE_WMVMED_BASE};
    // This larger class has no BASE name, so `full` plays no part and WMA of any rate gets
    // WMVHIGH_FULL.
    if (fits(m, 1920, 1080) && at_most(m.bitrate, 20000000))
        return pro ? Pn{DLNA_PROFILE_WMVHIGH_PRO} : Pn{DLNA_PROFILE_WMVHIGH_FULL};
    return kNone;
}

// Shares the size classes of the name-based path, so both agree on a picture's profile. The
// conversion indicator and flags are thrown away.
dlna_format_profile_id picture(const upnpav_media_info &m, upnpav::PictureFormat format) {
    uint32_t profile = 0, ci = 0, flags = 0;
    upnpav::picture_params(format, 0, m.width, m.height, &profile, &ci, &flags);
    return profile;
}

uint32_t default_flags(uint32_t profile_id) {
    // The picture numbers lie inside the wider range tested next, so this test must come first or
    // pictures would get the audio and video flags.
    if (profile_id >= DLNA_PROFILE_JPEG_SM_ICO && profile_id <= DLNA_PROFILE_GIF_LRG) return DLNA_FLAGS_IMAGE;
    if (profile_id >= DLNA_PROFILE_MP3 && profile_id <= DLNA_PROFILE_LAST) return DLNA_FLAGS_AUDIO_VIDEO;
    return 0;
}

}  // namespace

namespace upnpav {

char *format_media_fourth_field(char *buf, const char *client_info, uint32_t profile_id, uint32_t ci,
                                uint32_t flags) {
    BoundedText t(buf, kFourthFieldSize);
    if (flags == 0) flags = default_flags(profile_id);
    if (profile_id == DLNA_PROFILE_NONE && flags == 0) {
        t.add("*", 1);
        return buf;
    }
    const char *name = libupnpav_dlna_profile_name(profile_id);
    if (name[0] != '\0') t.add("DLNA.ORG_PN=").add(name).add(";");
    t.add("DLNA.ORG_OP=").add(kOperations).add(";DLNA.ORG_CI=").add_uint(ci).add(";");
    // Eight digits of flags and 24 zeros make up the 32 digits of the DLNA value. For a client
    // that fails this test the field ends after DLNA.ORG_CI.
    if (client_info == nullptr || !libupnpav_is_incompatible_sony_client(client_info))
        t.add("DLNA.ORG_FLAGS=").add_hex(flags, 8).add_hex(0, 24);
    return buf;
}

// Goes by the name because the transport-stream numbers are spread over both name tables.
// AVC_TS_MP_SD_AC3_T gives the MIME type, MPEG_TS_SD_EU_ISO gives null.
const char *media_profile_mime(uint32_t profile_id) {
    const char *name = libupnpav_dlna_profile_name(profile_id);
    size_t n = std::strlen(name);
    bool ts = std::strncmp(name, "MPEG_TS_", 8) == 0 || std::strncmp(name, "AVC_TS_", 7) == 0;
    // The length test keeps the pointer from starting before the text when a name has fewer than
    // four characters.
    bool iso = n >= 4 && std::strcmp(name + n - 4, "_ISO") == 0;
    return ts && !iso ? "video/vnd.dlna.mpeg-tts" : nullptr;
}

}  // namespace upnpav

extern "C" {

// Joins the two name tables. The subtraction relies on DLNA_PROFILE_AAC_ISO_320 being the next
// number after DLNA_PROFILE_GIF_LRG; a number between them would wrap to a huge index.
const char *libupnpav_dlna_profile_name(uint32_t id) {
    if (id <= DLNA_PROFILE_GIF_LRG) return libupnpav_dlna_format_profile_id_to_string(id);
    return id <= DLNA_PROFILE_LAST ? kNames[id - DLNA_PROFILE_AAC_ISO_320] : "";
}

dlna_format_profile_id libupnpav_choose_dlna_profile(const upnpav_media_info *info, const char *client_info) {
    if (info == nullptr) return kNone;
    const upnpav_media_info m = *info;  // a copy: fields of a packed record are read by value
    bool iso_only = client_info != nullptr && libupnpav_is_incompatible_sony_client(client_info);
    // Pictures are settled by container before the codec test. With no video codec they would
    // otherwise go to audio_only, which has no picture profiles.
    switch (m.container) {
    case UPNPAV_CONTAINER_JPEG: return picture(m, upnpav::PictureFormat::kJpeg);
    case UPNPAV_CONTAINER_PNG: return picture(m, upnpav::PictureFormat::kPng);
    case UPNPAV_CONTAINER_GIF: return picture(m, upnpav::PictureFormat::kGif);
    default: break;
    }
    if (m.video_codec == UPNPAV_VIDEO_NONE) return audio_only(m);
    switch (m.container) {
    case UPNPAV_CONTAINER_MP4:
        if (m.video_codec == UPNPAV_VIDEO_H264) return avc_mp4(m);
        if (m.video_codec == UPNPAV_VIDEO_MPEG4_PART2) return mpeg4_p2_mp4(m);
        return kNone;
    case UPNPAV_CONTAINER_MPEG_TS:
        if (m.video_codec == UPNPAV_VIDEO_MPEG2) return mpeg2_ts(m, iso_only);
        if (m.video_codec == UPNPAV_VIDEO_H264) return avc_ts(m, iso_only);
        return kNone;
    case UPNPAV_CONTAINER_MPEG_PS: return program_stream(m);
    case UPNPAV_CONTAINER_ASF: return wmv(m);
    default: return kNone;
    }
}

void libupnpav_get_resource_string_for_media_params(const char *client_info, uint32_t profile_id, uint32_t ci,
                                                    uint32_t flags, char **out) {
    // The caller owns the buffer. If the allocation fails, *out is null and nothing is formatted.
    char *field = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_CT, upnpav::kFourthFieldSize));
    *out = field;
    if (field != nullptr) upnpav::format_media_fourth_field(field, client_info, profile_id, ci, flags);
}

}  // extern "C"
