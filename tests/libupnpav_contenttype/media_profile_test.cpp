/*
 * Drives the choice of a DLNA profile from stream data and checks the name that comes out. Small
 * builders turn the few fields a case cares about into a Streams value, info() copies that into
 * the upnpav_media_info the library takes, and the chosen id is turned into a name so that tables
 * can hold plain text. Some records are also tried with a Sony description, which changes the
 * answer for transport streams. Pictures are checked against the image function, and the last test
 * carries profile ids on into the protocol info field.
 */
#include "support/test_support.h"

#include <string>

using upnpav_test::UpnpavTest;

namespace {

constexpr char kSony15[] = "av=\"5.0\"; cn=\"Sony Corporation\"; mn=\"X\"; mv=\"1.5\"";

// A record made from the fields a case names; the rest unknown.
struct Streams {
    // Zero stands for a value that is not known, so a case that leaves out a field also tests how
    // the choice copes without it.
    uint8_t container = 0, video = 0, audio = 0;
    uint16_t vprofile = 0, level = 0, aprofile = 0;
    uint32_t width = 0, height = 0;
    uint32_t fps_num = 0, fps_den = 1;
    uint32_t bitrate = 0;
    uint32_t sample_rate = 0;
    uint8_t channels = 0, bits = 0;
    uint16_t packet = 0;
    uint8_t stamped = 0, interlaced = 0;

    // Starts from a zeroed record, so a field added to Streams reaches the library as zero until
    // it is copied here too.
    upnpav_media_info info() const {
        upnpav_media_info m{};
        m.container = container;
        m.video_codec = video;
        m.audio_codec = audio;
        m.video_profile = vprofile;
        m.video_level = level;
        m.audio_profile = aprofile;
        m.width = width;
        m.height = height;
        m.frame_rate_num = fps_num;
        m.frame_rate_den = fps_den;
        m.bitrate = bitrate;
        m.sample_rate = sample_rate;
        m.channels = channels;
        m.bits_per_sample = bits;
        m.ts_packet_size = packet;
        m.ts_timestamps = stamped;
        m.interlaced = interlaced;
        return m;
    }
};

// No video codec is set, which makes the record audio only. A bitrate of 0 means unknown, not low:
// stereo AAC in MP4 is then expected as AAC_ISO, while 128000 earns the narrower AAC_ISO_320.
Streams audio(uint8_t container, uint8_t codec, uint32_t rate, uint8_t channels, uint32_t bitrate = 0) {
    Streams s;
    s.container = container;
    s.audio = codec;
    s.sample_rate = rate;
    s.channels = channels;
    s.bitrate = bitrate;
    return s;
}

// Fills in stereo at 48 kHz even for NOA, so only the codec says that there is no sound. The level
// stays unknown unless level() adds it, and the frame rate is a whole number unless ntsc()
// replaces it.
Streams video(uint8_t container, uint8_t vcodec, uint16_t vprofile, uint32_t w, uint32_t h, uint8_t acodec,
              uint32_t fps = 25, uint32_t bitrate = 0) {
    Streams s;
    s.container = container;
    s.video = vcodec;
    s.vprofile = vprofile;
    s.width = w;
    s.height = h;
    s.audio = acodec;
    s.fps_num = fps;
    s.bitrate = bitrate;
    s.channels = 2;
    s.sample_rate = 48000;
    return s;
}

// The two values pick the suffix of a transport stream profile. For MPEG-2 at 720x576, 188 gives
// MPEG_TS_SD_EU_ISO, 192 gives MPEG_TS_SD_EU, and 192 with stamped 1 gives MPEG_TS_SD_EU_T. A size
// left at 0 is expected as the ISO form. The record is taken by value, so calls can be nested.
Streams with(Streams s, uint16_t packet, uint8_t stamped) {
    s.packet = packet;
    s.stamped = stamped;
    return s;
}

struct Case {
    const char *what;
    Streams streams;
    const char *profile;  // "" for none
};

enum : uint8_t {
    MP4 = UPNPAV_CONTAINER_MP4, TS = UPNPAV_CONTAINER_MPEG_TS, PS = UPNPAV_CONTAINER_MPEG_PS,
    MKV = UPNPAV_CONTAINER_MATROSKA, MP3F = UPNPAV_CONTAINER_MP3, ADTS = UPNPAV_CONTAINER_ADTS,
    WAV = UPNPAV_CONTAINER_WAV, ASF = UPNPAV_CONTAINER_ASF, FLACF = UPNPAV_CONTAINER_FLAC,
    OGG = UPNPAV_CONTAINER_OGG, AVI = UPNPAV_CONTAINER_AVI,
};
enum : uint8_t {
    H264 = UPNPAV_VIDEO_H264, HEVC = UPNPAV_VIDEO_HEVC, MPEG2 = UPNPAV_VIDEO_MPEG2, MPEG4 = UPNPAV_VIDEO_MPEG4_PART2,
    VP9 = UPNPAV_VIDEO_VP9, VC1 = UPNPAV_VIDEO_VC1, MPEG1V = UPNPAV_VIDEO_MPEG1,
};
enum : uint8_t {
    NOA = UPNPAV_AUDIO_NONE, MP2 = UPNPAV_AUDIO_MP2, MP3 = UPNPAV_AUDIO_MP3, AAC = UPNPAV_AUDIO_AAC,
    AC3 = UPNPAV_AUDIO_AC3, PCM = UPNPAV_AUDIO_LPCM, WMA = UPNPAV_AUDIO_WMA, WMAPRO = UPNPAV_AUDIO_WMAPRO,
    FLAC = UPNPAV_AUDIO_FLAC, OPUS = UPNPAV_AUDIO_OPUS, VORBIS = UPNPAV_AUDIO_VORBIS,
};
// H.264 and MPEG-4 Part 2 profiles share the one vprofile field, so a value has meaning only
// together with the video codec.
constexpr uint16_t BL = UPNPAV_H264_BASELINE, MP = UPNPAV_H264_MAIN, HP = UPNPAV_H264_HIGH,
                   SP = UPNPAV_MPEG4_SIMPLE, ASP = UPNPAV_MPEG4_ADVANCED_SIMPLE;

Streams he_aac(uint32_t bitrate) {
    Streams s = audio(MP4, AAC, 48000, 2, bitrate);
    s.aprofile = UPNPAV_AAC_HE;
    return s;
}
Streams pcm(uint32_t rate, uint8_t channels, uint8_t bits) {
    Streams s = audio(WAV, PCM, rate, channels);
    s.bits = bits;
    return s;
}
// Separates two otherwise equal baseline 720p records at 12 Mb/s: with the level unknown the
// answer is AVC_MP4_BL_L31_HD_AAC, with 40, meaning level 4, it is AVC_MP4_MP_HD_720p_AAC.
Streams level(Streams s, uint16_t level) {
    s.level = level;
    return s;
}
// The rate still counts frames, so 25 frames are 50 fields. That moves a 1080 stream with AC3 from
// the AVC_TS_HP_HD_AC3 names to AVC_TS_HD_50_AC3.
Streams interlaced(Streams s) {
    s.interlaced = 1;
    return s;
}
// 30000/1001 is about 29.97 frames a second. For MPEG-2 at 1920x1080 the rate decides the region:
// 25 is expected as MPEG_TS_HD_EU, 29.97 as MPEG_TS_HD_NA.
Streams ntsc(Streams s) {
    s.fps_num = 30000;
    s.fps_den = 1001;
    return s;
}

// Several rows differ in one field and sit on either side of a limit. Stereo AAC in MP4 at 320000
// is still AAC_ISO_320, 320001 is AAC_ISO and 576001 has no profile, yet six channels at 640000
// are accepted as AAC_MULT5_ISO. Rows with an empty name matter as much as the others: they keep a
// known codec in the wrong container, or beside a sound codec the profile does not allow, from
// being given a name.
const Case kCases[] = {
    // Audio alone.
    {"mp3 44.1 kHz", audio(MP3F, MP3, 44100, 2, 320000), "MP3"},
    {"mp3 22.05 kHz is MPEG-2 layer 3", audio(MP3F, MP3, 22050, 2), "MP3X"},
    {"mp3 8 kHz", audio(MP3F, MP3, 8000, 1), ""},
    {"mp3 inside mp4 is not the MP3 profile", audio(MP4, MP3, 44100, 2), ""},
    {"aac 128 kb/s", audio(MP4, AAC, 44100, 2, 128000), "AAC_ISO_320"},
    {"aac at the 320 kb/s line", audio(MP4, AAC, 44100, 2, 320000), "AAC_ISO_320"},
    {"aac above 320 kb/s", audio(MP4, AAC, 48000, 2, 320001), "AAC_ISO"},
    {"aac of unknown rate", audio(MP4, AAC, 48000, 2), "AAC_ISO"},
    {"aac above 576 kb/s", audio(MP4, AAC, 48000, 2, 576001), ""},
    {"aac 5.1", audio(MP4, AAC, 48000, 6, 640000), "AAC_MULT5_ISO"},
    {"aac 96 kHz", audio(MP4, AAC, 96000, 2, 256000), ""},
    {"he-aac", he_aac(0), "HEAAC_L2_ISO"},
    {"he-aac 64 kb/s", he_aac(64000), "HEAAC_L2_ISO_320"},
    {"aac in adts", audio(ADTS, AAC, 44100, 2, 128000), "AAC_ADTS_320"},
    // PCM in WAV is not DLNA's LPCM (bare big-endian samples, audio/L16).
    {"pcm in wav 16 bits stereo", pcm(44100, 2, 16), ""},
    {"lpcm 24 bits", pcm(48000, 2, 24), ""},
    {"lpcm 5.1", pcm(48000, 6, 16), ""},
    {"wma 128 kb/s", audio(ASF, WMA, 44100, 2, 128000), "WMABASE"},
    {"wma 320 kb/s", audio(ASF, WMA, 44100, 2, 320000), "WMAFULL"},
    {"wma pro", audio(ASF, WMAPRO, 96000, 6, 768000), "WMAPRO"},
    {"flac", audio(FLACF, FLAC, 44100, 2), ""},
    {"opus in ogg", audio(OGG, OPUS, 48000, 2), ""},
    {"vorbis in ogg", audio(OGG, VORBIS, 44100, 2), ""},
    // H.264 in MP4.
    {"avc main 640x360", video(MP4, H264, MP, 640, 360, AAC), "AVC_MP4_MP_SD_AAC_MULT5"},
    {"avc main sd mp3", video(MP4, H264, MP, 720, 576, MP3), "AVC_MP4_MP_SD_MPEG1_L3"},
    {"avc main sd ac3", video(MP4, H264, MP, 720, 480, AC3), "AVC_MP4_MP_SD_AC3"},
    {"avc main 720p", video(MP4, H264, MP, 1280, 720, AAC), "AVC_MP4_MP_HD_720p_AAC"},
    {"avc main 1080", video(MP4, H264, MP, 1920, 1080, AAC), "AVC_MP4_MP_HD_1080i_AAC"},
    {"avc main 1080 with ac3", video(MP4, H264, MP, 1920, 1080, AC3), ""},
    {"avc high 1080", video(MP4, H264, HP, 1920, 1080, AAC, 25, 8000000), "AVC_MP4_HP_HD_AAC"},
    {"avc high above 25 Mb/s", video(MP4, H264, HP, 1920, 1080, AAC, 25, 25000001), ""},
    {"avc high 2160", video(MP4, H264, HP, 3840, 2160, AAC), ""},
    {"avc baseline cif 400 kb/s", video(MP4, H264, BL, 352, 288, AAC, 15, 400000), "AVC_MP4_BL_CIF15_AAC_520"},
    {"avc baseline cif 900 kb/s", video(MP4, H264, BL, 352, 288, AAC, 30, 900000), "AVC_MP4_BL_CIF30_AAC_940"},
    {"avc baseline 720p level 3.1", video(MP4, H264, BL, 1280, 720, AAC, 30, 12000000), "AVC_MP4_BL_L31_HD_AAC"},
    {"avc baseline 720p level 4 is main's", level(video(MP4, H264, BL, 1280, 720, AAC, 30, 12000000), 40),
     "AVC_MP4_MP_HD_720p_AAC"},
    {"avc without audio", video(MP4, H264, MP, 640, 360, NOA), ""},
    // MPEG-4 Part 2 in MP4.
    {"mpeg-4 simple cif", video(MP4, MPEG4, SP, 352, 288, AAC, 25, 300000), "MPEG4_P2_MP4_SP_AAC"},
    {"mpeg-4 simple vga", video(MP4, MPEG4, SP, 640, 480, AAC, 25, 1000000), "MPEG4_P2_MP4_SP_VGA_AAC"},
    {"mpeg-4 simple 720p", video(MP4, MPEG4, SP, 1280, 720, AAC, 25, 3000000), "MPEG4_P2_MP4_SP_L6_AAC"},
    {"mpeg-4 advanced simple", video(MP4, MPEG4, ASP, 720, 576, AAC, 25, 2000000), "MPEG4_P2_MP4_ASP_AAC"},
    {"mpeg-4 with mp3", video(MP4, MPEG4, ASP, 640, 480, MP3), ""},
    // MPEG-2 transport streams: region, size and packet form.
    {"mpeg-2 ts 576 188-byte", with(video(TS, MPEG2, 0, 720, 576, MP2), 188, 0), "MPEG_TS_SD_EU_ISO"},
    {"mpeg-2 ts 576 192-byte", with(video(TS, MPEG2, 0, 720, 576, MP2), 192, 0), "MPEG_TS_SD_EU"},
    {"mpeg-2 ts 576 time-stamped", with(video(TS, MPEG2, 0, 720, 576, AC3), 192, 1), "MPEG_TS_SD_EU_T"},
    {"mpeg-2 ts 480 at 29.97", with(ntsc(video(TS, MPEG2, 0, 720, 480, AC3)), 188, 0), "MPEG_TS_SD_NA_ISO"},
    {"mpeg-2 ts 1080 at 25", with(video(TS, MPEG2, 0, 1920, 1080, AC3), 192, 1), "MPEG_TS_HD_EU_T"},
    {"mpeg-2 ts 1080 at 29.97", with(ntsc(video(TS, MPEG2, 0, 1920, 1080, AC3)), 192, 0), "MPEG_TS_HD_NA"},
    {"mpeg-2 ts unknown packets", video(TS, MPEG2, 0, 720, 576, MP2), "MPEG_TS_SD_EU_ISO"},
    {"mpeg-2 ts with aac", with(video(TS, MPEG2, 0, 720, 576, AAC), 188, 0), ""},
    // H.264 transport streams.
    {"avc ts main sd aac", with(video(TS, H264, MP, 720, 576, AAC), 188, 0), "AVC_TS_MP_SD_AAC_MULT5_ISO"},
    {"avc ts main hd mp3", with(video(TS, H264, MP, 1280, 720, MP3, 30), 192, 1), "AVC_TS_MP_HD_MPEG1_L3_T"},
    {"avc ts high hd aac", with(video(TS, H264, HP, 1920, 1080, AAC), 188, 0), "AVC_TS_HP_HD_AAC_MULT5_ISO"},
    {"avc ts high hd ac3", with(video(TS, H264, HP, 1920, 1080, AC3, 24), 192, 0), "AVC_TS_HP_HD_AC3"},
    {"avc ts 1080i at 50 fields", with(interlaced(video(TS, H264, HP, 1920, 1080, AC3, 25)), 192, 1),
     "AVC_TS_HD_50_AC3_T"},
    {"avc ts 720p at 59.94", with(video(TS, H264, MP, 1280, 720, AC3, 60), 188, 0), "AVC_TS_HD_60_AC3_ISO"},
    {"avc ts with opus", with(video(TS, H264, MP, 720, 576, OPUS), 188, 0), ""},
    // Program streams.
    {"mpeg-2 ps 576", video(PS, MPEG2, 0, 720, 576, MP2), "MPEG_PS_PAL"},
    {"mpeg-2 ps 480", ntsc(video(PS, MPEG2, 0, 720, 480, AC3)), "MPEG_PS_NTSC"},
    {"mpeg-2 ps 1080", video(PS, MPEG2, 0, 1920, 1080, AC3), ""},
    {"mpeg-1 ps cif", video(PS, MPEG1V, 0, 352, 288, MP2), "MPEG1"},
    // WMV.
    {"wmv sd", video(ASF, VC1, 0, 640, 480, WMA, 30, 1000000), "WMVMED_BASE"},
    {"wmv hd pro", video(ASF, VC1, 0, 1280, 720, WMAPRO, 30, 8000000), "WMVHIGH_PRO"},
    // No profile.
    {"matroska hevc", video(MKV, HEVC, 1, 1920, 1080, AAC), ""},
    {"matroska avc", video(MKV, H264, HP, 1920, 1080, AAC), ""},
    {"hevc in mp4", video(MP4, HEVC, 1, 1920, 1080, AAC), ""},
    {"vp9 in mp4", video(MP4, VP9, 0, 1280, 720, OPUS), ""},
    {"avi", video(AVI, MPEG4, ASP, 640, 480, MP3), ""},
    {"not probed", Streams(), ""},
};

class MediaProfileTest : public UpnpavTest {};

TEST_F(MediaProfileTest, ContentDecidesTheProfile) {
    for (const Case &c : kCases) {
        upnpav_media_info m = c.streams.info();
        // No profile reads as an empty string, so rows with and without a profile go through the
        // same comparison.
        EXPECT_STREQ(libupnpav_dlna_profile_name(libupnpav_choose_dlna_profile(&m, nullptr)), c.profile) << c.what;
    }
    EXPECT_EQ(libupnpav_choose_dlna_profile(nullptr, nullptr), DLNA_PROFILE_NONE);
}

// The incompatible Sony clients get the ISO form of each transport stream
// profile, as the name rule gives them MPEG_TS_SD_EU_ISO; the rest stays.
TEST_F(MediaProfileTest, OldSonyClientsGetTheIsoForm) {
    const Case cases[] = {
        {"mpeg-2 192-byte", with(video(TS, MPEG2, 0, 720, 576, MP2), 192, 0), "MPEG_TS_SD_EU_ISO"},
        {"mpeg-2 time-stamped", with(ntsc(video(TS, MPEG2, 0, 1920, 1080, AC3)), 192, 1), "MPEG_TS_HD_NA_ISO"},
        {"avc time-stamped", with(video(TS, H264, HP, 1920, 1080, AC3), 192, 1), "AVC_TS_HP_HD_AC3_ISO"},
        {"mp4 unchanged", video(MP4, H264, MP, 640, 360, AAC), "AVC_MP4_MP_SD_AAC_MULT5"},
    };
    for (const Case &c : cases) {
        upnpav_media_info m = c.streams.info();
        EXPECT_STREQ(libupnpav_dlna_profile_name(libupnpav_choose_dlna_profile(&m, kSony15)), c.profile) << c.what;
        // Guards against a pass for the wrong reason: if the library gave the ISO form to
        // everybody, the check above would still hold. The MP4 row is left out because its name is
        // the same for both clients.
        if (c.streams.packet == 192) {
            EXPECT_STRNE(libupnpav_dlna_profile_name(libupnpav_choose_dlna_profile(&m, "cn=\"Sony\"; mv=\"2.0\"")),
                         c.profile)
                << c.what << ": a compatible client keeps the form of the packets";
        }
    }
}

// Pictures follow the 1.0 size rule.
TEST_F(MediaProfileTest, PicturesAsByTheImageRule) {
    // The sizes lie around DLNA limits: 48x48 is the JPEG icon size, 161 is one over the 160 of
    // JPEG_TN, 4097 is one over the 4096 of JPEG_LRG, and 0x0 stands for unknown.
    const struct {
        uint8_t container;
        uint32_t width, height;
    } pictures[] = {{UPNPAV_CONTAINER_JPEG, 48, 48},   {UPNPAV_CONTAINER_JPEG, 160, 161},
                    {UPNPAV_CONTAINER_JPEG, 4097, 10}, {UPNPAV_CONTAINER_PNG, 200, 100},
                    {UPNPAV_CONTAINER_PNG, 0, 0},      {UPNPAV_CONTAINER_GIF, 0, 0}};
    // Matched to pictures by index, so both arrays must grow together. The extension has to agree
    // with the container, because the image function is given the name and the profile choice only
    // the record.
    const char *names[] = {"/p.jpg", "/p.jpg", "/p.jpg", "/p.png", "/p.png", "/p.gif"};
    for (size_t i = 0; i < sizeof pictures / sizeof pictures[0]; ++i) {
        upnpav_media_info m{};
        m.container = pictures[i].container;
        m.width = pictures[i].width;
        m.height = pictures[i].height;
        uint32_t pn = 0, ci = 0, flags = 0;
        libupnpav_get_dlna_params_for_image(names[i], nullptr, 0, m.width, m.height, &pn, &ci, &flags);
        EXPECT_EQ(libupnpav_choose_dlna_profile(&m, nullptr), pn) << names[i] << " " << m.width << "x" << m.height;
    }
}

// Ids up to DLNA_PROFILE_GIF_LRG must read the same from both functions, while a later one such as
// DLNA_PROFILE_AAC_ISO_320 has a name in only one of them.
TEST_F(MediaProfileTest, NamesCoverTheWholeTable) {
    for (uint32_t id = 0; id <= DLNA_PROFILE_GIF_LRG; ++id)
        EXPECT_STREQ(libupnpav_dlna_profile_name(id), libupnpav_dlna_format_profile_id_to_string(id)) << id;
    EXPECT_STREQ(libupnpav_dlna_profile_name(DLNA_PROFILE_AAC_ISO_320), "AAC_ISO_320");
    // The ISO form of this transport stream profile lies two ids after its base name. Reordering
    // the ids would break code that adds this offset.
    EXPECT_STREQ(libupnpav_dlna_profile_name(DLNA_PROFILE_AVC_TS_MP_HD_AC3 + 2), "AVC_TS_MP_HD_AC3_ISO");
    EXPECT_STREQ(libupnpav_dlna_profile_name(DLNA_PROFILE_LAST), "AVC_TS_HD_60_AC3_ISO");
    EXPECT_STREQ(libupnpav_dlna_profile_name(DLNA_PROFILE_LAST + 1), "");
    EXPECT_STREQ(libupnpav_dlna_profile_name(4294967295u), "");
    // The 1.0 table is unchanged: it still stops at 22.
    EXPECT_STREQ(libupnpav_dlna_format_profile_id_to_string(DLNA_PROFILE_AAC_ISO_320), "");
}

// Copies the text before the block is released, so a failed expectation leaks nothing. A null
// result becomes a visible word, since building a std::string from null is undefined behaviour.
std::string media_field(const char *client, uint32_t profile, uint32_t ci, uint32_t flags) {
    char *out = nullptr;
    libupnpav_get_resource_string_for_media_params(client, profile, ci, flags, &out);
    std::string text = out != nullptr ? out : "(null)";
    slab_cbcontext_free(out, "test", __LINE__);
    return text;
}

TEST_F(MediaProfileTest, FourthFieldOfAnyProfile) {
    // The flags are 32 hex digits: the flag word 01700000, then 24 zeros. Passing 0 with a video
    // profile asks for this default.
    const std::string av = "DLNA.ORG_FLAGS=01700000000000000000000000000000";
    EXPECT_EQ(media_field(nullptr, DLNA_PROFILE_AVC_MP4_HP_HD_AAC, 0, 0),
              "DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" + av);
    // Content of no profile keeps everything but the name.
    EXPECT_EQ(media_field(nullptr, 0, 0, DLNA_FLAGS_AUDIO_VIDEO), "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" + av);
    EXPECT_EQ(media_field(kSony15, 0, 1, DLNA_FLAGS_AUDIO_VIDEO), "DLNA.ORG_OP=01;DLNA.ORG_CI=1;");
    // With neither a profile nor flags the whole field collapses to a star; flags alone, as above,
    // are enough to keep the other parts.
    EXPECT_EQ(media_field(nullptr, 0, 0, 0), "*");
    EXPECT_EQ(media_field(nullptr, DLNA_PROFILE_JPEG_TN, 1, 0),
              "DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=00f00000000000000000000000000000");
    EXPECT_EQ(media_field(kSony15, DLNA_PROFILE_MPEG_TS_SD_EU_ISO, 0, 0),
              "DLNA.ORG_PN=MPEG_TS_SD_EU_ISO;DLNA.ORG_OP=01;DLNA.ORG_CI=0;");
    // The longest name with the longest numbers still fits.
    EXPECT_EQ(media_field(nullptr, DLNA_PROFILE_AVC_TS_HP_HD_AAC_MULT5 + 2, 4294967295u, 0xFFFFFFFFu),
              "DLNA.ORG_PN=AVC_TS_HP_HD_AAC_MULT5_ISO;DLNA.ORG_OP=01;DLNA.ORG_CI=4294967295;"
              "DLNA.ORG_FLAGS=ffffffff000000000000000000000000");
}

}  // namespace
