/*
 * Runs the video probe inside the test process and through its separate worker process, and checks
 * that both give the same answers. The mode is a process-wide switch, so a test that turns the
 * worker on turns it off again at its end, which also ends the worker. The worker's results are
 * collected first, then compared with those of the module called here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <libupnpav.h>

#include "video_probe.h"

namespace {

const std::string kVideo = std::string(UPNPAV_SAMPLES) + "/Videos/Test Card.mp4";

// Searches this process's own memory map for a substring, so "libavformat" matches whatever suffix
// the library file carries; a map that cannot be opened counts as not mapped.
bool mapped(const char *name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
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

// In the worker the answers are those of the module loaded here, and this
// process maps none of libavformat.
TEST(VideoProbeTest, TheWorkerAnswersAsTheModuleDoesAndKeepsLibavOut) {
    // An earlier test may have loaded the module into this process already, and then finding the
    // library mapped later would say nothing about the worker.
    bool mapped_before = mapped("libavformat");
    media::run_video_probe_in_worker(true);
    long seconds = -2;
    std::string title, why;
    upnpav_media_info streams{};
    ASSERT_TRUE(media::probe_video_file(kVideo, &seconds, &title, &streams, &why)) << why;
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(media::video_thumbnail(kVideo, 160, &rgb, &w, &h, &why)) << why;
    EXPECT_FALSE(media::probe_video_file(std::string(UPNPAV_SAMPLES) + "/README.txt", &seconds, &title, &why));
    EXPECT_EQ(why, "not a readable video file");
    if (!mapped_before) {
        EXPECT_FALSE(mapped("libavformat"));
    }
    media::release_video_probe();
    media::run_video_probe_in_worker(false);

    // From here the module is loaded into this process, so the mapping check has to come before.
    long here = -2;
    std::string here_title;
    upnpav_media_info here_streams{};
    ASSERT_TRUE(media::probe_video_file(kVideo, &here, &here_title, &here_streams, &why)) << why;
    EXPECT_EQ(seconds, here);
    EXPECT_EQ(title, "Test Card");
    EXPECT_EQ(title, here_title);
    EXPECT_EQ(std::memcmp(&streams, &here_streams, sizeof streams), 0);
    EXPECT_NE(streams.video_codec, UPNPAV_VIDEO_NONE);
    std::vector<unsigned char> here_rgb;
    int hw = 0, hh = 0;
    ASSERT_TRUE(media::video_thumbnail(kVideo, 160, &here_rgb, &hw, &hh, &why)) << why;
    EXPECT_EQ(w, hw);
    EXPECT_EQ(h, hh);
    EXPECT_EQ(rgb, here_rgb);
}

// A file that kills the worker fails alone: the next call gets a new worker.
// (The stand-in dies only on a new worker's first request: it becomes the
// real worker once it passes one on.)
TEST(VideoProbeTest, AWorkerThatDiesCostsThatFileOnly) {
    // Set before the first worker starts, because the variable is read when one is spawned.
    ASSERT_EQ(setenv("UPNPAV_AV_PROBE_WORKER", UPNPAV_CRASHING_AV_WORKER, 1), 0);
    media::run_video_probe_in_worker(true);
    long seconds = -2;
    std::string title, why;
    ASSERT_TRUE(media::probe_video_file(kVideo, &seconds, &title, &why)) << why;
    for (int i = 0; i < 3; ++i) {
        // Ends the worker that has already passed a request on, so the hostile path is the first
        // request of a new one.
        media::release_video_probe();
        EXPECT_FALSE(media::probe_video_file("/media/hostile.mkv", &seconds, &title, &why));
        EXPECT_EQ(why, "the video probe worker stopped on this file");
        std::vector<unsigned char> rgb;
        int w = 0, h = 0;
        // The failed probe left no worker behind, so this call starts another, which also dies on
        // its first request.
        EXPECT_FALSE(media::video_thumbnail("/media/hostile.mkv", 160, &rgb, &w, &h, &why));
        EXPECT_EQ(why, "the video probe worker stopped on this file");
        // Reset so that the last round's answers cannot satisfy the checks.
        seconds = -2;
        title.clear();
        ASSERT_TRUE(media::probe_video_file(kVideo, &seconds, &title, &why)) << why;
        EXPECT_GE(seconds, 0);
        EXPECT_EQ(title, "Test Card");
        ASSERT_TRUE(media::video_thumbnail(kVideo, 64, &rgb, &w, &h, &why)) << why;
        EXPECT_EQ(rgb.size(), static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    }
    media::run_video_probe_in_worker(false);
    unsetenv("UPNPAV_AV_PROBE_WORKER");
}

}  // namespace
