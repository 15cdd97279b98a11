// The audio and video writers that take what a probe found.
#include "media_fixture.h"

#include <string>
#include <vector>

using media_test::AudioFields;
using media_test::AudioRecord;
using media_test::Filter;
using media_test::kIp;
using media_test::kPort;
using media_test::take;
using media_test::VideoFields;
using media_test::VideoRecord;
using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

// Client info that puts the video writers into their Sony form. OldSonyClients checks what that
// form looks like, and the first test passes it to both writers so that the comparison covers that
// branch as well.
constexpr char kSony17[] = "av=\"5.0\"; cn=\"Sony Corporation\"; mn=\"X\"; mv=\"1.7\"";

// Everything not set here stays 0, so bits_per_sample counts as unknown and no bitsPerSample
// attribute is expected. The bitrate is in bits a second while the res attribute is in bytes:
// 4000000 / 8 = 500000.
upnpav_media_info h264_1080() {
    upnpav_media_info m{};
    m.container = UPNPAV_CONTAINER_MP4;
    m.video_codec = UPNPAV_VIDEO_H264;
    m.audio_codec = UPNPAV_AUDIO_AAC;
    m.video_profile = UPNPAV_H264_HIGH;
    m.video_level = 40;
    m.width = 1920;
    m.height = 1080;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.bitrate = 4000000;
    m.sample_rate = 48000;
    m.channels = 2;
    return m;
}

// The bitrate is no multiple of 8, so it shows the rounding: 900001 / 8 = 112500.125, written as
// 112500.
upnpav_media_info flac() {
    upnpav_media_info m{};
    m.container = UPNPAV_CONTAINER_FLAC;
    m.audio_codec = UPNPAV_AUDIO_FLAC;
    m.bitrate = 900001;
    m.sample_rate = 96000;
    m.channels = 2;
    m.bits_per_sample = 24;
    return m;
}

// The res element's attributes, from its protocolInfo to the URL.
std::string res_of(const std::string &element) {
    // The writers return markup that is already escaped once, so both ends of the tag are searched
    // for in entity form. The cut falls just before the closing bracket, which keeps the blank
    // after the last attribute. The first res is the one returned; without one the result is an
    // empty string.
    size_t from = element.find("&lt;res ");
    size_t to = element.find("&gt;http://", from);
    return from == std::string::npos || to == std::string::npos ? "" : element.substr(from, to - from);
}

// video and video_1_0 fill identical records, and so do audio and audio_1_0. When a test compares
// such a pair, a difference can come from the media info alone.
class MediaInfoWriterTest : public UpnpavTest {
protected:
    std::string video(const upnpav_media_info *info, const char *filter_text, const char *path = "/v/film.mp4",
                      const char *client_info = nullptr) {
        VideoFields f;
        f.path = path;
        VideoRecord rec(f);
        Filter filter(filter_text);
        return take(libupnpav_xml_create_video_item_tag_with_info(rec.get(), info, kIp, kPort, filter, nullptr,
                                                                  client_info, 0, log.handle()));
    }
    std::string video_1_0(const char *filter_text, const char *path, const char *client_info = nullptr) {
        VideoFields f;
        f.path = path;
        VideoRecord rec(f);
        Filter filter(filter_text);
        return take(libupnpav_xml_create_video_item_tag(rec.get(), kIp, kPort, filter, nullptr, client_info, 0,
                                                        log.handle()));
    }
    // Unlike the video writers, the audio writers have no parameter for client info, so there is
    // no Sony variant to choose here.
    std::string audio(const upnpav_media_info *info, const char *filter_text, const char *path = "/m/song.flac") {
        AudioFields f;
        f.path = path;
        AudioRecord rec(f);
        Filter filter(filter_text);
        return take(libupnpav_xml_create_audio_item_tag_with_info(rec.get(), info, kIp, kPort, filter, nullptr, 0,
                                                                  log.handle()));
    }
    std::string audio_1_0(const char *filter_text, const char *path) {
        AudioFields f;
        f.path = path;
        AudioRecord rec(f);
        Filter filter(filter_text);
        return take(libupnpav_xml_create_audio_item_tag(rec.get(), kIp, kPort, filter, nullptr, 0, log.handle()));
    }
    LogCapture log;
};

// A null media info has to give the same bytes as the writer that takes none. The filters run from
// everything down to a few attributes, because optional parts are where the two could drift apart.
TEST_F(MediaInfoWriterTest, NoRecordIsThe10Element) {
    for (const char *filter : {"*", "res", "res@size,res@bitrate", ""}) {
        for (const char *path : {"/v/film.mp4", "/v/rec.ts", "/v/a.mkv"}) {
            EXPECT_EQ(video(nullptr, filter, path), video_1_0(filter, path)) << filter << " " << path;
            EXPECT_EQ(video(nullptr, filter, path, kSony17), video_1_0(filter, path, kSony17)) << filter << path;
        }
        for (const char *path : {"/m/song.mp3", "/m/song.flac"})
            EXPECT_EQ(audio(nullptr, filter, path), audio_1_0(filter, path)) << filter << " " << path;
    }
    // Not probed: the name decides the profile, as in 1.0.
    upnpav_media_info unknown{};
    // The record is not null, but its container and codecs are still 0, and that makes it count as
    // not probed. The filter asks for res without attributes, so the size set here cannot show up
    // as a resolution and the two results stay comparable.
    unknown.width = 640;
    unknown.height = 360;
    EXPECT_EQ(video(&unknown, "res", "/v/film.mp4"), video_1_0("res", "/v/film.mp4"));
}

TEST_F(MediaInfoWriterTest, VideoAttributesAndProfileFromTheContent) {
    upnpav_media_info m = h264_1080();
    // Size and duration come from the item record, the attributes after them from the media info.
    // The whole run is compared as one string, so a change in the order of the attributes fails
    // the test too.
    EXPECT_EQ(res_of(video(&m, "*")),
              "&lt;res protocolInfo=&quot;http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_OP=01;"
              "DLNA.ORG_CI=0;" + media_test::kAvFlags + "&quot; size=&quot;512&quot; "
              "duration=&quot;1:02:03.000&quot; bitrate=&quot;500000&quot; sampleFrequency=&quot;48000&quot; "
              "nrAudioChannels=&quot;2&quot; resolution=&quot;1920x1080&quot; ");
    // The profile number travels in the URL.
    EXPECT_NE(video(&m, "res").find("/VIDEO/DLNA-43-0/v/film.mp4"), std::string::npos);
}

// Naming an attribute, as in res@bitrate, is enough to get the res element itself; plain res gives
// the element with protocolInfo and nothing optional. Attribute names match whatever their case.
TEST_F(MediaInfoWriterTest, EachAttributeOnlyWhereTheFilterAsks) {
    upnpav_media_info m = h264_1080();
    // The order of the output is the writer's, not the filter's: asking for resolution and then
    // size still gives size first.
    const struct {
        const char *filter;
        const char *attributes;
    } cases[] = {
        {"res", ""},
        {"res@bitrate", "bitrate=&quot;500000&quot; "},
        {"res@sampleFrequency", "sampleFrequency=&quot;48000&quot; "},
        {"res@nrAudioChannels", "nrAudioChannels=&quot;2&quot; "},
        {"res@bitsPerSample", ""},  // unknown for a lossy codec
        {"res@resolution", "resolution=&quot;1920x1080&quot; "},
        {"res@resolution,res@size", "size=&quot;512&quot; resolution=&quot;1920x1080&quot; "},
        {"RES@BITRATE", "bitrate=&quot;500000&quot; "},
    };
    // The part that each of the filters below must produce, since protocolInfo is written whenever
    // res is. The trailing blank belongs to it, so a case without attributes compares equal to
    // head alone.
    const std::string head = "&lt;res protocolInfo=&quot;http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;"
                             "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" + media_test::kAvFlags + "&quot; ";
    for (const auto &c : cases) EXPECT_EQ(res_of(video(&m, c.filter)), head + c.attributes) << c.filter;
    // A filter without res writes none at all, as in 1.0.
    EXPECT_EQ(res_of(video(&m, "dc:title")), "");
}

TEST_F(MediaInfoWriterTest, AudioAttributesAndNoProfile) {
    upnpav_media_info m = flac();
    // FLAC fits no DLNA profile: no PN, the rest of the field stays; the
    // bitrate is in bytes a second, rounded down; no resolution for audio.
    m.width = 500;
    m.height = 500;
    EXPECT_EQ(res_of(audio(&m, "*")),
              "&lt;res protocolInfo=&quot;http-get:*:audio/flac:DLNA.ORG_OP=01;DLNA.ORG_CI=0;" +
                  media_test::kAvFlags +
                  "&quot; size=&quot;4000000&quot; duration=&quot;0:05:55.000&quot; bitrate=&quot;112500&quot; "
                  "sampleFrequency=&quot;96000&quot; nrAudioChannels=&quot;2&quot; bitsPerSample=&quot;24&quot; ");
    // Content without a profile is numbered 0 in the URL, in step with the missing PN above.
    EXPECT_NE(audio(&m, "res").find("/AUDIO/DLNA-0-0/m/song.flac"), std::string::npos);
}

TEST_F(MediaInfoWriterTest, OldSonyClients) {
    upnpav_media_info m{};
    m.container = UPNPAV_CONTAINER_MPEG_TS;
    m.video_codec = UPNPAV_VIDEO_MPEG2;
    m.audio_codec = UPNPAV_AUDIO_MP2;
    m.width = 720;
    m.height = 576;
    // Packets of 192 bytes give the profile without _ISO and the vnd.dlna.mpeg-tts MIME type.
    m.ts_packet_size = 192;
    std::string plain = res_of(video(&m, "res", "/v/rec.ts"));
    // Same file and same media info, so only the client info separates this result from the plain
    // one.
    std::string sony = res_of(video(&m, "res", "/v/rec.ts", kSony17));
    EXPECT_NE(plain.find("http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=MPEG_TS_SD_EU;"), std::string::npos) << plain;
    EXPECT_NE(plain.find("DLNA.ORG_FLAGS="), std::string::npos);
    // For the Sony client the 192-byte stream is announced as video/mpeg with the _ISO profile.
    // The closing quote is part of the searched text: it shows that the field ends after
    // DLNA.ORG_CI, with no DLNA.ORG_FLAGS behind it.
    EXPECT_NE(sony.find("http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_EU_ISO;DLNA.ORG_OP=01;DLNA.ORG_CI=0;&quot;"),
              std::string::npos)
        << sony;
    // 188-byte packets are the _ISO form, with the file's own MIME type.
    m.ts_packet_size = 188;
    plain = res_of(video(&m, "res", "/v/rec.ts"));
    EXPECT_NE(plain.find("http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_EU_ISO;"), std::string::npos) << plain;
    // Content of no profile keeps the Sony form too.
    m.container = UPNPAV_CONTAINER_MATROSKA;
    // The codecs and the frame size are still those of the stream above; the changed container
    // alone takes the profile away. Again the closing quote right after DLNA.ORG_CI proves that
    // the flags are left out.
    sony = res_of(video(&m, "res", "/v/a.mkv", kSony17));
    EXPECT_NE(sony.find("video/x-matroska:DLNA.ORG_OP=01;DLNA.ORG_CI=0;&quot;"), std::string::npos) << sony;
}

}  // namespace
