// Audio files read in the probe worker answer as TagLib does in this
// process, and what the worker sends back is not taken on trust.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_tags.h"
#include "media_probe.h"
#include "stream_fixtures.h"
#include "video_probe.h"

namespace {

const std::string kMusic = std::string(UPNPAV_SAMPLES) + "/Music/";

std::vector<std::string> audio_files() {
    std::vector<std::string> out = {kMusic + "Rain.flac", kMusic + "Quiet Piano/01 Morning.mp3",
                                    kMusic + "Quiet Piano/02 Evening.mp3", kMusic + "Bells.m4a",
                                    kMusic + "Café Crème & Brûlée.mp3"};
    // The fixtures made with ffmpeg, where it could (MP4 has its streams read
    // again, WAV and FLAC their bits).
    if (fixtures::make_all())
        for (const fixtures::Fixture &f : fixtures::kTable)
            if (f.kind == media::Kind::Audio) out.push_back(fixtures::kFolder + "/" + f.file);
    return out;
}

void expect_same(const media::MediaInfo &a, const media::MediaInfo &b) {
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.artist, b.artist);
    EXPECT_EQ(a.album, b.album);
    EXPECT_EQ(a.album_artist, b.album_artist);
    EXPECT_EQ(a.genre, b.genre);
    EXPECT_EQ(a.composer, b.composer);
    EXPECT_EQ(a.publisher, b.publisher);
    EXPECT_EQ(a.comment, b.comment);
    EXPECT_EQ(a.date, b.date);
    EXPECT_EQ(a.track, b.track);
    EXPECT_EQ(a.duration_seconds, b.duration_seconds);
    EXPECT_EQ(a.album_art_kind, b.album_art_kind);
    EXPECT_EQ(std::memcmp(&a.stream, &b.stream, sizeof a.stream), 0);
}

class AudioProbeTest : public testing::Test {
protected:
    void TearDown() override {
        media::read_audio_with(nullptr);
        media::release_video_probe();
        unsetenv("UPNPAV_AV_PROBE_WORKER");
    }
};

// One at a time and together, with and without the streams read again, the
// worker's records and pictures are those read here; refusals too.
TEST_F(AudioProbeTest, TheWorkerReadsAsTagLibHere) {
    std::vector<std::string> files = audio_files();
    files.push_back(std::string(UPNPAV_SAMPLES) + "/README.txt");
    files.push_back("/nonexistent/a.mp3");
    bool some_art = false;
    for (bool streams : {false, true}) {
        SCOPED_TRACE(streams);
        std::vector<media::ProbeJob> here, one, together;
        media::read_audio_tags_here();
        for (const std::string &f : files) {
            here.push_back({media::Kind::Audio, f, {}, {}, false});
            here.back().ok = media::probe_media(media::Kind::Audio, f, &here.back().info, &here.back().why, streams);
        }
        media::read_audio_with(nullptr);
        std::vector<media::ProbeJob *> jobs;
        for (const std::string &f : files) {
            one.push_back({media::Kind::Audio, f, {}, {}, false});
            one.back().ok = media::probe_media(media::Kind::Audio, f, &one.back().info, &one.back().why, streams);
            together.push_back({media::Kind::Audio, f, {}, {}, false});
        }
        for (media::ProbeJob &j : together) jobs.push_back(&j);
        media::probe_media_files(jobs, streams);
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            for (const media::ProbeJob *w : {&one[i], &together[i]}) {
                EXPECT_EQ(w->ok, here[i].ok) << w->why;
                EXPECT_EQ(w->why, here[i].why);
                expect_same(w->info, here[i].info);
            }
            some_art = some_art || here[i].info.album_art_kind != 0;
        }
        EXPECT_TRUE(here[0].ok) << here[0].why;
        EXPECT_FALSE(here[files.size() - 1].ok);
    }
    ASSERT_TRUE(some_art) << "no sample embeds a picture";
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        std::string mime_here, bytes_here, mime, bytes;
        media::read_audio_tags_here();
        bool ok_here = media::embedded_picture_data(f, &mime_here, &bytes_here);
        media::read_audio_with(nullptr);
        EXPECT_EQ(media::embedded_picture_data(f, &mime, &bytes), ok_here);
        EXPECT_EQ(mime, mime_here);
        EXPECT_EQ(bytes, bytes_here);
    }
}

// A file that kills the worker fails alone, one asked for alone or among
// others, and so does a reply that claims more than the bounds (its worker
// is killed, not waited for).  The stand-in dies, or lies, only on a new
// worker's first request; it becomes the real worker otherwise.
TEST_F(AudioProbeTest, AWorkerThatDiesOrLiesCostsThatFileOnly) {
    const std::string good = kMusic + "Quiet Piano/01 Morning.mp3";
    media::MediaInfo want;
    std::string why;
    ASSERT_TRUE(media::probe_audio_in_worker(good, true, &want, &why)) << why;
    media::release_video_probe();
    ASSERT_EQ(setenv("UPNPAV_AV_PROBE_WORKER", UPNPAV_CRASHING_AV_WORKER, 1), 0);
    for (const char *bad : {"/media/hostile.mp3", "/media/liar.mp3"}) {
        SCOPED_TRACE(bad);
        media::MediaInfo info;
        EXPECT_FALSE(media::probe_audio_in_worker(bad, true, &info, &why));
        EXPECT_EQ(why, "the video probe worker stopped on this file");
        std::string mime, bytes;
        EXPECT_FALSE(media::embedded_picture_data(bad, &mime, &bytes));
        media::release_video_probe();

        std::vector<media::ProbeJob> list = {{media::Kind::Audio, bad, {}, {}, false},
                                             {media::Kind::Audio, good, {}, {}, false},
                                             {media::Kind::Audio, bad, {}, {}, false},
                                             {media::Kind::Audio, good, {}, {}, false}};
        std::vector<media::ProbeJob *> jobs;
        for (media::ProbeJob &j : list) jobs.push_back(&j);
        media::probe_media_files(jobs, true);
        EXPECT_FALSE(list[0].ok);
        EXPECT_EQ(list[0].why, "the video probe worker stopped on this file");
        // The real worker took over: the same name is only a missing file.
        EXPECT_FALSE(list[2].ok);
        EXPECT_EQ(list[2].why, "not a readable audio file");
        for (size_t i : {1, 3}) {
            ASSERT_TRUE(list[i].ok) << list[i].why;
            expect_same(list[i].info, want);
        }
        media::release_video_probe();
    }
}

}  // namespace
