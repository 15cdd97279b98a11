// What systemd sees of the server as a Type=notify service: READY=1 once it
// serves, and STOPPING=1 when it stops, on the socket NOTIFY_SOCKET names.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "server_harness.h"

using namespace servertest;

namespace {

// One datagram, or "" when none comes within the time.
std::string receive(int fd, int timeout_ms) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return "";
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST(Service, ReadyOnceItServesStoppingAtTheEnd) {
#ifndef UPNPAV_SERVER_HAS_LIBSYSTEMD
    GTEST_SKIP() << "the server is built without libsystemd, and tells systemd nothing";
#endif
    TempDir dir;
    copy_samples(dir.path + "/media");
    std::string socket_path = dir.path + "/notify";
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);

    setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);
    Server s;
    std::string why;
    bool started = s.start(dir.path + "/media", dir.path + "/state", {}, &why);
    unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(started) << why;

    std::string ready = receive(fd, 20000);
    EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
    EXPECT_NE(ready.find("STATUS=serving 127.0.0.1 port " + std::to_string(s.port())), std::string::npos) << ready;
    EXPECT_EQ(http("GET", s.base() + "/description.xml").status, 200) << "ready, and the description answers";

    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(receive(fd, 20000), "STOPPING=1");
    EXPECT_EQ(receive(fd, 0), "") << "nothing more";
    close(fd);
}

}  // namespace
