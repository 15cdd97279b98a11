#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "video_probe.h"

namespace {

const std::string kVideo = std::string(UPNPAV_SAMPLES) + "/Videos/Test Card.mp4";

bool mapped(const char *name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

TEST(VideoProbeTest, ReadsAVideoAndRefusesWhatIsNot) {
    long seconds = -2;
    std::string title, why;
    ASSERT_TRUE(media::probe_video_file(kVideo, &seconds, &title, &why)) << why;
    EXPECT_GE(seconds, 0);
    EXPECT_EQ(title, "Test Card");
    EXPECT_FALSE(media::probe_video_file(std::string(UPNPAV_SAMPLES) + "/README.txt", &seconds, &title, &why));
    EXPECT_EQ(why, "not a readable video file");
    EXPECT_FALSE(media::probe_video_file("/nonexistent/v.mp4", &seconds, &title, &why));
}

// The point of the module: once released, libavformat is no longer mapped,
// and the next video brings it back with the same answer.
TEST(VideoProbeTest, ReleaseUnmapsTheLibrariesAndTheNextVideoLoadsThemAgain) {
    long first = -2, again = -2;
    std::string title, why;
    ASSERT_TRUE(media::probe_video_file(kVideo, &first, &title, &why)) << why;
    EXPECT_TRUE(mapped("libavformat"));

    media::release_video_probe();  // not allowed yet: a tool keeps it
    EXPECT_TRUE(mapped("libavformat"));

    media::allow_video_probe_unloading(true);
    media::release_video_probe();
    if (!sanitized()) {
        EXPECT_FALSE(mapped("upnpav_av_probe"));
        EXPECT_FALSE(mapped("libavformat"));
    }
    ASSERT_TRUE(media::probe_video_file(kVideo, &again, &title, &why)) << why;
    EXPECT_EQ(again, first);
    EXPECT_EQ(title, "Test Card");
    media::allow_video_probe_unloading(false);
}

// Each unload loses the libraries' constructors' few KB: a folder that keeps
// getting videos must not make that a steady leak.
TEST(VideoProbeTest, AfterEightUnloadsTheModuleStays) {
    long seconds = -2;
    std::string title, why;
    media::allow_video_probe_unloading(true);
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(media::probe_video_file(kVideo, &seconds, &title, &why)) << why;
        media::release_video_probe();
    }
    ASSERT_TRUE(media::probe_video_file(kVideo, &seconds, &title, &why)) << why;
    media::release_video_probe();
    EXPECT_TRUE(mapped("libavformat"));
    media::allow_video_probe_unloading(false);
}

}  // namespace
