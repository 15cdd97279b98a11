// The server on a network of its own: SSDP announces it there and says
// byebye when it stops; HTTP listens on the served address alone; and
// CVE-2020-12695 ("CallStranger"): a SUBSCRIBE whose callback URL is not the
// subscriber's own address gets 412 and the server never connects there.
// The test builds its networks in a network namespace of its own (root
// only): 198.18.0.0/24 is served, 198.18.7.0/24 is "outside".
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <poll.h>

#include <cstdlib>

#include "server_harness.h"

using namespace servertest;

namespace {

bool sh(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool reach(const std::string &ip, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    bool ok = connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The SSDP multicast group as seen on the served interface.
int ssdp_listener() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(1900);
    struct ip_mreq m {};
    inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
    inet_pton(AF_INET, "198.18.0.1", &m.imr_interface);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// How many datagrams with this NTS line come within the time.
int ssdp_count(int fd, const std::string &nts, int ms) {
    int n = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[2048];
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got > 0 && std::string(buf, static_cast<size_t>(got)).find("NTS: " + nts) != std::string::npos) ++n;
    }
    return n;
}

// Runs inside the new namespace; gtest's failures are this process's.
void inside_namespace() {
    // A veth pair (the kernel may lack dummy links): both ends stay here.
    ASSERT_TRUE(sh("ip link set lo up") && sh("ip link add served type veth peer name elsewhere") &&
                sh("ip addr add 198.18.0.1/24 dev served") && sh("ip addr add 198.18.7.1/24 dev elsewhere") &&
                sh("ip link set served up") && sh("ip link set elsewhere up") &&
                sh("ip route add 239.0.0.0/8 dev served"))
        << "the namespace's networks could not be made";
    int ssdp = ssdp_listener();
    ASSERT_GE(ssdp, 0) << "cannot join the SSDP group on the served interface";
    TempDir dir;
    copy_samples(dir.path + "/media");
    Server s;
    std::string why;
    ASSERT_TRUE(s.start(dir.path + "/media", dir.path + "/state", {}, &why, "198.18.0.1")) << why;
    EXPECT_GT(ssdp_count(ssdp, "ssdp:alive", 1500), 0) << "announced on the served interface";

    // Only the served address listens.
    EXPECT_FALSE(reach("198.18.7.1", s.port())) << "the front listens outside the served address";
    EXPECT_FALSE(reach("127.0.0.1", s.port())) << "the front listens on loopback too";
    EXPECT_EQ(http("GET", s.base() + "/description.xml", {"Host: 198.18.7.1:" + std::to_string(s.port())}).status,
              400);

    EventListener served, outside;
    ASSERT_TRUE(served.start("198.18.0.1", &why)) << why;
    ASSERT_TRUE(outside.start("198.18.7.1", &why)) << why;
    // The outside listener is reachable from this namespace: only the
    // server's rule keeps the server from it.
    ASSERT_TRUE(reach("198.18.7.1", outside.port()));
    ASSERT_TRUE(outside.wait(1, 2000));
    unsigned before = outside.connections();

    long status = 0;
    std::string sid =
        subscribe(s, "ContentDirectory", "http://198.18.7.1:" + std::to_string(outside.port()) + "/", &status);
    EXPECT_EQ(status, 412) << "a callback that is not the subscriber's address";
    EXPECT_EQ(sid, "");
    subscribe(s, "ContentDirectory", "http://198.18.0.1:" + std::to_string(served.port()) + "/", &status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(served.wait(1, 10000)) << "the event to the subscriber's own address arrives";
    EXPECT_EQ(outside.connections(), before) << "the server connected outside its network";
    ssdp_count(ssdp, "", 200);  // what is still on its way
    EXPECT_EQ(s.stop(), 0);
    EXPECT_GT(ssdp_count(ssdp, "ssdp:byebye", 1500), 0) << "byebye when stopped";
    close(ssdp);

    // The same network by its interface's name.
    Server by_name;
    ASSERT_TRUE(by_name.start(dir.path + "/media", dir.path + "/state", {"--interface", "served"}, &why, "")) << why;
    EXPECT_EQ(by_name.base(), "http://198.18.0.1:" + std::to_string(by_name.port()));
    EXPECT_EQ(http("GET", by_name.base() + "/description.xml").status, 200);
    EXPECT_EQ(by_name.stop(), 0);
}

TEST(ServedNetwork, AnnouncedAndServedThereAndEventsNeverGoOutside) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    if (!sh("command -v ip")) GTEST_SKIP() << "needs the ip command (iproute2)";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The namespace (and its interfaces) goes away with this process.
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        inside_namespace();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "unshare(CLONE_NEWNET) is not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures above, from inside the namespace";
}

}  // namespace
