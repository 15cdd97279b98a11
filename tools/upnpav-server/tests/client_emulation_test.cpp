// One emulated client per kind of the client table, each with the headers
// and the request sequence of the real one (its description GET, the
// actions and ids it uses, the media request of its player) and a check of
// what that client needs in our answers.  The User-Agents and client-info
// texts are those the peers' client tables and the clients' own reports
// quote.  Every client comes from 127.0.0.1, one after the other, as one
// set after another would on one address.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "server_harness.h"

using namespace servertest;

namespace {

enum Need : unsigned {
    kWmcModel = 1u << 0,      // the description names Windows Media Connect
    kFeatures = 1u << 1,      // X_GetFeatureList answered, sec:ProductCap described
    kXboxIds = 1u << 2,       // Browse of the fixed id 4 answered
    kForcedOrder = 1u << 3,   // a folder asked in no order comes by class, track, title
    kAscii = 1u << 4,         // both levels of the Result are ASCII
    kStrictXml = 1u << 5,     // no control character at all, every byte UTF-8
    kOldSony = 1u << 6,       // the TS res has no DLNA.ORG_FLAGS and another profile
    kLgDuration = 1u << 7,    // an MP3 without duration gets the size's estimate
    kTimeSeek406 = 1u << 8,   // TimeSeekRange is refused with 406
};

struct Client {
    const char *kind;
    std::vector<std::string> headers;        // its control point's, on every SOAP request
    std::vector<std::string> media_headers;  // its player's, on the media request
    unsigned needs;
    // File name in the Types folder -> the MIME type it must be given.
    std::vector<std::pair<std::string, std::string>> mime;
    std::string filter = "*";
    // The kind its browsing is given, where its control point tells
    // nothing of it (null: `kind`).
    const char *browse_kind = nullptr;
};

const char kDlnaGet[] = "getcontentFeatures.dlna.org: 1";
const char kStreaming[] = "transferMode.dlna.org: Streaming";

// MIME types as the library gives them, for the clients without overrides.
const std::vector<std::pair<std::string, std::string>> kOurs = {
    {"Clip.avi", "video/x-msvideo"}, {"Rain.flac", "audio/flac"}};
const std::vector<std::pair<std::string, std::string>> kAviAsAvi = {{"Clip.avi", "video/avi"}};
const std::vector<std::pair<std::string, std::string>> kAviAsDivx = {{"Clip.avi", "video/divx"}};
const std::vector<std::pair<std::string, std::string>> kSamsungTypes = {
    {"Clip.mkv", "video/x-mkv"}, {"Rain.flac", "audio/x-flac"}, {"Clip.avi", "video/x-msvideo"}};
const std::vector<std::pair<std::string, std::string>> kWavAsWav = {{"Tone.wav", "audio/wav"}};

const std::vector<Client> &clients() {
    static const std::vector<Client> list = {
        // Told nothing, the address's memory gives nothing either: so the
        // unidentified come first.
        {"generic",
         {"User-Agent: SomePlayer/3.1 UPnP/1.0 DLNADOC/1.50"},
         {"User-Agent: SomePlayer/3.1 UPnP/1.0 DLNADOC/1.50", kDlnaGet},
         0,
         kOurs},
        // Its browsing goes through libupnp and tells nothing; its playback
        // says VLC.
        {"vlc",
         {"User-Agent: Linux/6.1.0 UPnP/1.0 Portable SDK for UPnP devices/1.14.15"},
         {"User-Agent: VLC/3.0.18 LibVLC/3.0.18"},
         0,
         kOurs,
         "*",
         "generic"},
        {"samsung-tv",
         {"User-Agent: SEC_HHP_[TV]UE40ES6100/1.0 DLNADOC/1.50"},
         {"User-Agent: SEC_HHP_[TV]UE40ES6100/1.0 DLNADOC/1.50", kDlnaGet, kStreaming, "getcaptionInfo.sec: 1"},
         kFeatures,
         kSamsungTypes},
        {"samsung-tizen",
         {"User-Agent: SEC_HHP_[TV] Samsung Q7 Series (55)/1.0 DLNADOC/1.50"},
         {"User-Agent: SEC_HHP_[TV] Samsung Q7 Series (55)/1.0 DLNADOC/1.50", kDlnaGet, kStreaming},
         kFeatures,
         kSamsungTypes},
        {"samsung-pc",
         {"User-Agent: SEC_HHP_[PC]LPC001/1.0  MS-DeviceCaps/1024"},
         {"User-Agent: SEC_HHP_[PC]LPC001/1.0  MS-DeviceCaps/1024"},
         0,
         kOurs},
        {"samsung-bd",
         {"User-Agent: SEC_HHP_BD-D5100/1.0 DLNADOC/1.50"},
         {"User-Agent: SEC_HHP_BD-D5100/1.0 DLNADOC/1.50", kDlnaGet},
         0,
         kOurs},
        {"lg-webos",
         {"User-Agent: Linux/3.10.19-32.afro.4 UPnP/1.0 LGE WebOS TV LGE_DLNA_SDK/1.6.0/04.30.13 DLNADOC/1.50"},
         {"User-Agent: Linux/3.10.19-32.afro.4 UPnP/1.0 LGE WebOS TV LGE_DLNA_SDK/1.6.0/04.30.13 DLNADOC/1.50",
          kDlnaGet, kStreaming},
         kLgDuration,
         kOurs},
        {"lg-netcast",
         {"User-Agent: Linux/2.6.31-1.0 UPnP/1.0 DLNADOC/1.50 INTEL_NMPR/2.0 LGE_DLNA_SDK/1.5.0"},
         {"User-Agent: Linux/2.6.31-1.0 UPnP/1.0 DLNADOC/1.50 INTEL_NMPR/2.0 LGE_DLNA_SDK/1.5.0", kDlnaGet},
         kLgDuration,
         kOurs},
        {"sony-bravia-old",
         {"User-Agent: UPnP/1.0 DLNADOC/1.50",
          "X-AV-Client-Info: av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KDL-40EX700\"; mv=\"1.7\";"},
         {"X-AV-Client-Info: av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KDL-40EX700\"; mv=\"1.7\";", kDlnaGet},
         kOldSony,
         kOurs},
        {"sony-bravia",
         {"User-Agent: UPnP/1.0 DLNADOC/1.50",
          "X-AV-Client-Info: av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KDL-55W905A\"; mv=\"2.0\";"},
         {"X-AV-Client-Info: av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KDL-55W905A\"; mv=\"2.0\";", kDlnaGet},
         0,
         kOurs},
        {"sony-ps3",
         {"User-Agent: PLAYSTATION 3",
          "X-AV-Client-Info: av=5.0; cn=\"Sony Computer Entertainment Inc.\"; mn=\"PLAYSTATION 3\"; mv=\"1.0\";"},
         {"User-Agent: PLAYSTATION 3", kDlnaGet},
         kOldSony,  // its model version is below 2.0 as well: the library's rule holds for it
         kAviAsDivx},
        {"sony-ps4",
         {"User-Agent: PS4Application libhttp/1.000 (PS4) CoreMedia libhttp/1.76 (PlayStation 4)"},
         {"User-Agent: PS4Application libhttp/1.000 (PS4) CoreMedia libhttp/1.76 (PlayStation 4)", kDlnaGet},
         0,
         kAviAsDivx},
        {"panasonic",
         {"User-Agent: Panasonic MIL DLNA CP UPnP/1.0 DLNADOC/1.50"},
         {"User-Agent: Panasonic MIL DLNA CP UPnP/1.0 DLNADOC/1.50", kDlnaGet, kStreaming},
         kForcedOrder,
         kOurs},
        {"netfront",
         {"User-Agent: IPI/1.0 UPnP/1.0 DLNADOC/1.50"},
         {"User-Agent: IPI/1.0 UPnP/1.0 DLNADOC/1.50", kDlnaGet},
         kForcedOrder,
         kOurs},
        {"philips",
         {"User-Agent: Philips-Software-WebClient/4.32 PhilipsIntelSDK/1.4 DLNADOC/1.50"},
         {"User-Agent: Philips-Software-WebClient/4.32 PhilipsIntelSDK/1.4 DLNADOC/1.50", kDlnaGet},
         0,
         kOurs},
        // Its media requests carry no User-Agent of its own.
        {"xbox360",
         {"User-Agent: Xbox/2.0.8955.0 UPnP/1.0 Xbox/2.0.8955.0"},
         {},
         kWmcModel | kXboxIds,
         kAviAsAvi,
         "dc:title,dc:creator,upnp:artist,upnp:album,res@duration,res@size,upnp:originalTrackNumber"},
        {"xbox-one",
         {"User-Agent: NSPlayer/12.00.10011.16384 WMFSDK/12.00.10011.16384", "FriendlyName.DLNA.ORG: XboxOne"},
         {"User-Agent: NSPlayer/12.00.10011.16384 WMFSDK/12.00.10011.16384", "FriendlyName.DLNA.ORG: XboxOne",
          kDlnaGet},
         kTimeSeek406,
         kAviAsAvi},
        {"wmp",
         {"User-Agent: Microsoft-Windows/6.3 UPnP/1.0 Windows-Media-Player-DMS/12.0.9600.17415 DLNADOC/1.50"},
         {"User-Agent: Windows-Media-Player/12.0.9600.17415", kDlnaGet},
         kWmcModel,
         kAviAsAvi},
        {"windows",
         {"User-Agent: Microsoft-Windows/10.0 UPnP/1.0 Microsoft-DLNA DLNADOC/1.50"},
         {"User-Agent: Microsoft-Windows/10.0 UPnP/1.0 Microsoft-DLNA DLNADOC/1.50", kDlnaGet},
         0,
         kAviAsAvi},
        // What Kodi 20.1 sends: its browsing names only its UPnP stack.
        {"kodi",
         {"User-Agent: UPnP/1.0 DLNADOC/1.50 Platinum/1.0.5.13"},
         {"User-Agent: Kodi/20.1 (X11; Linux x86_64) Debian/12 App_Bitness/64 Version/20.1"},
         0,
         kAviAsAvi},
        {"bubbleupnp",
         {"User-Agent: BubbleUPnP UPnP/1.1"},
         {"User-Agent: BubbleUPnP UPnP/1.1", kDlnaGet},
         0,
         kOurs},
        {"foobar2000",
         {"User-Agent: foobar2000/1.6.16 UPnP/1.0 foo_upnp/0.99.49"},
         {"User-Agent: foobar2000/1.6.16"},
         0,
         kOurs},
        {"roku",
         {"User-Agent: Roku SoundBridge/3.0"},
         {"User-Agent: Roku SoundBridge/3.0"},
         kForcedOrder,
         kWavAsWav},
        {"bose",
         {"User-Agent: Allegro-Software-WebClient/5.40b1 DLNADOC/1.50"},
         {"User-Agent: Allegro-Software-WebClient/5.40b1 DLNADOC/1.50", kDlnaGet},
         kStrictXml,
         kOurs},
        {"denon",
         {"User-Agent: UPnP/1.0 DLNADOC/1.50 bridgeCo-DMP/3"},
         {"User-Agent: UPnP/1.0 DLNADOC/1.50 bridgeCo-DMP/3", kDlnaGet},
         kStrictXml,
         kOurs},
        {"marantz",
         {"User-Agent: UPnP/1.0 DLNADOC/1.50", "FriendlyName.DLNA.ORG: marantz DMP"},
         {"FriendlyName.DLNA.ORG: marantz DMP"},
         kStrictXml,
         kWavAsWav},
        {"yamaha",
         {"User-Agent: UPnP/1.0 DLNADOC/1.50", "FriendlyName.DLNA.ORG: Yamaha RX-V677"},
         {"FriendlyName.DLNA.ORG: Yamaha RX-V677"},
         kAscii | kStrictXml,
         kOurs},
    };
    return list;
}

// Half a second of 8 kHz 8-bit mono silence, as a WAV file.
std::string wav_of_silence() {
    const uint32_t samples = 4000;
    std::string w = "RIFF";
    auto le = [&w](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le(36 + samples, 4);
    w += "WAVEfmt ";
    le(16, 4);
    le(1, 2);     // PCM
    le(1, 2);     // mono
    le(8000, 4);  // samples a second
    le(8000, 4);  // bytes a second
    le(1, 2);     // bytes a frame
    le(8, 2);     // bits a sample
    w += "data";
    le(samples, 4);
    w.append(samples, static_cast<char>(0x80));
    return w;
}

// Names with what strict readers fail on: control characters (one XML
// forbids, which the library's escaper repairs; DEL and a C1 control, which
// XML allows), a Latin-1 byte; and letters beyond ASCII.
const char kOddName[] = "Bad\x01" "Byte \xE9 \x7F\xC2\x85'x'.mp3";
const char kOddStrict[] = "Bad\xEF\xBF\xBD" "Byte \xEF\xBF\xBD 'x'.mp3";  // as a strict reader gets it
const char kLetters[] = "Cr\xC3\xA8me 'Br\xC3\xBBl\xC3\xA9" "e'.mp3";
// An MP3 whose duration cannot be read, of 60 s at LG's 24 KiB a second.
const size_t kLongSize = 60 * 24 * 1024;

class Emulated : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        std::string m = dir_->path + "/media";
        copy_samples(m);
        for (const char *d : {"Types", "Album/Z Extras", "Names", "Long"}) std::filesystem::create_directories(m + "/" + d);
        // Types: files of the types some clients want named otherwise (the
        // typing goes by the name, the probe by the content).
        std::string video = read_file(m + "/Videos/Test Card.mp4");
        write_file(m + "/Types/Clip.avi", video);
        write_file(m + "/Types/Clip.mkv", video);
        write_file(m + "/Types/Rain.flac", read_file(m + "/Music/Rain.flac"));
        write_file(m + "/Types/Tone.wav", wav_of_silence());
        // Album: names in another order than class, track and title.
        write_file(m + "/Album/A Evening.mp3", read_file(m + "/Music/Quiet Piano/02 Evening.mp3"));
        write_file(m + "/Album/B Morning.mp3", read_file(m + "/Music/Quiet Piano/01 Morning.mp3"));
        write_file(m + "/Album/0 Cover.jpg", read_file(m + "/Photos/Stamp (160x120).jpg"));
        write_file(m + "/Album/1 Clip.mp4", video);
        write_file(m + "/Album/Z Extras/Note.mp3", read_file(m + "/Music/Quiet Piano/01 Morning.mp3"));
        // Names: no title tag, so the title is the name.
        std::string untagged = read_file(m + "/Music/Caf\xC3\xA9 Cr\xC3\xA8me & Br\xC3\xBBl\xC3\xA9" "e.mp3");
        write_file(m + "/Names/" + kOddName, untagged);
        write_file(m + "/Names/" + kLetters, untagged);
        ASSERT_TRUE(write_padded_mp3(m + "/Music/Quiet Piano/01 Morning.mp3", m + "/Long/Long.mp3", kLongSize));
        server_ = new Server;
        start_suite_server(server_, *dir_, m, 20000, {"--tree", "folders"});
    }
    static void TearDownTestSuite() {
        end_suite_server(&server_, &dir_);
    }
    static Soap browse_as(const Client &c, const std::string &id, const std::string &flag = "BrowseDirectChildren") {
        Args args = {{"ObjectID", id},       {"BrowseFlag", flag},     {"Filter", c.filter},
                     {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}};
        return soap(*server_, "ContentDirectory", "Browse", args, c.headers);
    }
    static std::vector<DidlObject> objects(const Soap &r) {
        std::vector<DidlObject> out;
        std::string why;
        EXPECT_EQ(r.fault, 0) << r.body;
        EXPECT_TRUE(parse_didl(r.out.count("Result") ? r.out.at("Result") : "", &out, &why)) << why << r.body;
        return out;
    }
    static TempDir *dir_;
    static Server *server_;
};
TempDir *Emulated::dir_ = nullptr;
Server *Emulated::server_ = nullptr;

bool ascii_only(const std::string &s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
// Any control character but tab and line ends, C1 (U+0080..U+009F) included.
bool has_control(const std::string &s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
    }
    return false;
}
// The Result's res element whose URL ends in `file`, as text.
std::string res_of(const std::string &result, const std::string &file) {
    size_t at = result.find(file + "</res>");
    if (at == std::string::npos) return "";
    size_t open = result.rfind("<res ", at);
    return open == std::string::npos ? "" : result.substr(open, at + file.size() - open);
}
// The log line about a request for this path, or "".
std::string log_line(const std::string &log, const std::string &what) {
    size_t at = log.rfind(what);
    if (at == std::string::npos) return "";
    size_t begin = log.rfind('\n', at), end = log.find('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST_F(Emulated, EveryKindGetsWhatItNeeds) {
    // The folders of the root, by title.
    std::map<std::string, std::string> folders;
    for (const DidlObject &o : browse_objects(*server_, "0"))
        if (o.container) folders[o.title] = o.id;
    for (const char *f : {"Types", "Album", "Names", "Long", "Videos"}) ASSERT_TRUE(folders.count(f)) << f;
    // What a client that is no kind gets, to compare with.
    std::string generic_ts;
    {
        Soap v = browse_as(clients().front(), folders["Videos"]);
        generic_ts = res_of(v.out["Result"], "Broadcast.ts");
        ASSERT_NE(generic_ts.find("DLNA.ORG_FLAGS="), std::string::npos) << generic_ts;
    }

    for (const Client &c : clients()) {
        SCOPED_TRACE(c.kind);
        // The description, as it looks for the server.
        Http d = http("GET", server_->base() + "/description.xml", c.headers);
        ASSERT_EQ(d.status, 200);
        EXPECT_EQ(d.body.find("<modelName>Windows Media Connect") != std::string::npos, (c.needs & kWmcModel) != 0);
        EXPECT_EQ(d.body.find("<sec:ProductCap>") != std::string::npos, (c.needs & kFeatures) != 0);
        Soap features = soap(*server_, "ContentDirectory", "X_GetFeatureList", {}, c.headers);
        EXPECT_EQ(features.fault, (c.needs & kFeatures) ? 0 : 401);
        Soap caps = soap(*server_, "ContentDirectory", "GetSortCapabilities", {}, c.headers);
        EXPECT_EQ(caps.fault, 0);

        // Browse: the root, then its folders.
        Soap root = browse_as(c, "0");
        EXPECT_EQ(root.fault, 0) << root.body;
        std::string told = log_line(server_->log(), "POST /upnpav/control/ContentDirectory: client");
        std::string browse_kind = c.browse_kind != nullptr ? c.browse_kind : c.kind;
        EXPECT_NE(told.find(": " + browse_kind + " ("), std::string::npos) << told;
        Soap x = browse_as(c, "4");
        EXPECT_EQ(x.fault, (c.needs & kXboxIds) ? 0 : 701);

        // The MIME types it plays by, in the Browse and on the media request.
        Soap types = browse_as(c, folders["Types"]);
        for (const auto &m : c.mime) {
            std::string res = res_of(types.out["Result"], m.first);
            ASSERT_FALSE(res.empty()) << m.first << " not in " << types.out["Result"];
            EXPECT_NE(res.find("protocolInfo=\"http-get:*:" + m.second + ":"), std::string::npos) << res;
            std::string url = res.substr(res.find('>') + 1);
            Http get = http("HEAD", url, c.media_headers);
            EXPECT_EQ(get.status, 200) << url;
            EXPECT_EQ(get.headers["content-type"], m.second) << m.first;
            std::string line = log_line(server_->log(), "HEAD " + url_path(url) + ": client");
            EXPECT_NE(line.find(": " + std::string(c.kind) + " ("), std::string::npos) << line;
        }

        // The order of a folder asked in no order.
        std::vector<std::string> order;
        for (const DidlObject &o : objects(browse_as(c, folders["Album"]))) order.push_back(o.id.substr(o.id.rfind('/') + 1));
        std::vector<std::string> forced = {"Z Extras", "B Morning.mp3", "A Evening.mp3", "0 Cover.jpg", "1 Clip.mp4"};
        std::vector<std::string> ours = {"Z Extras", "0 Cover.jpg", "1 Clip.mp4", "A Evening.mp3", "B Morning.mp3"};
        EXPECT_EQ(order, (c.needs & kForcedOrder) ? forced : ours);

        // The names strict and ASCII-only readers fail on.
        Soap names = browse_as(c, folders["Names"]);
        if (c.needs & (kAscii | kStrictXml)) {
            ASSERT_EQ(names.error, "") << names.body;
            std::vector<DidlObject> list = objects(names);
            std::vector<std::string> titles;
            for (const DidlObject &o : list) titles.push_back(o.title);
            std::sort(titles.begin(), titles.end());
            EXPECT_EQ(titles, (std::vector<std::string>{kOddStrict, kLetters}));
            const std::string &result = names.out["Result"];
            EXPECT_FALSE(has_control(names.body));
            if (c.needs & kAscii) {
                EXPECT_TRUE(ascii_only(names.body));
                EXPECT_TRUE(ascii_only(result));
                EXPECT_NE(result.find("Cr&#232;me"), std::string::npos) << result;
            }
        } else {
            // As stored, which a generic reader takes or not: bytes are bytes.
            EXPECT_NE(names.body.find("Cr\xC3\xA8me"), std::string::npos) << names.body;
        }

        // The old Sony rule on a transport stream, from the library.
        std::string ts = res_of(browse_as(c, folders["Videos"]).out["Result"], "Broadcast.ts");
        ASSERT_FALSE(ts.empty());
        if (c.needs & kOldSony) {
            EXPECT_EQ(ts.find("DLNA.ORG_FLAGS="), std::string::npos) << ts;
            // The _ISO form of the stream's profile, whatever its packets.
            std::string pn = ts.substr(0, ts.find(";"));
            EXPECT_EQ(pn.substr(pn.size() - 4), "_ISO") << ts;
        } else {
            EXPECT_NE(ts.find("DLNA.ORG_FLAGS="), std::string::npos) << ts;
        }

        // LG's estimate of an MP3 without duration, from the library.
        std::string long_res = res_of(browse_as(c, folders["Long"]).out["Result"], "Long.mp3");
        EXPECT_NE(long_res.find((c.needs & kLgDuration) ? "duration=\"0:01:00.000\"" : "duration=\"0:00:00.000\""),
                  std::string::npos)
            << long_res;

        // The media request as its player makes it: a start at byte 0, and
        // a time seek where it asks for one.
        std::string clip = res_of(types.out["Result"], "Clip.avi");
        std::string url = clip.substr(clip.find('>') + 1);
        std::vector<std::string> h = c.media_headers;
        h.push_back("Range: bytes=0-");
        Http get = http("GET", url, h);
        EXPECT_EQ(get.status, 206) << url;
        if ((c.needs & kTimeSeek406) != 0) {
            h.back() = "TimeSeekRange.dlna.org: npt=0.000-";
            EXPECT_EQ(http("GET", url, h).status, 406);
        }
    }
}

}  // namespace
