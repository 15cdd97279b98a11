// The clients of a living room, emulated with the requests they send: each
// gets what its kind in the client table says, and a client that matches
// no kind gets what every client got before there was a table.  One server
// per test: the server remembers a client's kind by its address, and every
// client here comes from 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "server_harness.h"

using namespace servertest;

namespace {

const char kXbox[] = "User-Agent: Xbox/2.0.8955.0 UPnP/1.0 Xbox/2.0.8955.0";
const char kSamsungTv[] = "User-Agent: SEC_HHP_[TV]UE40ES6100/1.0 DLNADOC/1.50";
const char kSamsungPc[] = "User-Agent: SEC_HHP_[PC]LPC001/1.0 DLNADOC/1.50";
const char kGeneric[] = "User-Agent: SomePlayer/3.1 UPnP/1.0 DLNADOC/1.50";

class Kinds : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        copy_samples(media());
        // An AVI for the clients that want their own MIME type for it (the
        // typing goes by the name).
        write_file(media() + "/Videos/Clip.avi", read_file(media() + "/Videos/Test Card.mp4"));
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(server_->stop(), 0);
        }
    }
    // The folder tree as the root: the tests find their folders there.
    void start(std::vector<std::string> extra = {}) {
        server_ = std::make_unique<Server>();
        std::string why;
        extra.insert(extra.end(), {"--tree", "folders"});
        ASSERT_TRUE(server_->start(media(), dir_->path + "/state", extra, &why)) << why;
        ASSERT_TRUE(server_->wait_log("scan done", 20000)) << server_->log();
    }
    const Server &s() { return *server_; }
    std::string media() { return dir_->path + "/media"; }

    Http description(const std::vector<std::string> &headers) {
        return http("GET", s().base() + "/description.xml", headers);
    }
    Soap browse_as(const std::string &id, const std::vector<std::string> &headers, const std::string &count = "0",
                   const std::string &flag = "BrowseDirectChildren") {
        Args args = {{"ObjectID", id},       {"BrowseFlag", flag},     {"Filter", "*"},
                     {"StartingIndex", "0"}, {"RequestedCount", count}, {"SortCriteria", ""}};
        return soap(s(), "ContentDirectory", "Browse", args, headers);
    }
    Soap search_as(const std::string &id, const std::string &criteria, const std::vector<std::string> &headers) {
        Args args = {{"ContainerID", id},    {"SearchCriteria", criteria}, {"Filter", "*"},
                     {"StartingIndex", "0"}, {"RequestedCount", "0"},      {"SortCriteria", ""}};
        return soap(s(), "ContentDirectory", "Search", args, headers);
    }
    // The id of the root's folder with this title.
    std::string folder(const std::string &title) {
        for (const DidlObject &o : browse_objects(s(), "0"))
            if (o.container && o.title == title) return o.id;
        ADD_FAILURE() << "no folder " << title;
        return "";
    }
    std::vector<DidlObject> objects(const Soap &r) {
        std::vector<DidlObject> out;
        std::string why;
        EXPECT_TRUE(parse_didl(r.out.at("Result"), &out, &why)) << why;
        return out;
    }
    const DidlObject *titled(const std::vector<DidlObject> &list, const std::string &title) {
        for (const DidlObject &o : list)
            if (o.title == title) return &o;
        return nullptr;
    }

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Server> server_;
};

// The Xbox 360: it lists the server only with Windows Media Connect's name,
// browses the fixed id 4 for music, searches 15 for videos, and plays AVI
// only as video/avi, its media GET saying nothing of who asks.
TEST_F(Kinds, Xbox360SeesWindowsMediaConnectAndItsFixedIds) {
    start();
    Http d = description({kXbox});
    ASSERT_EQ(d.status, 200);
    EXPECT_NE(d.body.find("<modelName>Windows Media Connect"), std::string::npos) << d.body;
    EXPECT_NE(d.body.find("<modelNumber>2.0</modelNumber>"), std::string::npos) << d.body;
    EXPECT_EQ(d.body.find("sec:ProductCap"), std::string::npos);

    Soap music = browse_as("4", {kXbox});
    ASSERT_EQ(music.fault, 0) << music.body;
    std::vector<DidlObject> tracks = objects(music);
    EXPECT_EQ(music.out["TotalMatches"], "5");
    ASSERT_EQ(tracks.size(), 5u);
    for (const DidlObject &t : tracks) EXPECT_EQ(t.upnp_class.rfind("object.item.audioItem", 0), 0u) << t.upnp_class;
    EXPECT_NE(titled(tracks, "Rain"), nullptr);

    // Genres, artists, albums: the views' containers of each, whatever the tree.
    for (const auto &view : {std::make_pair("5", "object.container.genre.musicGenre"),
                             std::make_pair("6", "object.container.person.musicArtist"),
                             std::make_pair("7", "object.container.album.musicAlbum")}) {
        Soap listed = browse_as(view.first, {kXbox});
        ASSERT_EQ(listed.fault, 0) << view.first << listed.body;
        std::vector<DidlObject> found = objects(listed);
        EXPECT_FALSE(found.empty()) << view.first;
        EXPECT_EQ(listed.out["TotalMatches"], std::to_string(found.size())) << view.first;
        for (const DidlObject &o : found) EXPECT_EQ(o.upnp_class, view.second) << view.first;
    }
    Soap playlists = browse_as("F", {kXbox});
    ASSERT_EQ(playlists.fault, 0) << playlists.body;
    EXPECT_EQ(playlists.out["TotalMatches"], "1");

    Soap videos = search_as("15", "upnp:class derivedfrom \"object.item.videoItem\"", {kXbox});
    ASSERT_EQ(videos.fault, 0) << videos.body;
    std::vector<DidlObject> clips = objects(videos);
    const DidlObject *avi = nullptr;
    for (const DidlObject &o : clips) {
        EXPECT_EQ(o.upnp_class.rfind("object.item.videoItem", 0), 0u) << o.upnp_class;
        if (!o.res.empty() && o.res[0].url.find("Clip.avi") != std::string::npos) avi = &o;
    }
    EXPECT_EQ(clips.size(), 3u);
    ASSERT_NE(avi, nullptr) << videos.out["Result"];
    EXPECT_EQ(avi->res[0].protocol_info.rfind("http-get:*:video/avi:", 0), 0u) << avi->res[0].protocol_info;

    // It searches in the music id as well as browsing it.
    Soap songs = search_as("4", "upnp:class derivedfrom \"object.item.audioItem\"", {kXbox});
    ASSERT_EQ(songs.fault, 0) << songs.body;
    EXPECT_EQ(songs.out["TotalMatches"], "5");

    Soap photos = search_as("16", "upnp:class derivedfrom \"object.item.imageItem\"", {kXbox});
    ASSERT_EQ(photos.fault, 0) << photos.body;
    EXPECT_EQ(photos.out["TotalMatches"], "8");

    // The media GET: no User-Agent of the Xbox's, the same address.
    Http get = http("HEAD", avi->res[0].url);
    ASSERT_EQ(get.status, 200);
    EXPECT_EQ(get.headers["content-type"], "video/avi");
    EXPECT_TRUE(server_->wait_log(": xbox360 (remembered for its address)", 5000)) << server_->log();
    EXPECT_TRUE(server_->wait_log(": xbox360 (by its headers), xbox-ids wmc-model", 5000)) << server_->log();
}

// A Samsung TV gets its feature list, pointing at containers that browse,
// and sec:ProductCap; Samsung's PC application is no TV and gets neither.
TEST_F(Kinds, SamsungTvGetsFeatureListAndProductCapThePcApplicationDoesNot) {
    start();
    Http tv = description({kSamsungTv});
    ASSERT_EQ(tv.status, 200);
    EXPECT_NE(tv.body.find("xmlns:sec=\"http://www.sec.co.kr/dlna\""), std::string::npos) << tv.body;
    EXPECT_NE(tv.body.find("<sec:ProductCap>"), std::string::npos) << tv.body;
    EXPECT_EQ(tv.body.find("Windows Media Connect"), std::string::npos);

    Soap features = soap(s(), "ContentDirectory", "X_GetFeatureList", {}, {kSamsungTv});
    ASSERT_EQ(features.fault, 0) << features.body;
    const std::string &list = features.out["FeatureList"];
    EXPECT_NE(list.find("<Features xmlns=\"urn:schemas-upnp-org:av:avs\""), std::string::npos) << list;
    EXPECT_NE(list.find("<Feature name=\"samsung.com_BASICVIEW\" version=\"1\">"), std::string::npos) << list;
    for (const char *type : {"object.item.audioItem", "object.item.videoItem", "object.item.imageItem"}) {
        std::string key = "type=\"" + std::string(type) + "\"";
        size_t at = list.find(key);
        ASSERT_NE(at, std::string::npos) << type << list;
        size_t open = list.rfind("<container id=\"", at);
        ASSERT_NE(open, std::string::npos);
        open += 15;
        std::string id = list.substr(open, list.find('"', open) - open);
        Soap b = browse_as(id, {kSamsungTv});
        EXPECT_EQ(b.fault, 0) << type << " -> " << id;
    }

    // The PC application, on another server (the address remembers the TV).
    server_->stop();
    server_.reset();
    start();
    Http pc = description({kSamsungPc});
    EXPECT_EQ(pc.body.find("sec:"), std::string::npos) << pc.body;
    Soap refused = soap(s(), "ContentDirectory", "X_GetFeatureList", {}, {kSamsungPc});
    EXPECT_EQ(refused.fault, 401) << refused.body;
    EXPECT_TRUE(server_->wait_log(": samsung-pc (by its headers)", 5000)) << server_->log();
}

// A client that matches no kind: the answers are those of a request that
// names no client at all, which are what the server gave before the table
// (the Xbox's ids unknown, AVI as the library types it, the DLNA headers).
TEST_F(Kinds, GenericClientGetsTheCommonAnswers) {
    start();
    Http plain = description({});
    Http generic = description({kGeneric});
    ASSERT_EQ(generic.status, 200);
    EXPECT_EQ(generic.body, plain.body);
    EXPECT_NE(generic.body.find("<modelName>upnpav-server</modelName>"), std::string::npos);
    EXPECT_EQ(generic.body.find("sec:"), std::string::npos);

    std::string videos = folder("Videos");
    Soap as_generic = browse_as(videos, {kGeneric});
    Soap as_none = browse_as(videos, {});
    ASSERT_EQ(as_generic.fault, 0);
    EXPECT_EQ(as_generic.body, as_none.body);
    std::vector<DidlObject> clips = objects(as_generic);
    const DidlObject *avi = nullptr;
    for (const DidlObject &o : clips)
        if (!o.res.empty() && o.res[0].url.find("Clip.avi") != std::string::npos) avi = &o;
    ASSERT_NE(avi, nullptr) << as_generic.out["Result"];
    EXPECT_EQ(avi->res[0].protocol_info.rfind("http-get:*:video/x-msvideo:", 0), 0u) << avi->res[0].protocol_info;

    EXPECT_EQ(browse_as("4", {kGeneric}).fault, 701);
    EXPECT_EQ(search_as("15", "*", {kGeneric}).fault, 710);
    EXPECT_EQ(soap(s(), "ContentDirectory", "X_GetFeatureList", {}, {kGeneric}).fault, 401);

    Http get = http("HEAD", avi->res[0].url, {kGeneric});
    ASSERT_EQ(get.status, 200);
    EXPECT_EQ(get.headers["content-type"], "video/x-msvideo");
    EXPECT_EQ(get.headers["transfermode.dlna.org"], "Streaming");
    EXPECT_TRUE(server_->wait_log(": generic (not identified)", 5000)) << server_->log();
}

// A user's kind (--clients) with every simple flag, matched by its
// User-Agent; a pin gives a badly identified client a kind by its address.
TEST_F(Kinds, UserTableFlagsAndPins) {
    write_file(dir_->path + "/clients.table",
               "[tester]\nname = Test set\nmatch = ua \"TestSet/\"\nflags = no-dlna\nmax-page = 2\n"
               "mime = mp3=audio/x-test\n");
    start({"--clients", dir_->path + "/clients.table"});
    const char *ua = "User-Agent: TestSet/1.0";
    std::string music = folder("Music");
    for (const char *count : {"0", "10"}) {
        Soap page = browse_as(music, {ua}, count);
        ASSERT_EQ(page.fault, 0) << page.body;
        EXPECT_EQ(page.out["NumberReturned"], "2") << count;
    }
    Soap one = browse_as(music, {ua}, "1");
    EXPECT_EQ(one.out["NumberReturned"], "1");
    std::string mp3_url;
    std::string piano;
    for (const DidlObject &o : browse_objects(s(), music))
        if (o.container && o.title == "Quiet Piano") piano = o.id;
    for (const DidlObject &o : objects(browse_as(piano, {ua}))) {
        ASSERT_FALSE(o.res.empty());
        EXPECT_EQ(o.res[0].protocol_info, "http-get:*:audio/x-test:*");
        mp3_url = o.res[0].url;
    }
    ASSERT_FALSE(mp3_url.empty());
    Http get = http("HEAD", mp3_url, {"transferMode.dlna.org: Streaming", "getcontentFeatures.dlna.org: 1"});
    ASSERT_EQ(get.status, 200);
    EXPECT_EQ(get.headers["content-type"], "audio/x-test");
    EXPECT_EQ(get.headers.count("contentfeatures.dlna.org"), 0u);
    EXPECT_EQ(get.headers.count("transfermode.dlna.org"), 0u);
    server_->stop();
    server_.reset();

    // Pinned: no header tells the Xbox, its address does.
    start({"--client", "127.0.0.1,xbox360"});
    Http d = description({});
    EXPECT_NE(d.body.find("Windows Media Connect"), std::string::npos);
    EXPECT_TRUE(server_->wait_log(": xbox360 (pinned by address)", 5000)) << server_->log();
}

// A pin that names no kind stops the start, saying where it was given.
TEST_F(Kinds, BadPinStopsTheStart) {
    write_file(dir_->path + "/server.conf", "client=127.0.0.1,no-such-kind\n");
    std::string command = std::string("timeout 60 ") + UPNPAV_SERVER_BINARY_FOR_TESTS + " --address 127.0.0.1" +
                          " --state-dir '" + dir_->path + "/state' --config '" + dir_->path + "/server.conf' --media '" +
                          media() + "' 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 124) << status;
    EXPECT_NE(out.find("server.conf:1: no client kind 'no-such-kind'"), std::string::npos) << out;
}

}  // namespace
