// The status page at "/", as a browser gets it: the index's counts, the
// description's presentationURL, hostile file names and user agents shown
// as text, and the bounded lists of changes and clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

// The items below `id`, by class, through Browse: what the index holds as
// a client sees it.
void count_items(const Server &s, const std::string &id, int *audio, int *video, int *image) {
    for (const DidlObject &o : browse_objects(s, id)) {
        if (o.container) count_items(s, o.id, audio, video, image);
        else if (o.upnp_class.rfind("object.item.audioItem", 0) == 0) ++*audio;
        else if (o.upnp_class.rfind("object.item.videoItem", 0) == 0) ++*video;
        else if (o.upnp_class.rfind("object.item.imageItem", 0) == 0) ++*image;
    }
}

// The text of the element with this id, up to its first tag.
std::string element_text(const std::string &page, const std::string &id) {
    size_t at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "<none>";
    at = page.find('>', at) + 1;
    return page.substr(at, page.find('<', at) - at);
}

// The rows of the table with this id, less its head.
int table_rows(const std::string &page, const std::string &id) {
    size_t begin = page.find("<table id=\"" + id + "\">");
    if (begin == std::string::npos) return 0;
    size_t end = page.find("</table>", begin);
    int rows = 0;
    for (size_t at = page.find("<tr>", begin); at < end; at = page.find("<tr>", at + 1)) ++rows;
    return rows - 1;
}

bool wait_until(const std::function<bool()> &ready, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One HTTP/1.0 request from another loopback address (127.0.0.0/8 is all
// loopback): the answer's status line, or "" when none came.
std::string request_from(const std::string &source, int port, const std::string &user_agent) {
    int fd = connect_from(source, port);
    std::string got;
    if (fd >= 0) {
        std::string req = "GET /description.xml HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUser-Agent: " + user_agent + "\r\n\r\n";
        if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            struct pollfd p = {fd, POLLIN, 0};
            while (poll(&p, 1, 5000) > 0) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
        }
        close(fd);
    }
    return got.substr(0, got.find("\r\n"));
}

class StatusPage : public ::testing::Test {
protected:
    void SetUp() override {
        media_ = dir_.path + "/media";
        fs::create_directories(media_);
        copy_samples(media_);
        for (const auto &e : fs::recursive_directory_iterator(media_))
            if (e.is_regular_file()) scanned_.push_back(fs::relative(e.path(), media_).string());
        std::string why;
        ASSERT_TRUE(server_.start(media_, dir_.path + "/state", {"--tree", "folders"}, &why)) << why;
        ASSERT_TRUE(server_.wait_log("scan done", 20000)) << server_.log();
    }
    Http page(const std::vector<std::string> &headers = {}) { return http("GET", server_.base() + "/", headers); }

    TempDir dir_;
    std::string media_;
    std::vector<std::string> scanned_;  // the files of the first scan, below media_
    Server server_;
};

TEST_F(StatusPage, TellsTheIndexsCountsAndIsListedInTheDescription) {
    int audio = 0, video = 0, image = 0;
    count_items(server_, "0", &audio, &video, &image);
    ASSERT_GT(audio, 0);
    ASSERT_GT(video, 0);
    ASSERT_GT(image, 0);
    Http got = page();
    ASSERT_EQ(got.status, 200) << got.error;
    EXPECT_EQ(got.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(element_text(got.body, "tracks"), std::to_string(audio));
    EXPECT_EQ(element_text(got.body, "videos"), std::to_string(video));
    EXPECT_EQ(element_text(got.body, "photos"), std::to_string(image));
    EXPECT_NE(element_text(got.body, "index-size"), "<none>");
    EXPECT_NE(got.body.find(fs::canonical(media_).string()), std::string::npos) << "the media folder";
    EXPECT_NE(got.body.find("<dd>127.0.0.1</dd>"), std::string::npos);
    EXPECT_NE(got.body.find("Up to date"), std::string::npos);
    // The scan's files, each as the last changes tell it.
    EXPECT_NE(got.body.find("Music/Bells.m4a"), std::string::npos);
    // Nothing a browser would run or fetch.
    for (const char *active : {"<script", "<img", "<link", "<iframe", "src="})
        EXPECT_EQ(got.body.find(active), std::string::npos) << active;
    EXPECT_NE(got.headers["content-security-policy"].find("default-src 'none'"), std::string::npos);

    Http desc = http("GET", server_.base() + "/description.xml");
    EXPECT_NE(desc.body.find("<presentationURL>" + server_.base() + "/</presentationURL></device>"),
              std::string::npos)
        << desc.body;

    Http head = http("HEAD", server_.base() + "/");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(http("POST", server_.base() + "/", {}, "x").status, 405);
    // The rules of every request hold for it too: another site's name in Host.
    EXPECT_EQ(page({"Host: rebound.example"}).status, 400);
}

// File names and user agents are shown as text, escaped once: what a file
// or a client names itself never becomes markup.  The last changes keep
// the last 20, the most recent first.
TEST_F(StatusPage, HostileNamesAndUserAgentsAreText) {
    const std::string hostile = "<img src=x onerror=alert('x')> & \"q\".m4a";
    const std::string escaped = "&lt;img src=x onerror=alert(&apos;x&apos;)&gt; &amp; &quot;q&quot;.m4a";
    std::string bytes = read_file(media_ + "/Music/Bells.m4a");
    ASSERT_FALSE(bytes.empty());
    for (int i = 0; i < 6; ++i) write_file(media_ + "/Music/more " + std::to_string(i) + ".m4a", bytes);
    write_file(media_ + "/Music/" + hostile, bytes);
    fs::remove(media_ + "/Music/Rain.flac");
    const std::string agent = "Evil/1.0 <script>alert(1)</script> \"quoted\"";
    Http got;
    ASSERT_TRUE(wait_until(
        [&] {
            got = page({"User-Agent: " + agent});
            return got.body.find(escaped) != std::string::npos &&
                   got.body.find("track removed") != std::string::npos;
        },
        10000))
        << got.body;
    EXPECT_EQ(got.body.find(hostile), std::string::npos);
    EXPECT_EQ(got.body.find("<script"), std::string::npos);
    EXPECT_NE(got.body.find("Evil/1.0 &lt;script&gt;alert(1)&lt;/script&gt; &quot;quoted&quot;"), std::string::npos);
    EXPECT_EQ(got.body.find("<img"), std::string::npos);
    // This very request is the client's last.
    EXPECT_NE(got.body.find("GET /</td>"), std::string::npos);
    // 16 files of the scan and 8 changes since: the last 20, newest first.
    EXPECT_EQ(table_rows(got.body, "changes"), 20);
    size_t newer = got.body.find(escaped);
    for (const std::string &rel : scanned_) {
        if (rel == "Music/Rain.flac") continue;
        size_t at = got.body.find("media/" + rel + "</td>");
        if (at != std::string::npos) {
            EXPECT_GT(at, newer) << rel;
        }
    }
}

// The clients seen lately are the last 32 addresses, the most recent first;
// each row has what its address sent last.
TEST_F(StatusPage, ClientsSeenLatelyAreTheLast32) {
    for (int i = 0; i < 40; ++i) {
        std::string source = "127.0.0." + std::to_string(10 + i);
        std::string status = request_from(source, server_.port(), "client-" + std::to_string(i));
        ASSERT_NE(status.find(" 200 "), std::string::npos) << source << ": " << status;
    }
    Http got = page({"User-Agent: the page's reader"});
    EXPECT_EQ(table_rows(got.body, "clients"), 32);
    // Ours first, then the others newest first; the oldest are forgotten.
    size_t ours = got.body.find("the page&apos;s reader"), last = got.body.find(">client-39<"),
           older = got.body.find(">client-38<");
    EXPECT_NE(ours, std::string::npos);
    EXPECT_LT(ours, last);
    EXPECT_LT(last, older);
    EXPECT_NE(got.body.find(">127.0.0.49<"), std::string::npos);
    EXPECT_NE(got.body.find("GET /description.xml"), std::string::npos);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(got.body.find(">client-" + std::to_string(i) + "<"), std::string::npos) << i;
}

}  // namespace
