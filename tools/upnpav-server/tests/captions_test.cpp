// Captions beside a video, as the clients that read them ask: a Samsung
// TV (sec:CaptionInfoEx in the listing, CaptionInfo.sec on the video's
// GET), the sets and players that take a caption as one more res, and a
// client that knows of neither and gets the answers it always got.  One
// server per test: the server remembers a client's kind by its address.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kSamsungTv[] = "User-Agent: SEC_HHP_[TV]UE40ES6100/1.0 DLNADOC/1.50";
// Its Browse asks for its own elements by name.
const char kSamsungFilter[] =
    "@id,@parentID,@restricted,dc:title,upnp:class,res,dc:date,@childCount,sec:CaptionInfo,sec:CaptionInfoEx,"
    "sec:dcmInfo,sec:MetaFileInfo,res@resolution,res@size,upnp:genre,dc:date,upnp:album,res@duration,"
    "upnp:albumArtURI,res@bitrate,dc:creator";
const char kLgNetcast[] = "User-Agent: Linux/2.6.31-1.0 UPnP/1.0 DLNADOC/1.50 INTEL_NMPR/2.0 LGE_DLNA_SDK/1.5.0";
const char kLgWebos[] =
    "User-Agent: Linux/3.10.19-32.afro.4 UPnP/1.0 LGE WebOS TV LGE_DLNA_SDK/1.6.0/04.30.13 DLNADOC/1.50";
const char kBubble[] = "User-Agent: BubbleUPnP UPnP/1.1";
const char kGeneric[] = "User-Agent: SomePlayer/3.1 UPnP/1.0 DLNADOC/1.50";

class Captions : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        copy_samples(media());
        // Beside the sample's own "Test Card.srt".
        write_file(videos() + "/Test Card.en.ass", "[Script Info]\nTitle: Test card\n");
        write_file(videos() + "/Loose.srt", "1\n00:00:00,000 --> 00:00:01,000\nno video\n");
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(server_->stop(), 0);
        }
    }
    void start() {
        server_ = std::make_unique<Server>();
        std::string why;
        ASSERT_TRUE(server_->start(media(), dir_->path + "/state", {}, &why)) << why;
        ASSERT_TRUE(server_->wait_log("scan done", 20000)) << server_->log();
    }
    const Server &s() { return *server_; }
    std::string media() { return dir_->path + "/media"; }
    std::string videos() { return media() + "/Videos"; }

    Soap browse_as(const std::vector<std::string> &headers, const std::string &filter = "*",
                   const std::string &id = "0/Videos") {
        Args args = {{"ObjectID", id},       {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", filter},
                     {"StartingIndex", "0"}, {"RequestedCount", "0"},                {"SortCriteria", ""}};
        Soap r = soap(s(), "ContentDirectory", "Browse", args, headers);
        EXPECT_EQ(r.fault, 0) << r.body;
        return r;
    }
    // The Result's objects, which must parse (the sec prefix declared).
    std::vector<DidlObject> objects(const Soap &r) {
        std::vector<DidlObject> out;
        std::string why;
        EXPECT_TRUE(parse_didl(r.out.at("Result"), &out, &why)) << why;
        return out;
    }
    const DidlObject *test_card(const std::vector<DidlObject> &list) {
        for (const DidlObject &o : list)
            if (o.id == "0/Videos/Test Card.mp4") return &o;
        ADD_FAILURE() << "no Test Card";
        return nullptr;
    }
    // The text of every sec:CaptionInfoEx element with sec:type `type`.
    static std::vector<std::string> sec_urls(const std::string &result, const std::string &type) {
        std::vector<std::string> urls;
        std::string open = "<sec:CaptionInfoEx sec:type=\"" + type + "\">";
        for (size_t at = result.find(open); at != std::string::npos; at = result.find(open, at + 1)) {
            size_t from = at + open.size();
            urls.push_back(result.substr(from, result.find('<', from) - from));
        }
        return urls;
    }
    static std::vector<DidlRes> caption_res(const DidlObject &o) {
        std::vector<DidlRes> out;
        for (const DidlRes &r : o.res)
            if (r.url.find("/CAPTION/") != std::string::npos) out.push_back(r);
        return out;
    }

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Server> server_;
};

// The Samsung TV: its Browse with its filter finds the video's captions as
// sec:CaptionInfoEx, the namespace declared on the root; the video's GET
// and HEAD with getcaptionInfo.sec (written as the sets write it) answer
// CaptionInfo.sec, and that URL serves the caption's bytes, with ranges.
TEST_F(Captions, SamsungTvSeesCaptionInfoExAndTheHeader) {
    start();
    Soap r = browse_as({kSamsungTv}, kSamsungFilter);
    const std::string &result = r.out["Result"];
    EXPECT_NE(result.find("<DIDL-Lite "), std::string::npos);
    EXPECT_NE(result.substr(0, result.find('>')).find(" xmlns:sec=\"http://www.sec.co.kr/\""), std::string::npos)
        << result;
    std::vector<DidlObject> list = objects(r);
    const DidlObject *card = test_card(list);
    ASSERT_NE(card, nullptr);
    std::vector<std::string> srt = sec_urls(result, "srt"), ass = sec_urls(result, "ass");
    ASSERT_EQ(srt.size(), 1u) << result;
    ASSERT_EQ(ass.size(), 1u) << result;
    EXPECT_EQ(url_path(srt[0]), "/CAPTION/DLNA-0-0" + fs::canonical(videos()).string() + "/Test%20Card.srt");
    EXPECT_EQ(srt[0].compare(0, s().base().size(), s().base()), 0) << srt[0];
    // The caption is no item of its own, and the one beside no video is
    // in no element.
    EXPECT_EQ(result.find("Loose.srt"), std::string::npos);
    EXPECT_EQ(list.size(), 2u);

    // Without the element in its filter, no element (the namespace stays).
    Soap plain = browse_as({kSamsungTv}, "dc:title,res");
    EXPECT_EQ(plain.out["Result"].find("CaptionInfoEx"), std::string::npos);

    const std::string video = card->res.at(0).url;
    for (const char *method : {"HEAD", "GET"}) {
        Http h = http(method, video,
                      {kSamsungTv, "getcaptionInfo.sec: 1", "getcontentFeatures.dlna.org: 1",
                       "transferMode.dlna.org: Streaming", "getMediaInfo.sec: 1"});
        ASSERT_EQ(h.status, 200) << method;
        EXPECT_EQ(h.headers["captioninfo.sec"], srt[0]) << method;
        EXPECT_EQ(h.headers["content-type"], "video/mp4");
    }
    // Not asked: not told.
    EXPECT_EQ(http("HEAD", video, {kSamsungTv}).headers.count("captioninfo.sec"), 0u);
    // A set whose media request says nothing of who asks: its address does.
    EXPECT_EQ(http("HEAD", video, {"getcaptionInfo.sec: 1"}).headers["captioninfo.sec"], srt[0]);
    // Its search for videos finds the same.
    Args search = {{"ContainerID", "0"},    {"SearchCriteria", "upnp:class derivedfrom \"object.item.videoItem\""},
                   {"Filter", kSamsungFilter}, {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}};
    Soap found = soap(s(), "ContentDirectory", "Search", search, {kSamsungTv});
    ASSERT_EQ(found.fault, 0) << found.body;
    EXPECT_EQ(sec_urls(found.out["Result"], "srt"), srt);

    std::string bytes = read_file(videos() + "/Test Card.srt");
    Http caption = http("GET", srt[0], {kSamsungTv, "transferMode.dlna.org: Interactive"});
    ASSERT_EQ(caption.status, 200);
    EXPECT_EQ(caption.body, bytes);
    EXPECT_EQ(caption.headers["content-type"], "text/srt; charset=utf-8");
    EXPECT_EQ(caption.headers["transfermode.dlna.org"], "Interactive");
    Http head = http("HEAD", srt[0]);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], std::to_string(bytes.size()));
    EXPECT_TRUE(head.body.empty());
    Http part = http("GET", srt[0], {"Range: bytes=2-9"});
    ASSERT_EQ(part.status, 206);
    EXPECT_EQ(part.body, bytes.substr(2, 8));
    EXPECT_EQ(part.headers["content-range"], "bytes 2-9/" + std::to_string(bytes.size()));
    Http ass_get = http("GET", ass[0]);
    ASSERT_EQ(ass_get.status, 200);
    EXPECT_EQ(ass_get.headers["content-type"], "text/x-ass; charset=utf-8");
}

// LG (NetCast and webOS) and BubbleUPnP read a caption as one more res of
// the video, of the caption's type, and only where the Filter allows res;
// they get no sec: element and no sec namespace.
TEST_F(Captions, ResClientsSeeTheCaptionAsARes) {
    start();
    for (const char *ua : {kLgNetcast, kLgWebos, kBubble}) {
        SCOPED_TRACE(ua);
        Soap r = browse_as({ua});
        EXPECT_EQ(r.out["Result"].find("sec:"), std::string::npos);
        std::vector<DidlObject> list = objects(r);
        const DidlObject *card = test_card(list);
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(card->res.size(), 3u);
        EXPECT_EQ(card->res[0].protocol_info.rfind("http-get:*:video/mp4:", 0), 0u);
        std::vector<DidlRes> captions = caption_res(*card);
        ASSERT_EQ(captions.size(), 2u);
        EXPECT_EQ(captions[0].protocol_info, "http-get:*:text/srt:*");
        EXPECT_EQ(captions[1].protocol_info, "http-get:*:text/x-ass:*");
        Http get = http("GET", captions[0].url, {ua});
        EXPECT_EQ(get.status, 200);
        EXPECT_EQ(get.body, read_file(videos() + "/Test Card.srt"));

        std::vector<DidlObject> titles = objects(browse_as({ua}, "dc:title"));
        const DidlObject *bare = test_card(titles);
        ASSERT_NE(bare, nullptr);
        EXPECT_TRUE(bare->res.empty());
    }
    for (const char *kind :
         {": lg-netcast (by its headers)", ": lg-webos (by its headers)", ": bubbleupnp (by its headers)"})
        EXPECT_TRUE(server_->wait_log(kind, 5000)) << kind;
}

// A client of no kind: the listing is byte for byte the one without any
// caption beside the video, and the video's GET tells of none.
TEST_F(Captions, GenericClientSeesNoCaption) {
    start();
    // The port changes with the restart below.
    auto unported = [&](std::string text) {
        for (size_t at = text.find(s().base()); at != std::string::npos; at = text.find(s().base(), at))
            text.replace(at, s().base().size(), "BASE");
        return text;
    };
    std::string with = browse_as({kGeneric}).out["Result"];
    EXPECT_EQ(with, browse_as({}).out["Result"]);
    EXPECT_EQ(with.find("CAPTION"), std::string::npos);
    EXPECT_EQ(with.find("sec:"), std::string::npos);
    std::vector<DidlObject> list = objects(browse_as({kGeneric}));
    const DidlObject *card = test_card(list);
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->res.size(), 1u);
    EXPECT_EQ(http("HEAD", card->res[0].url, {kGeneric, "getcaptionInfo.sec: 1"}).headers.count("captioninfo.sec"),
              0u);
    std::string kept = unported(with);
    server_->stop();
    server_.reset();
    fs::remove(videos() + "/Test Card.srt");
    fs::remove(videos() + "/Test Card.en.ass");
    start();
    EXPECT_EQ(unported(browse_as({kGeneric}).out["Result"]), kept);
}

// Only a caption the index ties to an indexed video is served through a
// caption URL: not one beside no video, not a media file, not a path that
// leaves the folder.
TEST_F(Captions, OnlyTiedCaptionsAreServed) {
    start();
    std::string real = fs::canonical(videos()).string();
    std::string base = s().base() + "/CAPTION/DLNA-0-0";
    EXPECT_EQ(http("GET", base + real + "/Test%20Card.srt").status, 200);
    EXPECT_EQ(http("GET", base + real + "/Loose.srt").status, 404);
    EXPECT_EQ(http("GET", base + real + "/Test%20Card.mp4").status, 404);
    EXPECT_EQ(http("GET", base + real + "/../Videos/Test%20Card.srt").status, 404);
    EXPECT_EQ(http("GET", base + "/etc/passwd").status, 404);
    // Links named as captions of the video lead to nothing else: neither
    // one to the loose caption nor one out of the folder is tied or served.
    fs::create_symlink(videos() + "/Loose.srt", videos() + "/Test Card.fr.srt");
    fs::create_symlink("/etc/passwd", videos() + "/Test Card.de.srt");
    for (const char *name : {"/Test%20Card.fr.srt", "/Test%20Card.de.srt"})
        EXPECT_EQ(http("GET", base + real + name).status, 404) << name;
    // Once the folder is looked at again (a rescan), still not.
    ASSERT_EQ(kill(s().pid(), SIGHUP), 0);
    ASSERT_TRUE(server_->wait_log("rescan done", 20000)) << server_->log();
    for (const char *name : {"/Test%20Card.fr.srt", "/Test%20Card.de.srt"})
        EXPECT_EQ(http("GET", base + real + name).status, 404) << name;
    std::vector<DidlObject> list = objects(browse_as({kBubble}));
    const DidlObject *card = test_card(list);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(caption_res(*card).size(), 2u);
}

// Captions come and go while the server runs: each change is evented
// (its folder in ContainerUpdateIDs) and changes the video's element.
TEST_F(Captions, AddingAndRemovingACaptionIsEvented) {
    start();
    EventListener listener;
    std::string why;
    ASSERT_TRUE(listener.start("127.0.0.1", &why)) << why;
    long status = 0;
    subscribe(s(), "ContentDirectory", "http://127.0.0.1:" + std::to_string(listener.port()) + "/", &status);
    ASSERT_EQ(status, 200);
    ASSERT_TRUE(listener.wait(1, 20000));
    auto caption_count = [&] {
        std::vector<DidlObject> list = objects(browse_as({kBubble}));
        const DidlObject *card = test_card(list);
        return card == nullptr ? size_t(99) : caption_res(*card).size();
    };
    ASSERT_EQ(caption_count(), 2u);
    std::string before = browse_as({kSamsungTv}, kSamsungFilter).out["Result"];
    std::string update = browse_as({kSamsungTv}).out["UpdateID"];

    // The first event after `from` that names the Videos folder, or -1.
    auto videos_event = [&](size_t from) {
        for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(20);) {
            std::vector<EventListener::Event> now = listener.events();
            for (size_t i = from; i < now.size(); ++i)
                if (event_value(now[i].body, "ContainerUpdateIDs").find("0/Videos,") != std::string::npos)
                    return static_cast<long>(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1L;
    };
    size_t seen = listener.events().size();
    write_file(videos() + "/Test Card.en.srt", "1\n00:00:00,000 --> 00:00:01,000\nEnglish\n");
    long added = videos_event(seen);
    ASSERT_GE(added, 0) << "an event for the new caption";
    EXPECT_EQ(caption_count(), 3u);
    std::string after = browse_as({kSamsungTv}, kSamsungFilter).out["Result"];
    EXPECT_NE(after, before);
    EXPECT_EQ(sec_urls(after, "srt").size(), 2u) << after;
    EXPECT_NE(browse_as({kSamsungTv}).out["UpdateID"], update);

    seen = listener.events().size();
    fs::remove(videos() + "/Test Card.en.srt");
    ASSERT_GE(videos_event(seen), 0) << "an event for the caption gone";
    EXPECT_EQ(caption_count(), 2u);
    EXPECT_EQ(browse_as({kSamsungTv}, kSamsungFilter).out["Result"], before);

    // The video gone takes its captions along; back, it has them again.
    seen = listener.events().size();
    fs::rename(videos() + "/Test Card.mp4", dir_->path + "/Test Card.mp4");
    ASSERT_GE(videos_event(seen), 0);
    std::string real = fs::canonical(videos()).string();
    EXPECT_EQ(http("GET", s().base() + "/CAPTION/DLNA-0-0" + real + "/Test%20Card.srt").status, 404);
    seen = listener.events().size();
    fs::rename(dir_->path + "/Test Card.mp4", videos() + "/Test Card.mp4");
    ASSERT_GE(videos_event(seen), 0);
    EXPECT_EQ(caption_count(), 2u);
}

// Names with the bytes that URLs and lines are cut at, and a caption that
// is not UTF-8: served as stored, its charset named only where known.
TEST_F(Captions, HostileNamesAndOtherCharsetsAreServedAsStored) {
    const std::string odd = "Odd ?#%25\nname";
    fs::copy_file(videos() + "/Test Card.mp4", videos() + "/" + odd + ".mp4");
    const std::string odd_bytes = "1\n00:00:00,000 --> 00:00:01,000\n?#%\n";
    write_file(videos() + "/" + odd + ".srt", odd_bytes);
    const std::string latin1 = "1\n00:00:00,000 --> 00:00:01,000\nCaf\xe9 cr\xe8me\n";
    write_file(videos() + "/Test Card.fr.srt", latin1);
    const std::string bom = "\xef\xbb\xbf<SAMI><BODY><SYNC Start=0><P>Caf\xc3\xa9</SAMI>\n";
    write_file(videos() + "/Test Card.smi", bom);
    start();
    std::vector<DidlObject> list = objects(browse_as({kBubble}));
    const DidlObject *card = test_card(list);
    const DidlObject *odd_video = nullptr;
    for (const DidlObject &o : list)
        if (o.id.find("Odd ") != std::string::npos) odd_video = &o;
    ASSERT_NE(card, nullptr);
    ASSERT_NE(odd_video, nullptr);

    std::vector<DidlRes> odd_captions = caption_res(*odd_video);
    ASSERT_EQ(odd_captions.size(), 1u);
    Http get = http("GET", odd_captions[0].url);
    ASSERT_EQ(get.status, 200) << odd_captions[0].url;
    EXPECT_EQ(get.body, odd_bytes);

    std::map<std::string, Http> by_name;
    for (const DidlRes &r : caption_res(*card)) by_name[r.url.substr(r.url.rfind('/') + 1)] = http("GET", r.url);
    ASSERT_EQ(by_name.count("Test%20Card.fr.srt"), 1u);
    ASSERT_EQ(by_name.count("Test%20Card.smi"), 1u);
    const Http &fr = by_name["Test%20Card.fr.srt"];
    EXPECT_EQ(fr.body, latin1);
    EXPECT_EQ(fr.headers.at("content-type"), "text/srt");
    const Http &smi = by_name["Test%20Card.smi"];
    EXPECT_EQ(smi.body, bom);
    EXPECT_EQ(smi.headers.at("content-type"), "smi/caption; charset=utf-8");
}

}  // namespace
