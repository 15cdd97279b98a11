// Real files made with ffmpeg, served: each file's res carries the profile
// of its content and its streams' attributes as ffprobe reads them, and the
// GET of it says what the res said.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "server_harness.h"
#include "stream_fixtures.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

std::string field(const std::string &protocol_info, int n) {
    // Walks past n colons. In "http-get:*:video/mp4:DLNA.ORG_OP=01" with n = 2, from goes 0, 9,
    // 11, the next colon is at 20, and the result is "video/mp4".
    size_t from = 0;
    for (int i = 0; i < n && from != std::string::npos; ++i) from = protocol_info.find(':', from) + 1;
    // find() gives npos when no colon is left, and adding 1 wraps that to 0. So a zero start after
    // the last step means the field is absent, except for field 0, which does start at 0.
    if (from == std::string::npos || (from == 0 && n > 0)) return "";
    // The fourth field is the last one and runs to the end of the string; a colon inside it
    // doesn't cut it short.
    size_t to = n < 3 ? protocol_info.find(':', from) : std::string::npos;
    return protocol_info.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::string profile_of(const std::string &fourth) {
    size_t at = fourth.find("DLNA.ORG_PN=");
    if (at == std::string::npos) return "";
    at += 12;
    // 12 is the length of "DLNA.ORG_PN=". Without a following ';' the count becomes a huge number,
    // which substr cuts down to the end of the string.
    return fourth.substr(at, fourth.find(';', at) - at);
}

class StreamAttributes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves server_ null, and SetUp turns that into a skip of each test.
        if (!fixtures::make_all()) return;
        dir_ = new TempDir;
        std::string media = dir_->path + "/media";
        fs::create_directory(media);
        for (const fixtures::Fixture &f : fixtures::kTable) {
            std::string from = fixtures::kFolder + "/" + f.file;
            // A fixture that couldn't be made is left out of the library. The tests must then pass
            // over it themselves or fail on the missing title.
            if (fs::exists(from)) fs::copy_file(from, media + "/" + f.file);
        }
        server_ = new Server;
        // The files lie directly in the media folder, and items() looks for them as direct
        // children of object 0, so it depends on this tree.
        start_suite_server(server_, *dir_, media, 60000, {"--tree", "folders"});
    }
    static void TearDownTestSuite() {
        end_suite_server(&server_, &dir_);
    }
    void SetUp() override {
        if (server_ == nullptr) GTEST_SKIP() << "ffmpeg and ffprobe make the files";
    }
    // The listing's items by title (the files carry no title tag).
    std::map<std::string, DidlObject> items(const Args &extra = {}, const std::vector<std::string> &headers = {}) {
        Args args = {{"ObjectID", "0"},       {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
                     {"StartingIndex", "0"}, {"RequestedCount", "0"},                 {"SortCriteria", ""}};
        // An entry of extra replaces the default argument of the same name, as {"Filter", "res"}
        // replaces "*". A name that isn't among the defaults is ignored.
        for (const auto &e : extra)
            for (auto &a : args)
                if (a.first == e.first) a.second = e.second;
        Soap answer = soap(*server_, "ContentDirectory", "Browse", args, headers);
        // EXPECT and not ASSERT, because a fatal check can only stand in a function that returns
        // void.
        EXPECT_EQ(answer.fault, 0) << answer.body;
        std::vector<DidlObject> objects;
        std::string why;
        EXPECT_TRUE(parse_didl(answer.out["Result"], &objects, &why)) << why;
        std::map<std::string, DidlObject> out;
        // Titles are the keys, so of two items with one title the later would win.
        for (const DidlObject &o : objects) out[o.title] = o;
        return out;
    }
    static TempDir *dir_;
    static Server *server_;
};
TempDir *StreamAttributes::dir_;
Server *StreamAttributes::server_;

TEST_F(StreamAttributes, EachResHasItsContentsProfileAndFfprobesReading) {
    auto listed = items();
    for (const fixtures::Fixture &f : fixtures::kTable) {
        SCOPED_TRACE(f.file);
        std::string path = fixtures::kFolder + "/" + f.file;
        if (fixtures::missing_hevc_encoder(path)) continue;
        // A fatal check, since listed[f.file] would otherwise insert an empty object. It also ends
        // the loop, so the fixtures after a missing one go unchecked.
        ASSERT_TRUE(listed.count(f.file)) << "not listed";
        const DidlObject &o = listed[f.file];
        ASSERT_EQ(o.res.size(), 1u);
        const DidlRes &res = o.res[0];
        std::string fourth = field(res.protocol_info, 3);
        EXPECT_EQ(profile_of(fourth), f.profile) << res.protocol_info;
        // Content of no profile keeps the rest of the field.
        EXPECT_EQ(fourth.find("DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000"), fourth.find("DLNA.ORG_OP"))
            << fourth;
        // Two failed searches are equal as well, so the check above would pass on a field without
        // any DLNA.ORG_OP.
        EXPECT_NE(fourth.find("DLNA.ORG_OP"), std::string::npos) << fourth;
        // A profile of 192-byte transport packets has its own MIME type.
        bool tts = std::string(f.profile).find("_TS_") != std::string::npos &&
                   std::string(f.profile).find("_ISO") == std::string::npos;
        // MPEG_TS_SD_EU_ISO has both "_TS_" and "_ISO", so it takes the else branch, which only
        // rules out the MIME type of 192-byte packets.
        if (tts) EXPECT_EQ(field(res.protocol_info, 2), "video/vnd.dlna.mpeg-tts");
        else EXPECT_NE(field(res.protocol_info, 2), "video/vnd.dlna.mpeg-tts");

        auto probe = fixtures::ffprobe(path);
        auto attribute = [&](const char *name) {
            auto it = res.attributes.find(name);
            // The marker lets a missing attribute be compared like a value: below, "(none)" is
            // what bitsPerSample and resolution must give when there is nothing to tell.
            return it == res.attributes.end() ? std::string("(none)") : it->second;
        };
        EXPECT_EQ(attribute("sampleFrequency"), std::to_string(fixtures::number(probe, "audio.sample_rate")));
        EXPECT_EQ(attribute("nrAudioChannels"), std::to_string(fixtures::number(probe, "audio.channels")));
        unsigned long bits = fixtures::number(probe, "audio.bits_per_raw_sample");
        // For WAV files the plain sample size stands in when the raw one reads 0. For the rest a 0
        // means the attribute must be absent, not "0".
        if (bits == 0 && std::string(f.file).find(".wav") != std::string::npos)
            bits = fixtures::number(probe, "audio.bits_per_sample");
        EXPECT_EQ(attribute("bitsPerSample"), bits != 0 ? std::to_string(bits) : "(none)");
        // UPnP counts bytes per second; the duration behind it is measured
        // by TagLib for tracks, so within 1 % of ffprobe's.
        double rate = static_cast<double>(fixtures::number(probe, "format.bit_rate")) / 8;
        // For example, 128000 bit/s is 16000 bytes/s, give or take 160. A missing attribute is
        // parsed as 0 and fails against any real rate.
        EXPECT_NEAR(std::strtod(attribute("bitrate").c_str(), nullptr), rate, rate / 100) << attribute("bitrate");
        if (f.kind == media::Kind::Video)
            EXPECT_EQ(attribute("resolution"), std::to_string(fixtures::number(probe, "video.width")) + "x" +
                                                   std::to_string(fixtures::number(probe, "video.height")));
        else
            EXPECT_EQ(attribute("resolution"), "(none)");
    }
}

TEST_F(StreamAttributes, TheFilterChoosesTheAttributes) {
    auto listed = items({{"Filter", "dc:title,res,res@resolution,res@nrAudioChannels"}});
    ASSERT_TRUE(listed.count("avc_640x360.mp4"));
    const DidlRes &video = listed["avc_640x360.mp4"].res.at(0);
    EXPECT_EQ(video.attributes.count("resolution"), 1u);
    EXPECT_EQ(video.attributes.count("nrAudioChannels"), 1u);
    // size and duration aren't named in the filter either, so they must go along with the stream
    // attributes.
    for (const char *absent : {"bitrate", "sampleFrequency", "bitsPerSample", "size", "duration"})
        EXPECT_EQ(video.attributes.count(absent), 0u) << absent;
    const DidlRes &audio = listed.at("tone.wav").res.at(0);
    EXPECT_EQ(audio.attributes.count("bitsPerSample"), 0u);
    EXPECT_EQ(audio.attributes.count("nrAudioChannels"), 1u);
}

// The GET's contentFeatures and Content-Type are the res's fourth and third
// fields, for every file, and for an old Sony too.
TEST_F(StreamAttributes, TheGetSaysWhatTheResSaid) {
    const std::string sony =
        "X-AV-Client-Info: av=5.0; cn=\"Sony Computer Entertainment Inc.\"; mn=\"PLAYSTATION 3\"; mv=\"1.7\";";
    for (const std::vector<std::string> &headers : {std::vector<std::string>{}, std::vector<std::string>{sony}}) {
        SCOPED_TRACE(headers.empty() ? "ordinary client" : "old Sony");
        // The same headers go with the Browse and with the request for the file, so both answers
        // are made for the same client.
        auto listed = items({}, headers);
        for (const auto &entry : listed) {
            SCOPED_TRACE(entry.first);
            const DidlRes &res = entry.second.res.at(0);
            std::vector<std::string> ask = headers;
            ask.push_back("getcontentFeatures.dlna.org: 1");
            // HEAD is enough, as only the status and the headers are compared.
            Http h = http("HEAD", res.url, ask);
            ASSERT_EQ(h.status, 200) << res.url;
            EXPECT_EQ(h.headers["contentfeatures.dlna.org"], field(res.protocol_info, 3));
            EXPECT_EQ(h.headers["content-type"], field(res.protocol_info, 2));
            if (!headers.empty() && entry.first == "mpeg2_m2ts.m2ts") {
                EXPECT_EQ(profile_of(field(res.protocol_info, 3)), "MPEG_TS_SD_EU_ISO");
                EXPECT_EQ(field(res.protocol_info, 2), "video/mpeg");
            }
        }
    }
}

// ConnectionManager lists what Browse announces: each file's protocolInfo,
// its content's profile included.
TEST_F(StreamAttributes, GetProtocolInfoListsEachResProtocolInfo) {
    Soap answer = soap(*server_, "ConnectionManager", "GetProtocolInfo", {});
    ASSERT_EQ(answer.fault, 0) << answer.body;
    // Commas at both ends let the first and last entries match like the others, and make the
    // search hit whole entries: "a,b" becomes ",a,b,".
    std::string source = "," + answer.out["Source"] + ",";
    for (const auto &entry : items()) {
        SCOPED_TRACE(entry.first);
        EXPECT_NE(source.find("," + entry.second.res.at(0).protocol_info + ","), std::string::npos) << source;
    }
}

}  // namespace
