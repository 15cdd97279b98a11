// The front's limits as a hostile client meets them: hundreds of slow, idle
// and paused connections from many addresses, a flood of requests at once,
// and request heads far over the memory of a connection.  Every other
// client is still answered, and every request gets an answer, never a
// silent close.  Each loopback address 127.0.0.x is a client of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "server_harness.h"

using namespace servertest;

namespace {

constexpr size_t kBig = 16u << 20;  // a file far over what the sockets buffer

bool send_all(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Sends `request` while reading what comes back, until the answer's head
// is in, the server closes, or 20 s are up; the status (0: none came).
int status_while_sending(int fd, const std::string &request, std::string *head) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && got.find("\r\n\r\n") == std::string::npos) {
        struct pollfd p = {fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 1000) < 0) break;
        if (p.revents & POLLIN) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        } else if (p.revents & POLLOUT) {
            ssize_t n = send(fd, request.data() + sent, std::min<size_t>(request.size() - sent, 65536), MSG_NOSIGNAL);
            if (n < 0) sent = request.size();  // refused: what it said is still to be read
            else sent += static_cast<size_t>(n);
        } else if (p.revents & (POLLERR | POLLHUP)) {
            break;
        }
    }
    *head = got.substr(0, got.find("\r\n\r\n"));
    return got.rfind("HTTP/1.", 0) == 0 ? atoi(got.c_str() + 9) : 0;
}

// The descriptors this process may open: the soft limit raised to the hard one.
rlim_t raise_file_limit() {
    struct rlimit r {};
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
        getrlimit(RLIMIT_NOFILE, &r);
    }
    return r.rlim_cur;
}

// Waits until `ready` holds (true) or 20 s are up.
template <typename F> bool wait_for(F ready) {
    for (int i = 0; i < 400; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

class Limits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = raise_file_limit();
        dir_ = new TempDir;
        std::string media = dir_->path + "/media";
        copy_samples(media);
        // A big MP3: a tag of nothing but padding, then some sound.
        ASSERT_TRUE(write_padded_mp3(media + "/Music/Quiet Piano/01 Morning.mp3", media + "/Music/Big.mp3", kBig));
        server_ = new Server;
        start_suite_server(server_, *dir_, media, 20000);
    }
    static void TearDownTestSuite() {
        end_suite_server(&server_, &dir_);
    }
    const Server &s() { return *server_; }
    std::string host() { return "Host: 127.0.0.1:" + std::to_string(s().port()); }
    std::string url_of(const std::string &folder, const std::string &id) {
        for (const DidlObject &o : browse_objects(s(), folder))
            if (o.id == id && !o.res.empty()) return o.res[0].url;
        ADD_FAILURE() << "no res for " << id;
        return "";
    }
    static rlim_t files_;
    static TempDir *dir_;
    static Server *server_;
};
rlim_t Limits::files_;
TempDir *Limits::dir_;
Server *Limits::server_;

struct Fds {
    std::vector<int> list;
    ~Fds() {
        for (int fd : list)
            if (fd >= 0) close(fd);
    }
};

TEST_F(Limits, SlowIdleAndPausedConnectionsLeaveOthersServed) {
    const std::string big = url_path(url_of("0/Music", "0/Music/Big.mp3"));
    const std::string small = url_of("0/Music/Quiet Piano", "0/Music/Quiet Piano/01 Morning.mp3");
    ASSERT_FALSE(big.empty());
    const int before = threads(s().pid());
    // 200 connections: a third idle, a third sending a byte a second, a
    // third reading 64 KB of a big file and then no more; 20 of them from
    // one address, the others three to an address.
    Fds idle, slow, paused;
    for (int i = 0; i < 200; ++i) {
        std::string source = i < 20 ? "127.0.0.2" : "127.0.1." + std::to_string(1 + i / 3);
        int kind = i % 3;
        int fd = connect_from(source, s().port(), kind == 2 ? 8192 : 0);
        ASSERT_GE(fd, 0) << i << " from " << source;
        (kind == 0 ? idle : kind == 1 ? slow : paused).list.push_back(fd);
        if (kind == 2) {
            ASSERT_TRUE(send_all(fd, "GET " + big + " HTTP/1.1\r\n" + host() + "\r\n\r\n")) << i;
            size_t read = 0;
            char buf[16384];
            while (read < 65536) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                ASSERT_GT(n, 0) << i << ": the big file stopped after " << read;
                read += static_cast<size_t>(n);
            }
        }
    }
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const std::string request = "GET /description.xml HTTP/1.1\r\n" + host() + "\r\n\r\n";
        for (size_t at = 0; at < request.size() - 4 && !stop; ++at) {
            for (int fd : slow.list) send(fd, &request[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Every one of them holds a thread of the server's.
    EXPECT_TRUE(wait_for([&] { return threads(s().pid()) >= before + 195; }))
        << threads(s().pid()) << " threads, " << before << " before";

    auto t0 = std::chrono::steady_clock::now();
    Soap b = browse(s(), "0");
    auto t1 = std::chrono::steady_clock::now();
    Http g = http("GET", small);
    auto t2 = std::chrono::steady_clock::now();
    EXPECT_EQ(b.fault, 0) << b.error;
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(g.status, 200) << g.error;
    // For the record, not a bound.
    auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "with 200 connections held: Browse " << ms(t1 - t0) << " ms, GET " << ms(t2 - t1) << " ms\n";
    stop = true;
    sender.join();
}

TEST_F(Limits, OneAddressIsToldToComeBackBeyondItsShare) {
    // 50 connections from one address, silent: past its share (48), its
    // next request is answered 503 and Retry-After, while another address is
    // served.
    Fds held;
    for (int i = 0; i < 50; ++i) {
        held.list.push_back(connect_from("127.0.0.3", s().port()));
        ASSERT_GE(held.list.back(), 0) << i;
    }
    const int base = threads(s().pid());
    int fd = connect_from("127.0.0.3", s().port());
    ASSERT_GE(fd, 0);
    held.list.push_back(fd);
    std::string head;
    int status = status_while_sending(fd, "GET /description.xml HTTP/1.1\r\n" + host() + "\r\n\r\n", &head);
    EXPECT_EQ(status, 503) << head << " (" << base << " threads)";
    EXPECT_NE(head.find("\r\nRetry-After: "), std::string::npos) << head;
    EXPECT_EQ(http("GET", s().base() + "/description.xml").status, 200);
}

TEST_F(Limits, RequestsBeyondThoseServedAtOnceAreToldToComeBack) {
    // Paused readers, each a request that never ends, four to an address,
    // until a new request is refused: it must be a 503 with Retry-After, and
    // once they go the server answers again.
    const std::string big = url_path(url_of("0/Music", "0/Music/Big.mp3"));
    ASSERT_FALSE(big.empty());
    Fds paused;
    std::string head;
    int status = 200;
    for (int i = 0; i < 700 && status == 200; ++i) {
        int fd = connect_from("127.0.3." + std::to_string(1 + i / 4), s().port(), 8192);
        if (fd < 0) break;
        paused.list.push_back(fd);
        if (!send_all(fd, "GET " + big + " HTTP/1.1\r\n" + host() + "\r\n\r\n")) break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (strncmp(buf, "HTTP/1.1 200", 12) != 0) {
            std::string answer(buf, static_cast<size_t>(n));
            head = answer.substr(0, answer.find("\r\n\r\n"));
            status = atoi(answer.c_str() + 9);
        }
    }
    EXPECT_EQ(status, 503) << paused.list.size() << " readers: " << head;
    EXPECT_NE(head.find("\r\nRetry-After: "), std::string::npos) << head;
    EXPECT_GE(paused.list.size(), 64u) << "refused too early";
    std::cout << "paused readers served at once: " << paused.list.size() - 1 << "\n";
    for (int &fd : paused.list) {
        close(fd);
        fd = -1;
    }
    EXPECT_TRUE(wait_for([&] { return http("GET", s().base() + "/description.xml").status == 200; }));
}

TEST_F(Limits, EveryRequestOfAFloodIsAnswered) {
    const size_t n = 1000;
    if (files_ < n + 100) GTEST_SKIP() << "only " << files_ << " descriptors";
    // All connected first, from 200 addresses (5 each: no address is over
    // its share), then every request sent at once.
    Fds conns;
    for (size_t i = 0; i < n; ++i) {
        int fd = connect_from("127.0.2." + std::to_string(1 + i % 200), s().port());
        ASSERT_GE(fd, 0) << i;
        conns.list.push_back(fd);
    }
    const std::string request = "GET /description.xml HTTP/1.1\r\n" + host() + "\r\nConnection: close\r\n\r\n";
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(send_all(conns.list[i], request)) << i;
    std::vector<std::string> got(n);
    std::vector<bool> done(n, false);
    size_t left = n;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<struct pollfd> polls;
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        polls.clear();
        std::vector<size_t> which;
        for (size_t i = 0; i < n; ++i)
            if (!done[i]) {
                polls.push_back({conns.list[i], POLLIN, 0});
                which.push_back(i);
            }
        if (poll(polls.data(), polls.size(), 1000) <= 0) continue;
        for (size_t k = 0; k < polls.size(); ++k) {
            if (polls[k].revents == 0) continue;
            size_t i = which[k];
            char buf[4096];
            ssize_t r = recv(conns.list[i], buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) {
                got[i].append(buf, static_cast<size_t>(r));
                continue;
            }
            done[i] = true;  // the end of the connection, after its answer or without one
            --left;
        }
    }
    size_t ok = 0, busy = 0;
    for (size_t i = 0; i < n; ++i) {
        int status = got[i].rfind("HTTP/1.1 ", 0) == 0 ? atoi(got[i].c_str() + 9) : 0;
        if (status == 200) ++ok;
        else if (status == 503 && got[i].find("\r\nRetry-After: ") != std::string::npos) ++busy;
        else ADD_FAILURE() << "request " << i << ": " << (got[i].empty() ? "closed without an answer" : got[i].substr(0, 200));
    }
    EXPECT_EQ(left, 0u) << "connections still open after 60 s";
    std::cout << "of " << n << " requests at once: " << ok << " answered 200, " << busy << " 503\n";
    EXPECT_EQ(http("GET", s().base() + "/description.xml").status, 200);
}

TEST_F(Limits, HeadsOverTheConnectionsMemoryAreAnswered) {
    std::string many = "GET /description.xml HTTP/1.1\r\n" + host() + "\r\n";
    for (int i = 0; i < 100000; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
    many += "\r\n";
    const struct {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"100,000 headers", many, 431},
        {"a 16 MB request line", "GET /" + std::string(16u << 20, 'a') + " HTTP/1.1\r\n" + host() + "\r\n\r\n", 414},
        {"a 16 MB header", "GET /description.xml HTTP/1.1\r\n" + host() + "\r\nX-Long: " +
                               std::string(16u << 20, 'a') + "\r\n\r\n", 431},
    };
    for (const auto &c : cases) {
        int fd = connect_from("127.0.0.4", s().port());
        ASSERT_GE(fd, 0);
        std::string head;
        EXPECT_EQ(status_while_sending(fd, c.request, &head), c.status) << c.what << ": " << head;
        close(fd);
        EXPECT_EQ(browse(s(), "0").fault, 0) << c.what << ": the server still answers";
    }
}

}  // namespace
