#include "support/test_support.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

using upnpav_test::UpnpavTest;

// The platform's format tests never overlap, so which test wins where two
// would match cannot be seen with them alone.  These stand-ins forward to
// the platform unless a test makes them accept one more name.
namespace {

// The format tests to be overruled, by function name, and the one file name they shall accept.
struct ExtraAccept {
    std::vector<std::string> tests;
    std::string name;
};
ExtraAccept *g_extra = nullptr;

int format_test(const char *test, const char *filename) {
    if (g_extra != nullptr && filename != nullptr && g_extra->name == filename) {
        for (const std::string &t : g_extra->tests)
            if (t == test) return 1;
    }
    auto real = reinterpret_cast<int (*)(const char *)>(dlsym(RTLD_NEXT, test));
    return real(filename);
}

// Makes the named format tests accept `name` while it lives.
class AcceptAlso {
public:
    // Publishes the address of its own member, so the object must stay where it was built and must
    // not be copied.
    AcceptAlso(std::vector<std::string> tests, std::string name) : extra_{std::move(tests), std::move(name)} {
        g_extra = &extra_;
    }
    // Resets to null and not to an earlier value, so only one such object may live at a time.
    ~AcceptAlso() { g_extra = nullptr; }

private:
    ExtraAccept extra_;
};

}  // namespace

#define FORMAT_TEST(fn) \
    extern "C" int fn(const char *filename) { return format_test(#fn, filename); }
// These stand outside the unnamed namespace, where they would have internal linkage and the
// library's calls would not reach them.
FORMAT_TEST(libmediautils_is_mp3_file)
FORMAT_TEST(libmediautils_is_wma_file)
FORMAT_TEST(libmediautils_is_mpeg_file)
FORMAT_TEST(libmediautils_is_wmv_file)
FORMAT_TEST(libmediautils_is_avi_file)
FORMAT_TEST(libmediautils_is_ts_file)
FORMAT_TEST(libmediautils_is_mp4_file)
FORMAT_TEST(libmediautils_is_jpeg_file)
FORMAT_TEST(libmediautils_is_png_file)
FORMAT_TEST(libmediautils_is_gif_file)

namespace {

// The two strings differ only in mv, 1.7 against 2.0, so the version alone decides between them.
const char kOldSony[] = "av=\"5.0\"; cn=\"Sony Corporation\"; mn=\"Blu-ray Disc Player\"; mv=\"1.7\"";
const char kNewSony[] = "av=\"5.0\"; cn=\"Sony Corporation\"; mn=\"Blu-ray Disc Player\"; mv=\"2.0\"";

// Starts with a value that no case expects. Since 0 is a valid result for both profile and ci, an
// output the library failed to store would go unnoticed if these began at 0.
struct Params {
    uint32_t profile = 0xdeadbeef, ci = 0xdeadbeef, flags = 0xdeadbeef;
};

Params audio(const char *name, int convert = 0) {
    Params p;
    libupnpav_get_dlna_params_for_audio(name, "agent", convert, &p.profile, &p.ci, &p.flags);
    return p;
}
// client_info matters for transport streams; the default null stands for a client that told
// nothing about itself.
Params video(const char *name, const char *client_info = nullptr, int convert = 0) {
    Params p;
    libupnpav_get_dlna_params_for_video(name, "agent", client_info, convert, &p.profile, &p.ci,
                                        &p.flags);
    return p;
}
// The library takes convert before width and height, while this wrapper puts it last so that it
// can have a default.
Params image(const char *name, uint32_t w, uint32_t h, int convert = 0) {
    Params p;
    libupnpav_get_dlna_params_for_image(name, "agent", convert, w, h, &p.profile, &p.ci, &p.flags);
    return p;
}

using DlnaProfileTest = UpnpavTest;

TEST_F(DlnaProfileTest, NamesMatchThePublicEnumerators) {
// Pairs the enumerator's value with its own spelling, so the expected name cannot drift away from
// the constant.
#define PROFILE(e) {DLNA_PROFILE_##e, #e}
    // The rows must stay in numeric order without gaps, because the loop below derives each number
    // from the position.
    struct {
        uint32_t id;
        const char *name;
    } profiles[] = {
        PROFILE(MP3),          PROFILE(WMABASE),          PROFILE(AAC_ISO),
        PROFILE(AC3),          PROFILE(AMR_3GPP),         PROFILE(MPEG1),
        PROFILE(WMVMED_BASE),  PROFILE(AVI),              PROFILE(MPEG_TS_SD_EU),
        PROFILE(MPEG_TS_SD_EU_ISO), PROFILE(MPEG4_P2_MP4_SP_AAC), PROFILE(JPEG_SM_ICO),
        PROFILE(JPEG_LRG_ICO), PROFILE(JPEG_TN),          PROFILE(JPEG_SM),
        PROFILE(JPEG_MED),     PROFILE(JPEG_LRG),         PROFILE(PNG_SM_ICO),
        PROFILE(PNG_LRG_ICO),  PROFILE(PNG_TN),           PROFILE(PNG_LRG),
        PROFILE(GIF_LRG),
    };
#undef PROFILE
    for (uint32_t i = 0; i < sizeof(profiles) / sizeof(profiles[0]); ++i) {
        // MP3 in row 0 must be 1 and GIF_LRG in row 21 must be 22.
        EXPECT_EQ(profiles[i].id, i + 1);  // numbers are wire format
        EXPECT_STREQ(libupnpav_dlna_format_profile_id_to_string(profiles[i].id), profiles[i].name);
    }
    // 0 and 23 lie just outside the valid range of 1 to 22. An unknown number gives an empty
    // string, not a null pointer.
    for (uint32_t id : {0u, 23u, 1000u, 4294967295u})
        EXPECT_STREQ(libupnpav_dlna_format_profile_id_to_string(id), "") << id;
    // Written as literals, so that a changed definition of the flags is noticed here.
    EXPECT_EQ(libupnpav_get_dlna_resource_flags_for_audio_video(), 0x01700000u);
    EXPECT_EQ(DLNA_FLAGS_IMAGE, 0x00F00000u);
}

TEST_F(DlnaProfileTest, AudioProfiles) {
    // Upper and lower case count alike. "m4a" has no dot and "dir.aac/noext" has its dot in the
    // folder, so neither has an extension. An .mp4 gets no audio profile, though .mp4a does.
    struct Case {
        const char *name;
        uint32_t profile;
    } cases[] = {
        {"a.mp3", DLNA_PROFILE_MP3},       {"a.WMA", DLNA_PROFILE_WMABASE},
        {"a.M4A", DLNA_PROFILE_AAC_ISO},   {"a.Mp4a", DLNA_PROFILE_AAC_ISO},
        {"a.AAC", DLNA_PROFILE_AAC_ISO},   {"a.ac3", DLNA_PROFILE_AC3},
        {"a.Amr", DLNA_PROFILE_AMR_3GPP},  {"a.flac", 0},
        {"a.mp4", 0},                      {"m4a", 0},
        {"dir.aac/noext", 0},              {nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        Params p = audio(c.name);
        EXPECT_EQ(p.profile, c.profile);
        EXPECT_EQ(p.ci, 0u);
        EXPECT_EQ(p.flags, DLNA_FLAGS_AUDIO_VIDEO);  // stored also without profile
    }
    // Any nonzero convert, 5 or -1, is stored as exactly 1, and that holds for a name without a
    // profile too.
    EXPECT_EQ(audio("a.mp3", 5).ci, 1u);
    EXPECT_EQ(audio("a.txt", -1).ci, 1u);
}

TEST_F(DlnaProfileTest, VideoProfilesAndTheTransportStreamChoice) {
    // Only a transport stream depends on the client. The old Sony changes nothing for .mpg and
    // .mp4, and neither a newer Sony nor another maker with a low version gets the ISO profile.
    struct Case {
        const char *name, *client_info;
        uint32_t profile;
    } cases[] = {
        {"v.mpg", kOldSony, DLNA_PROFILE_MPEG1},
        {"v.WMV", nullptr, DLNA_PROFILE_WMVMED_BASE},
        {"v.avi", nullptr, DLNA_PROFILE_AVI},
        {"v.ts", nullptr, DLNA_PROFILE_MPEG_TS_SD_EU},
        {"v.m2ts", kNewSony, DLNA_PROFILE_MPEG_TS_SD_EU},
        {"v.ts", "cn=\"Other\"; mv=\"1.0\"", DLNA_PROFILE_MPEG_TS_SD_EU},
        {"v.ts", kOldSony, DLNA_PROFILE_MPEG_TS_SD_EU_ISO},
        {"v.mp4", kOldSony, DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC},
        {"v.mkv", nullptr, 0},
        {"a.mp3", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.client_info ? c.client_info : "(null)"));
        Params p = video(c.name, c.client_info);
        EXPECT_EQ(p.profile, c.profile);
        EXPECT_EQ(p.ci, 0u);
        EXPECT_EQ(p.flags, DLNA_FLAGS_AUDIO_VIDEO);
    }
    EXPECT_EQ(video("v.ts", nullptr, 1).ci, 1u);
}

TEST_F(DlnaProfileTest, ImageSizeClassesAtEveryBoundary) {
    // Icons need an exact match: 48x48 is JPEG_SM_ICO, but 47x48 is already JPEG_TN. The other
    // classes are upper limits for both sides, so one side too long moves the photo up: 160x161 is
    // JPEG_SM and 641x480 JPEG_MED. Above 4096 there is no profile. Only 0x0 counts as unknown,
    // since 1x0 still gets JPEG_TN. GIF ignores the size altogether.
    struct Case {
        const char *name;
        uint32_t w, h, profile;
    } cases[] = {
        {"p.jpg", 0, 0, 0},
        {"p.jpg", 48, 48, DLNA_PROFILE_JPEG_SM_ICO},
        {"p.jpg", 47, 48, DLNA_PROFILE_JPEG_TN},
        {"p.jpg", 48, 49, DLNA_PROFILE_JPEG_TN},
        {"p.jpg", 120, 120, DLNA_PROFILE_JPEG_LRG_ICO},
        {"p.jpg", 120, 119, DLNA_PROFILE_JPEG_TN},
        {"p.jpg", 1, 0, DLNA_PROFILE_JPEG_TN},
        {"p.jpg", 160, 160, DLNA_PROFILE_JPEG_TN},
        {"p.jpg", 160, 161, DLNA_PROFILE_JPEG_SM},
        {"p.jpg", 161, 160, DLNA_PROFILE_JPEG_SM},
        {"p.jpg", 0, 300, DLNA_PROFILE_JPEG_SM},
        {"p.jpg", 640, 480, DLNA_PROFILE_JPEG_SM},
        {"p.jpg", 641, 480, DLNA_PROFILE_JPEG_MED},
        {"p.jpg", 640, 481, DLNA_PROFILE_JPEG_MED},
        {"p.jpg", 1024, 768, DLNA_PROFILE_JPEG_MED},
        {"p.jpg", 1024, 769, DLNA_PROFILE_JPEG_LRG},
        {"p.jpg", 1025, 10, DLNA_PROFILE_JPEG_LRG},
        {"p.jpg", 4096, 4096, DLNA_PROFILE_JPEG_LRG},
        {"p.jpg", 4097, 10, 0},
        {"p.jpg", 10, 4097, 0},
        {"p.png", 0, 0, 0},
        {"p.png", 48, 48, DLNA_PROFILE_PNG_SM_ICO},
        {"p.png", 120, 120, DLNA_PROFILE_PNG_LRG_ICO},
        {"p.png", 160, 160, DLNA_PROFILE_PNG_TN},
        {"p.png", 161, 160, DLNA_PROFILE_PNG_LRG},  // no small or medium PNG
        {"p.png", 200, 100, DLNA_PROFILE_PNG_LRG},
        {"p.png", 4096, 4096, DLNA_PROFILE_PNG_LRG},
        {"p.png", 4096, 4097, 0},
        {"p.gif", 0, 0, DLNA_PROFILE_GIF_LRG},
        {"p.gif", 48, 48, DLNA_PROFILE_GIF_LRG},
        {"p.gif", 99999, 99999, DLNA_PROFILE_GIF_LRG},
        {"p.bmp", 48, 48, 0},
        {"a.mp3", 48, 48, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        Params p = image(c.name, c.w, c.h);
        EXPECT_EQ(p.profile, c.profile);
        EXPECT_EQ(p.ci, 0u);
        // The image flags are stored even in the rows without a profile, so flags alone do not
        // tell that one was found.
        EXPECT_EQ(p.flags, DLNA_FLAGS_IMAGE);
    }
    EXPECT_EQ(image("p.jpg", 0, 0, 5).ci, 1u);
}

TEST_F(DlnaProfileTest, ByNameAlone) {
    // With neither size nor client to go by, each kind has a fixed answer: JPEG_MED for a JPEG,
    // PNG_LRG for a PNG and the non-ISO profile for a transport stream.
    struct Case {
        const char *name;
        uint32_t profile;
    } cases[] = {
        {"a.mp3", DLNA_PROFILE_MP3},
        {"a.wma", DLNA_PROFILE_WMABASE},
        {"a.Mp4a", DLNA_PROFILE_AAC_ISO},
        {"a.AMR", DLNA_PROFILE_AMR_3GPP},
        {"v.mpeg", DLNA_PROFILE_MPEG1},
        {"v.asf", DLNA_PROFILE_WMVMED_BASE},
        {"v.avi", DLNA_PROFILE_AVI},
        {"v.ts", DLNA_PROFILE_MPEG_TS_SD_EU},
        {"v.m4v", DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC},
        {"p.jpeg", DLNA_PROFILE_JPEG_MED},
        {"p.PNG", DLNA_PROFILE_PNG_LRG},
        {"p.gif", DLNA_PROFILE_GIF_LRG},
        {"p.bmp", 0},
        {"noext", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(libupnpav_get_dlna_formatid(c.name), c.profile) << (c.name ? c.name : "(null)");
}

TEST_F(DlnaProfileTest, FirstMatchingTestDecides) {
    // Selects the library function a row goes through, as each one asks the format tests in its
    // own sequence.
    enum Fn { AUDIO, VIDEO, BY_NAME, IMAGE };
    // In most rows the name already matches by its extension and one further test is made to
    // accept it, so two answers compete. "x.mp3" stays MP3 although the WMA test accepts it too,
    // so MP3 is asked first. "x.m4a" turns into WMABASE, so for audio the WMA test comes before
    // the look at the extension.
    struct Case {
        std::vector<std::string> accepting;
        const char *name;
        Fn fn;
        uint32_t profile;
    } cases[] = {
        {{"libmediautils_is_wma_file"}, "x.mp3", AUDIO, DLNA_PROFILE_MP3},
        {{"libmediautils_is_wma_file"}, "x.m4a", AUDIO, DLNA_PROFILE_WMABASE},
        {{"libmediautils_is_mp3_file"}, "x.aac", AUDIO, DLNA_PROFILE_MP3},
        {{"libmediautils_is_mp4_file"}, "x.m4a", BY_NAME, DLNA_PROFILE_AAC_ISO},
        {{"libmediautils_is_mpeg_file"}, "x.wma", BY_NAME, DLNA_PROFILE_WMABASE},
        {{"libmediautils_is_wmv_file"}, "x.mpg", VIDEO, DLNA_PROFILE_MPEG1},
        {{"libmediautils_is_avi_file"}, "x.wmv", VIDEO, DLNA_PROFILE_WMVMED_BASE},
        {{"libmediautils_is_ts_file"}, "x.avi", VIDEO, DLNA_PROFILE_AVI},
        {{"libmediautils_is_mp4_file"}, "x.ts", VIDEO, DLNA_PROFILE_MPEG_TS_SD_EU},
        {{"libmediautils_is_jpeg_file"}, "x.mp4", BY_NAME, DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC},
        {{"libmediautils_is_png_file"}, "x.jpg", BY_NAME, DLNA_PROFILE_JPEG_MED},
        {{"libmediautils_is_gif_file"}, "x.png", BY_NAME, DLNA_PROFILE_PNG_LRG},
        {{"libmediautils_is_png_file"}, "x.jpg", IMAGE, DLNA_PROFILE_JPEG_SM},
        {{"libmediautils_is_gif_file"}, "x.png", IMAGE, DLNA_PROFILE_PNG_LRG},
        // A name no extension step sees still reaches the video tests.
        {{"libmediautils_is_avi_file"}, "noext", BY_NAME, DLNA_PROFILE_AVI},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.accepting[0] + " " + c.name);
        // Must be in place before the call below; it ends with each turn of the loop, so no row
        // affects the next.
        AcceptAlso extra(c.accepting, c.name);
        uint32_t got = 0;
        switch (c.fn) {
        case AUDIO: got = audio(c.name).profile; break;
        case VIDEO: got = video(c.name).profile; break;
        case BY_NAME: got = libupnpav_get_dlna_formatid(c.name); break;
        // 600x400 falls into JPEG_SM, which differs from the JPEG_MED given by name alone, so the
        // expected value also shows that the size was used.
        case IMAGE: got = image(c.name, 600, 400).profile; break;
        }
        EXPECT_EQ(got, c.profile);
    }
}

}  // namespace
