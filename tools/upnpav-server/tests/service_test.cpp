// What systemd sees of the server as a Type=notify service: READY=1 once it
// serves, and STOPPING=1 when it stops, on the socket NOTIFY_SOCKET names.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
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

// systemd names a path; a container manager may give an abstract name.
TEST(Service, ReadyOnceItServesStoppingAtTheEnd) {
    TempDir dir;
    copy_samples(dir.path + "/media");
    for (std::string name : {dir.path + "/notify", "@upnpav-notify-" + std::to_string(getpid())}) {
        SCOPED_TRACE(name);
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(name.size(), sizeof addr.sun_path);
        memcpy(addr.sun_path, name.c_str(), name.size());
        socklen_t size = sizeof addr;
        if (name[0] == '@') {
            addr.sun_path[0] = '\0';
            size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + name.size());
        }
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), size), 0) << strerror(errno);

        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        Server s;
        std::string why;
        bool started = s.start(dir.path + "/media", dir.path + "/state", {}, &why);
        unsetenv("NOTIFY_SOCKET");
        ASSERT_TRUE(started) << why;

        std::string ready = receive(fd, 20000);
        EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
        EXPECT_NE(ready.find("STATUS=serving 127.0.0.1 port " + std::to_string(s.port())), std::string::npos)
            << ready;
        EXPECT_EQ(http("GET", s.base() + "/description.xml").status, 200) << "ready, and the description answers";

        EXPECT_EQ(s.stop(), 0);
        EXPECT_EQ(receive(fd, 20000), "STOPPING=1");
        EXPECT_EQ(receive(fd, 0), "") << "nothing more";
        close(fd);
    }
}

}  // namespace
