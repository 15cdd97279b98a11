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

namespace {

const std::string kFixtures = UPNPAV_STREAM_FIXTURES;

struct Fixture {
    const char *file;
    media::Kind kind;
    const char *ffmpeg;   // the arguments between the inputs and the file
    const char *profile;  // "" for none
};

// One second of a test picture and a tone: small, but real streams.
constexpr char kPicture[] = "-f lavfi -i testsrc=size=%s:rate=%s";
constexpr char kTone[] = "-f lavfi -i sine=frequency=440:sample_rate=48000";

const Fixture kFixturesTable[] = {
    {"avc_640x360.mp4", media::Kind::Video, "V640x360:25 A -c:v libx264 -profile:v main -c:a aac -b:a 128k",
     "AVC_MP4_MP_SD_AAC_MULT5"},
    {"avc_1920x1080.mp4", media::Kind::Video, "V1920x1080:25 A -c:v libx264 -profile:v high -c:a aac -b:a 128k",
     "AVC_MP4_HP_HD_AAC"},
    {"mpeg4_p2.mp4", media::Kind::Video, "V640x480:25 A -c:v mpeg4 -b:v 1M -c:a aac -b:a 128k",
     "MPEG4_P2_MP4_SP_VGA_AAC"},
    {"mpeg2.ts", media::Kind::Video, "V720x576:25 A -c:v mpeg2video -b:v 4M -c:a mp2", "MPEG_TS_SD_EU_ISO"},
    {"mpeg2_m2ts.m2ts", media::Kind::Video, "V720x576:25 A -c:v mpeg2video -b:v 4M -c:a mp2 -mpegts_m2ts_mode 1",
     "MPEG_TS_SD_EU_T"},
    {"h264.ts", media::Kind::Video, "V1280x720:30 A -c:v libx264 -profile:v main -c:a aac -f mpegts",
     "AVC_TS_MP_HD_AAC_MULT5_ISO"},
    {"mpeg2_ps.mpg", media::Kind::Video, "V720x480:30000/1001 A -c:v mpeg2video -b:v 4M -c:a mp2 -f vob",
     "MPEG_PS_NTSC"},
    {"hevc.mkv", media::Kind::Video, "V1280x720:25 A -c:v libx265 -x265-params log-level=error -c:a libopus", ""},
    {"tone.mp3", media::Kind::Audio, "A -ar 44100 -c:a libmp3lame -b:a 192k", "MP3"},
    {"tone.m4a", media::Kind::Audio, "A -ar 44100 -c:a aac -b:a 128k", "AAC_ISO_320"},
    {"tone.flac", media::Kind::Audio, "A -ar 44100 -c:a flac", ""},
    {"tone.wav", media::Kind::Audio, "A -ar 44100 -ac 2 -c:a pcm_s16le", "LPCM"},
};

int run(const std::string &command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool have(const char *program) { return run(std::string("command -v ") + program + " >/dev/null 2>&1") == 0; }

// Not every ffmpeg build has an HEVC encoder: without one the Matroska
// fixture is left out, and the test says so.
bool missing_hevc_encoder(const std::string &path) {
    static const bool missing = run("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx265") != 0;
    return missing && path.find("hevc") != std::string::npos && ::access(path.c_str(), R_OK) != 0;
}

// The ffmpeg command of a fixture: "V{size}:{rate}" and "A" stand for the
// two inputs.
std::string ffmpeg_command(const Fixture &f, const std::string &path) {
    std::string args = f.ffmpeg, inputs, rest;
    size_t at = 0;
    while (at < args.size()) {
        size_t end = args.find(' ', at);
        if (end == std::string::npos) end = args.size();
        std::string word = args.substr(at, end - at);
        at = end + 1;
        if (word[0] == 'V' && word.find('x') != std::string::npos) {
            size_t colon = word.find(':');
            char input[128];
            std::snprintf(input, sizeof input, kPicture, word.substr(1, colon - 1).c_str(),
                          word.substr(colon + 1).c_str());
            inputs += std::string(input) + " ";
        } else if (word == "A") {
            inputs += std::string(kTone) + " ";
        } else {
            rest += word + " ";
        }
    }
    // Made under another name in the same folder, so that a broken run
    // leaves no fixture behind; the extension still names the format.
    std::string part = kFixtures + "/.part-" + f.file;
    if (f.kind == media::Kind::Video) rest = "-pix_fmt yuv420p " + rest;
    return "ffmpeg -nostdin -hide_banner -loglevel error -y " + inputs + "-t 1 " + rest + "'" + part + "' && mv '" +
           part + "' '" + path + "'";
}

// ffprobe's values of the first video and the first audio stream, and the
// file's bitrate, as "video.width", "audio.sample_rate", "format.bit_rate".
std::map<std::string, std::string> ffprobe(const std::string &path) {
    std::string text = output("ffprobe -v error -show_entries "
                              "format=bit_rate:stream=codec_type,width,height,sample_rate,channels,"
                              "bits_per_raw_sample,bits_per_sample,field_order -of flat '" +
                              path + "'");
    std::map<std::string, std::string> values, kind_of;
    size_t at = 0;
    // Lines like: streams.stream.0.codec_type="video"
    std::map<std::string, std::map<std::string, std::string>> streams;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        if (key.rfind("format.", 0) == 0) {
            values[key] = value;
        } else if (key.rfind("streams.stream.", 0) == 0) {
            size_t dot = key.find('.', 15);
            streams[key.substr(15, dot - 15)][key.substr(dot + 1)] = value;
        }
    }
    for (auto &s : streams) {
        const std::string type = s.second["codec_type"];
        if (type != "video" && type != "audio") continue;
        for (auto &kv : s.second)
            if (!values.count(type + "." + kv.first)) values[type + "." + kv.first] = kv.second;
    }
    return values;
}

unsigned long number(const std::map<std::string, std::string> &v, const std::string &key) {
    auto it = v.find(key);
    return it == v.end() ? 0 : std::strtoul(it->second.c_str(), nullptr, 10);
}

class StreamProfileTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have("ffmpeg") || !have("ffprobe")) return;
        ::mkdir(kFixtures.c_str(), 0755);
        for (const Fixture &f : kFixturesTable) {
            std::string path = kFixtures + "/" + f.file;
            if (::access(path.c_str(), R_OK) == 0) continue;  // made by an earlier run
            if (run(ffmpeg_command(f, path)) != 0) std::fprintf(stderr, "could not make %s\n", path.c_str());
        }
    }
    void SetUp() override {
        if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe make and read the fixtures";
    }
};

TEST_F(StreamProfileTest, EachFileGetsItsProfileAndReadsAsFfprobeReadsIt) {
    for (const Fixture &f : kFixturesTable) {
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
        EXPECT_EQ(s.bitrate, number(probe, "format.bit_rate"));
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
    for (const Fixture &f : kFixturesTable) {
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
