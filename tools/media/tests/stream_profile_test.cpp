// Real files, made with ffmpeg once into the build's fixture folder: what
// the probes read from their streams against ffprobe's own reading, and the
// DLNA profile the library chooses from that against the DLNA tables.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <libupnpav.h>

#include "media_probe.h"
#include "stream_fixtures.h"

namespace {

using fixtures::Fixture;
using fixtures::ffprobe;
using fixtures::missing_hevc_encoder;
using fixtures::number;
const std::string &kFixtures = fixtures::kFolder;

class StreamProfileTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ready_ = fixtures::make_all(); }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "ffmpeg and ffprobe make and read the fixtures";
    }
    static bool ready_;
};
bool StreamProfileTest::ready_ = false;

TEST_F(StreamProfileTest, EachFileGetsItsProfileAndReadsAsFfprobeReadsIt) {
    for (const Fixture &f : fixtures::kTable) {
        SCOPED_TRACE(f.file);
        std::string path = kFixtures + "/" + f.file;
        if (missing_hevc_encoder(path)) {
            std::printf("ffmpeg has no HEVC encoder (libx265): %s is not checked\n", f.file);
            continue;
        }
        ASSERT_EQ(::access(path.c_str(), R_OK), 0) << "fixture missing (ffmpeg could not make it)";
        media::MediaInfo info;
        std::string why;
        ASSERT_TRUE(media::probe_media(f.kind, path, &info, &why, true)) << why;
        const upnpav_media_info s = info.stream;
        EXPECT_STREQ(libupnpav_dlna_profile_name(libupnpav_choose_dlna_profile(&s, nullptr)), f.profile);

        std::map<std::string, std::string> probe = ffprobe(path);
        // The file's bytes over its duration, which TagLib and ffprobe each
        // measure in their own way: the same within 1 %.
        double rate = static_cast<double>(number(probe, "format.bit_rate"));
        EXPECT_NEAR(static_cast<double>(s.bitrate), rate, rate / 100);
        if (f.kind == media::Kind::Video) {
            EXPECT_EQ(s.width, number(probe, "video.width"));
            EXPECT_EQ(s.height, number(probe, "video.height"));
            EXPECT_EQ(s.interlaced != 0, probe["video.field_order"] == "tt" || probe["video.field_order"] == "bb" ||
                                             probe["video.field_order"] == "tb" ||
                                             probe["video.field_order"] == "bt");
        } else {
            EXPECT_EQ(s.video_codec, UPNPAV_VIDEO_NONE);
        }
        EXPECT_EQ(s.sample_rate, number(probe, "audio.sample_rate"));
        EXPECT_EQ(s.channels, number(probe, "audio.channels"));
        unsigned long bits = number(probe, "audio.bits_per_raw_sample");
        if (bits == 0 && s.audio_codec == UPNPAV_AUDIO_LPCM) bits = number(probe, "audio.bits_per_sample");
        EXPECT_EQ(s.bits_per_sample, bits);
    }
}

// Without the streams read, audio files get their record from TagLib: the
// same profiles for these files, the sample rate as ffprobe reads it.
TEST_F(StreamProfileTest, AudioRecordFromTagLib) {
    for (const Fixture &f : fixtures::kTable) {
        if (f.kind != media::Kind::Audio) continue;
        SCOPED_TRACE(f.file);
        std::string path = kFixtures + "/" + f.file;
        media::MediaInfo info;
        std::string why;
        ASSERT_TRUE(media::probe_media(f.kind, path, &info, &why, false)) << why;
        const upnpav_media_info s = info.stream;
        EXPECT_STREQ(libupnpav_dlna_profile_name(libupnpav_choose_dlna_profile(&s, nullptr)), f.profile);
        EXPECT_EQ(s.sample_rate, number(ffprobe(path), "audio.sample_rate"));
        EXPECT_NE(s.bitrate, 0u);
    }
}

// What a client is sent for the same files: the res attributes are the
// record's, and content of no profile goes without DLNA.ORG_PN.
TEST_F(StreamProfileTest, ResCarriesTheStreamsAttributes) {
    const std::string path = kFixtures + "/hevc.mkv";
    if (missing_hevc_encoder(path)) GTEST_SKIP() << "ffmpeg has no HEVC encoder (libx265)";
    media::MediaInfo info;
    std::string why;
    ASSERT_TRUE(media::probe_media(media::Kind::Video, path, &info, &why, true)) << why;
    auto *item = static_cast<upnp_video_item *>(slab_dcalloc(1, sizeof(upnp_video_item), "test", __LINE__));
    ASSERT_NE(item, nullptr);
    item->id = slab_dstrdup("v", "test", __LINE__);
    item->parent_id = slab_dstrdup("0", "test", __LINE__);
    item->path = slab_dstrdup(path.c_str(), "test", __LINE__);
    upnpav_filter_values *all = upnpav_read_filter_values("*");
    char *element = libupnpav_xml_create_video_item_tag_with_info(item, &info.stream, "127.0.0.1", "80", all, nullptr,
                                                                  nullptr, 0, nullptr);
    ASSERT_NE(element, nullptr);
    std::string text = element;
    slab_cbcontext_free(element, "test", __LINE__);
    upnpav_filter_values_free(all);
    libupnpav_free_upnp_video_item(item);

    std::map<std::string, std::string> probe = ffprobe(path);
    EXPECT_EQ(text.find("DLNA.ORG_PN="), std::string::npos) << text;
    EXPECT_NE(text.find(":DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS="), std::string::npos) << text;
    EXPECT_NE(text.find("bitrate=&quot;" + std::to_string(number(probe, "format.bit_rate") / 8) + "&quot;"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("resolution=&quot;1280x720&quot;"), std::string::npos) << text;
    EXPECT_NE(text.find("sampleFrequency=&quot;48000&quot; nrAudioChannels=&quot;1&quot;"), std::string::npos)
        << text;
}

}  // namespace
