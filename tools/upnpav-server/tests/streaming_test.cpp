// Every URL the library writes, requested back over HTTP: plain, ranges,
// HEAD, scaled pictures, album art, files over 4 GB, and everything that
// must not be served.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <stb_image.h>

#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

// 5368709120 bytes, more than the 4294967296 that 32 bits can count. The ull suffix keeps the
// shift itself from overflowing an int.
constexpr uint64_t kBig = 5ull << 30;  // 5 GiB, sparse

class Streaming : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        std::string media = dir_->path + "/media", outside = dir_->path + "/outside";
        // The samples come first, since the files below are copied from them. All of the library
        // is in place before the server starts.
        copy_samples(media);
        fs::create_directory(outside);
        std::string track = media + "/Music/Quiet Piano/01 Morning.mp3";
        fs::copy_file(track, outside + "/secret.mp3");
        // A '%' in a file name must survive the escaping in the id and in the URL;
        // PlainRangesAndHead requests this one.
        fs::copy_file(track, media + "/Music/100% Pure.mp3");
        fs::copy_file(track, media + "/Music/.hidden.mp3");
        // The links sit inside the library but lead out of it, one to a file and one to a folder.
        // NothingOutsideTheIndexIsServed asks for the track through both.
        fs::create_symlink(outside + "/secret.mp3", media + "/Music/Out.mp3");
        fs::create_directory_symlink(outside, media + "/Linked");
        // A sparse track of 5 GiB: the first bytes are a real MP3.
        fs::copy_file(track, media + "/Music/Big.mp3");
        // truncate lengthens the file without writing data, so it takes little disk space, and all
        // bytes past the original track read as zero.
        ASSERT_EQ(truncate((media + "/Music/Big.mp3").c_str(), static_cast<off_t>(kBig)), 0);
        server_ = new Server;
        start_suite_server(server_, *dir_, media, 20000);
    }
    static void TearDownTestSuite() {
        end_suite_server(&server_, &dir_);
    }
    const Server &s() { return *server_; }
    std::string media() { return dir_->path + "/media"; }

    DidlObject item(const std::string &folder, const std::string &id) { return child_of(s(), folder, id); }
    static TempDir *dir_;
    static Server *server_;
};
TempDir *Streaming::dir_;
Server *Streaming::server_;

std::string fourth_field(const std::string &protocol_info) {
    size_t at = 0;
    // Each search starts one past the colon found before. In
    // "http-get:*:audio/mpeg:DLNA.ORG_OP=01" at goes 8, 10, 21 and the result starts at 22; with
    // fewer than three colons it is empty.
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = protocol_info.find(':', at + 1);
    return at == std::string::npos ? "" : protocol_info.substr(at + 1);
}

TEST_F(Streaming, PlainRangesAndHead) {
    DidlObject track = item("0/Music/Quiet Piano", "0/Music/Quiet Piano/01 Morning.mp3");
    ASSERT_EQ(track.res.size(), 1u);
    const std::string url = track.res[0].url;
    std::string bytes = read_file(media() + "/Music/Quiet Piano/01 Morning.mp3");
    std::string size = std::to_string(bytes.size());

    Http h = http("GET", url);
    ASSERT_EQ(h.status, 200) << url;
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print the whole track into the log.
    EXPECT_TRUE(h.body == bytes);
    EXPECT_EQ(h.headers["content-type"], "audio/mpeg");
    EXPECT_EQ(h.headers["contentfeatures.dlna.org"], fourth_field(track.res[0].protocol_info));
    EXPECT_EQ(h.headers["transfermode.dlna.org"], "Streaming");

    h = http("GET", url, {"Range: bytes=10-19"});
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.headers["content-range"], "bytes 10-19/" + size);
    // Both ends of a byte range are included, so 10-19 is ten bytes.
    EXPECT_EQ(h.body, bytes.substr(10, 10));
    h = http("GET", url, {"Range: bytes=-5"});
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.body, bytes.substr(bytes.size() - 5));
    // The last byte has the offset size - 1, so a range that starts at size has nothing to give
    // and must be refused, not answered with an empty body.
    h = http("GET", url, {"Range: bytes=" + size + "-"});
    EXPECT_EQ(h.status, 416);

    h = http("HEAD", url);
    EXPECT_EQ(h.status, 200);
    // HEAD must state the full length of the file although it sends no body.
    EXPECT_EQ(h.headers["content-length"], size);
    EXPECT_EQ(h.headers["content-type"], "audio/mpeg");
    EXPECT_TRUE(h.body.empty());

    // A video the same way, as a stream.
    DidlObject video = item("0/Videos", "0/Videos/Test Card.mp4");
    ASSERT_EQ(video.res.size(), 1u);
    h = http("GET", video.res[0].url, {"Range: bytes=0-99"});
    EXPECT_EQ(h.status, 206) << video.res[0].url;
    EXPECT_EQ(h.headers["content-type"], "video/mp4");
    EXPECT_EQ(h.headers["transfermode.dlna.org"], "Streaming");
    EXPECT_EQ(h.body, read_file(media() + "/Videos/Test Card.mp4").substr(0, 100));

    // A name with a '%' is escaped by the library and read back once.
    DidlObject pure = item("0/Music", "0/Music/100%25 Pure.mp3");
    ASSERT_EQ(pure.res.size(), 1u);
    // The id escapes only the '%', while the URL escapes the space too. Unescaping the URL once
    // gives "100% Pure.mp3", the name on disk.
    EXPECT_NE(pure.res[0].url.find("100%25%20Pure.mp3"), std::string::npos) << pure.res[0].url;
    h = http("GET", pure.res[0].url);
    EXPECT_EQ(h.status, 200);
    EXPECT_TRUE(h.body == bytes);
}

TEST_F(Streaming, PicturesAreInteractiveAndScaledToTheNamedSize) {
    DidlObject lake = item("0/Photos", "0/Photos/Lake (4000x3000).jpg");
    // At least the original, which is expected first, and one scaled version.
    ASSERT_GE(lake.res.size(), 2u);
    Http original = http("GET", lake.res[0].url);
    EXPECT_EQ(original.status, 200);
    EXPECT_EQ(original.headers["content-type"], "image/jpeg");
    EXPECT_EQ(original.headers["transfermode.dlna.org"], "Interactive");

    std::vector<std::string> scaled;
    for (const DidlRes &r : lake.res)
        if (r.url.find("/SCALEIMAGE/") != std::string::npos) scaled.push_back(r.url);
    // The album art is checked like the scaled versions, so its URL must name a size in the same
    // way.
    if (!lake.album_art.empty()) scaled.push_back(lake.album_art);
    ASSERT_GE(scaled.size(), 2u);
    for (const std::string &url : scaled) {
        long want_w = number_after(url, "/SCALEIMAGE/");
        // The width just read becomes part of the text to search for, which leads to the height:
        // in "/SCALEIMAGE/160/120/" the first search gives 160, and "/SCALEIMAGE/160/" then gives
        // 120.
        long want_h = number_after(url, "/SCALEIMAGE/" + std::to_string(want_w) + "/");
        ASSERT_GT(want_w, 0) << url;
        Http h = http("GET", url);
        ASSERT_EQ(h.status, 200) << url;
        EXPECT_EQ(h.headers["content-type"], "image/jpeg") << url;
        int w = 0, hgt = 0, n = 0;
        // Only the picture's header is read here; that is enough for the size and doesn't decode
        // the pixels.
        ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc *>(h.body.data()),
                                          static_cast<int>(h.body.size()), &w, &hgt, &n))
            << url;
        EXPECT_EQ(w, want_w) << url;
        EXPECT_EQ(hgt, want_h) << url;
        EXPECT_EQ(std::to_string(h.body.size()), h.headers["content-length"]);
        // The second time from the cache: the same bytes.
        EXPECT_TRUE(http("GET", url).body == h.body);
    }
    std::set<std::string> sizes;
    // Cutting at "/DLNA-" leaves the address and the two numbers, so URLs that differ only in what
    // follows count as one size.
    for (const std::string &url : scaled) sizes.insert(url.substr(0, url.find("/DLNA-")));
    size_t cached = 0;
    // The state folder belongs to the whole suite. A test that runs earlier and leaves another
    // file in this folder would upset the count.
    for (const auto &e : fs::directory_iterator(dir_->path + "/state/pictures")) cached += e.is_regular_file();
    EXPECT_EQ(cached, sizes.size()) << "one cached copy per size";
}

TEST_F(Streaming, AlbumArtIsThePictureInTheTrack) {
    for (const char *id : {"0/Music/Quiet Piano/01 Morning.mp3", "0/Music/Quiet Piano/02 Evening.mp3"}) {
        DidlObject track = item("0/Music/Quiet Piano", id);
        ASSERT_NE(track.album_art.find("/EXTRACTALBUMART/"), std::string::npos) << id;
        Http h = http("GET", track.album_art);
        ASSERT_EQ(h.status, 200) << track.album_art;
        // The picture is passed on in whatever format the track holds, so any image type will do.
        EXPECT_EQ(h.headers["content-type"].compare(0, 6, "image/"), 0);
        int w = 0, hgt = 0, n = 0;
        EXPECT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc *>(h.body.data()),
                                          static_cast<int>(h.body.size()), &w, &hgt, &n))
            << id;
        EXPECT_GT(w, 0);
    }
    // A track without a picture has no album art to give.
    DidlObject bells = item("0/Music", "0/Music/Bells.m4a");
    ASSERT_EQ(bells.res.size(), 1u);
    std::string path = url_path(bells.res[0].url);
    // An album art URL made by hand from the track's own: the 9 characters of "/DLNA-3-0" are
    // skipped, and the file's path after them is kept.
    std::string art = s().base() + "/EXTRACTALBUMART/m4a/DLNA-14-0" + path.substr(path.find("/DLNA-3-0") + 9);
    // The extension is swapped in place, which works because "m4a" and "jpg" are both three
    // letters long.
    art.replace(art.size() - 3, 3, "jpg");
    EXPECT_EQ(http("GET", art).status, 404) << art;
}

TEST_F(Streaming, NothingOutsideTheIndexIsServed) {
    DidlObject track = item("0/Music/Quiet Piano", "0/Music/Quiet Piano/01 Morning.mp3");
    std::string path = url_path(track.res[0].url);
    // 6 characters for "/DLNA-" and 3 for "1-0", so the prefix ends just before the file's path.
    std::string prefix = s().base() + path.substr(0, path.find("/DLNA-") + 9);  // /AUDIO/DLNA-1-0
    std::string m = media();
    std::string outside = dir_->path + "/outside/secret.mp3";
    // The cases fall into groups: paths that leave the library, plainly or escaped; links; things
    // inside it that aren't streams; other spellings of a track that is served; and URL forms with
    // the wrong kind, size or extension. Each must give 404, so a listed file answers only to its
    // own spelling and kind.
    const std::string cases[] = {
        prefix + "/etc/passwd",
        prefix + outside,
        prefix + m + "/Music/../../outside/secret.mp3",
        prefix + m + "/Music/%2e%2e/%2e%2e/outside/secret.mp3",
        prefix + m + "/Music/%2E%2E%2F%2E%2E%2Foutside%2Fsecret.mp3",
        prefix + m + "/Music/..%5c..%5coutside%5csecret.mp3",
        prefix + m + "/Music/..\\..\\outside\\secret.mp3",
        prefix + m + "/Music/Out.mp3",            // symlink to a file outside
        prefix + m + "/Linked/secret.mp3",        // through a symlinked folder
        prefix + m + "/Music/.hidden.mp3",        // inside, not shared
        prefix + m + "/Music/Road%20Trip.m3u",    // a playlist is no stream
        prefix + m + "/Music",                    // a folder
        prefix + dir_->path + "/state/media.db",
        prefix + m + "/Music/Quiet%20Piano//01%20Morning.mp3",
        prefix + m + "/Music/Quiet%20Piano/./01%20Morning.mp3",
        prefix + m + "/Music/Quiet%20Piano/01%20Morning.mp3%00.jpg",
        s().base() + "/VIDEO/DLNA-1-0" + m + "/Music/Quiet%20Piano/01%20Morning.mp3",  // not its kind
        s().base() + "/AUDIO/dlna-1-0" + m + "/Music/Quiet%20Piano/01%20Morning.mp3",
        s().base() + "/AUDIO" + m + "/Music/Quiet%20Piano/01%20Morning.mp3",
        s().base() + "/12/AUDIO/DLNA-1-0" + m + "/Music/Quiet%20Piano/01%20Morning.mp3",
        s().base() + "/SCALEIMAGE/160/160/DLNA-14-1" + m + "/Music/Quiet%20Piano/01%20Morning.mp3",
        s().base() + "/SCALEIMAGE/99999/99999/DLNA-14-1" + m + "/Photos/Stamp%20(160x120).jpg",
        s().base() + "/SCALEIMAGE/0/0/DLNA-14-1" + m + "/Photos/Stamp%20(160x120).jpg",
        s().base() + "/SCALEIMAGE/-5/-5/DLNA-14-1" + m + "/Photos/Stamp%20(160x120).jpg",
        s().base() + "/EXTRACTALBUMART/..%2f..%2fetc/DLNA-14-0" + m + "/Music/Quiet%20Piano/01%20Morning.jpg",
        s().base() + "/EXTRACTALBUMART/mp3/DLNA-14-0" + m + "/../outside/secret.jpg",
        s().base() + "/EXTRACTALBUMART/mp3/DLNA-14-0" + m + "/Music/Out.jpg",
    };
    for (const std::string &url : cases) {
        Http h = http("GET", url);
        // A status of 0 means there was no HTTP answer at all. Checking it apart from the 404
        // shows the transport error in the log.
        EXPECT_GT(h.status, 0) << url << ": " << h.error;
        EXPECT_EQ(h.status, 404) << url;
        // "ID3" opens the tag at the head of an MP3 file, so finding it would mean that track
        // bytes came along with the error.
        EXPECT_EQ(h.body.find("ID3"), std::string::npos) << url;
    }
    // Shows that the prefix itself works. Without this, a wrongly built prefix would give 404
    // everywhere and the cases above would prove nothing.
    EXPECT_EQ(http("GET", prefix + m + "/Music/Quiet%20Piano/01%20Morning.mp3").status, 200) << "the control case";
}

TEST_F(Streaming, FilesOverFourGigabytes) {
    DidlObject big = item("0/Music", "0/Music/Big.mp3");
    ASSERT_EQ(big.res.size(), 1u);
    Http h = http("HEAD", big.res[0].url);
    EXPECT_EQ(h.status, 200);
    // A length cut to 32 bits would read 1073741824 here.
    EXPECT_EQ(h.headers["content-length"], std::to_string(kBig));
    // Starts exactly at 2^32 and asks for eight bytes. An offset cut to 32 bits would become 0 and
    // return the start of the MP3 instead of the zeros expected below.
    h = http("GET", big.res[0].url, {"Range: bytes=4294967296-4294967303"});
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.headers["content-range"], "bytes 4294967296-4294967303/" + std::to_string(kBig));
    EXPECT_EQ(h.body, std::string(8, '\0'));
    // A suffix range is counted back from the full size: 5368709100 to 5368709119.
    h = http("GET", big.res[0].url, {"Range: bytes=-20"});
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.headers["content-range"],
              "bytes " + std::to_string(kBig - 20) + "-" + std::to_string(kBig - 1) + "/" + std::to_string(kBig));
    EXPECT_EQ(h.body.size(), 20u);
}

size_t stop_after_a_little(char *, size_t size, size_t n, void *got) {
    // Adds the chunk before testing the limit, so the total is above 262144 when the transfer is
    // dropped, which the caller checks. With chunks of 16384 bytes the seventeenth is refused.
    size_t *total = static_cast<size_t *>(got);
    *total += size * n;
    return *total > 256 * 1024 ? 0 : size * n;  // 0: curl drops the connection
}

TEST_F(Streaming, ClientsThatDropMidStreamCostNothing) {
    DidlObject big = item("0/Music", "0/Music/Big.mp3");
    ASSERT_EQ(big.res.size(), 1u);
    ASSERT_EQ(http("GET", big.res[0].url, {"Range: bytes=0-9"}).status, 206);  // the pool is warm
    // Gives the first request time to wind down, so that its connection isn't counted in the
    // baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fds = open_fds(s().pid()), thr = threads(s().pid());
    // Twenty rounds make a leak visible: one descriptor or thread lost per client would end about
    // 20 above the baseline.
    for (int i = 0; i < 20; ++i) {
        CURL *c = curl_easy_init();
        size_t got = 0;
        // No range is asked for, so nearly all of the 5 GiB is still unsent when the client goes
        // away.
        curl_easy_setopt(c, CURLOPT_URL, big.res[0].url.c_str());
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stop_after_a_little);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
        // curl reports a write error when the callback takes fewer bytes than it was given. A
        // finished or timed out transfer would give another code.
        EXPECT_EQ(curl_easy_perform(c), CURLE_WRITE_ERROR);
        curl_easy_cleanup(c);
        EXPECT_GT(got, 256u * 1024);
    }
    // The sending threads notice the closed connection and give back the
    // file and the thread.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The server cleans up on its own threads after the client has gone, so the count is polled
    // for up to ten seconds instead of being read once.
    while (open_fds(s().pid()) > fds && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(open_fds(s().pid()), fds);
    // Two extra threads are allowed, far fewer than the 20 that stuck senders would leave.
    EXPECT_LE(threads(s().pid()), thr + 2);
    EXPECT_EQ(http("GET", big.res[0].url, {"Range: bytes=0-9"}).status, 206);
}

// A renderer that paused keeps its connection and reads nothing: the
// server's sending thread waits on it, and a stop must not wait as long.
TEST(StreamingStop, APausedClientDoesNotHoldTheStop) {
    // Has its own folder and server, because it stops the server, which the tests of the Streaming
    // suite share.
    TempDir dir;
    std::string media = dir.path + "/media";
    copy_samples(media);
    // The file has to be far larger than the socket buffers on both sides; a short track would be
    // sent completely and no thread would be left waiting.
    fs::copy_file(media + "/Music/Quiet Piano/01 Morning.mp3", media + "/Music/Big.mp3");
    ASSERT_EQ(truncate((media + "/Music/Big.mp3").c_str(), static_cast<off_t>(kBig)), 0);
    Server s;
    std::string why;
    ASSERT_TRUE(s.start(media, dir.path + "/state", {}, &why)) << why;
    // Browsing before the scan is done could miss the track.
    ASSERT_TRUE(s.wait_log("scan done", 20000)) << s.log();
    std::string url;
    for (const DidlObject &o : browse_objects(s, "0/Music"))
        if (o.id == "0/Music/Big.mp3" && o.res.size() == 1) url = o.res[0].url;
    ASSERT_FALSE(url.empty());

    // A plain socket is used because the client must stay connected without reading, while curl
    // would go on taking data.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int small = 4096;
    // Set before connect so that it counts when the TCP window is agreed. A small receive buffer
    // fills soon and blocks the sender.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(s.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to), 0);
    std::string request = "GET " + url_path(url) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(s.port()) + "\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char head[256];
    // Reads 256 bytes at most, just to know that the answer has started. Nothing is read from the
    // socket after this.
    ASSERT_GT(recv(fd, head, sizeof head, 0), 0) << "the transfer began";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the buffers fill

    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(s.stop(), 0) << "stopped within the harness's 10 s";
    // The limit is below the harness's 10 s, so a stop that only just gets through there still
    // fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8));
    EXPECT_NE(s.log().find("stopped"), std::string::npos) << s.log();
    // Closed only after the stop, since closing earlier would free the waiting thread and the test
    // would show nothing.
    close(fd);
}

}  // namespace
