// A stand-in for upnpav-notify that fails as a sender can: it takes the
// first request and then crashes ("crash") or goes silent ("hang"), once
// (the first of its runs, told by the file UPNPAV_TEST_NOTIFY_MARK) or on
// every run ("crash-always").  Otherwise it is the real sender.  Each run
// adds a line to MARK.runs.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main() {
    const char *mode = std::getenv("UPNPAV_TEST_NOTIFY_MODE");
    const char *mark = std::getenv("UPNPAV_TEST_NOTIFY_MARK");
    if (mode == nullptr || mark == nullptr) _exit(2);
    std::ofstream(std::string(mark) + ".runs", std::ios::app) << getpid() << "\n";
    const bool first = ::access(mark, F_OK) != 0;
    std::ofstream{mark};
    const std::string m = mode;
    if (first || m == "crash-always") {
        // Mid-delivery: the request has come, and some of it is read.
        struct pollfd p = {3, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) _exit(0);
        char some[16];
        if (::recv(3, some, sizeof some, 0) <= 0) _exit(0);
        if (m != "hang") {
            struct rlimit none = {0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            std::abort();
        }
        // Killed long before this; bounded all the same.
        for (int i = 0; i < 120; ++i) ::sleep(1);
        _exit(0);
    }
    const char *real = UPNPAV_REAL_NOTIFY_WORKER;
    ::execl(real, real, static_cast<char *>(nullptr));
    _exit(127);
}
