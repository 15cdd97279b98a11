/*
 * Puts its own connect(), sendto() and bind() in front of the C library's and forwards what it
 * permits. network_guard_arm collects the address and mask of each IP address on the served
 * interface into g_nets and sets g_armed last; until then calls are passed on unchecked. Once
 * armed, connect() and sendto() compare the destination with g_nets and fail with ENETUNREACH when
 * it lies outside, while bind() narrows wildcard addresses. The shared state has no lock, so
 * arming belongs before the threads that use sockets.
 */
#include "network_guard.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "log.h"

namespace server {

namespace {

// Address and mask in network byte order. IPv4 fills the first 4 of the 16 bytes; the rest stay
// zero.
struct Net {
    int family;
    unsigned char addr[16];
    unsigned char mask[16];
};

// Stored after g_nets, g_interface and g_loopback are written, so a thread that reads true here
// also sees their final values.
std::atomic<bool> g_armed{false};
std::vector<Net> g_nets;  // written before arming, read only afterwards
std::atomic<unsigned long> g_refused{0};
std::string g_interface;  // the served interface's name
bool g_loopback = false;   // it is the loopback interface

using ConnectFn = int (*)(int, const struct sockaddr *, socklen_t);
using SendtoFn = ssize_t (*)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);

// RTLD_NEXT searches behind this object, so it finds the next definition; calling connect() by
// name would come back to the one below and recurse without end.
ConnectFn real_connect() {
    static ConnectFn fn = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
    return fn;
}
ConnectFn real_bind() {
    static ConnectFn fn = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "bind"));
    return fn;
}
SendtoFn real_sendto() {
    static SendtoFn fn = reinterpret_cast<SendtoFn>(dlsym(RTLD_NEXT, "sendto"));
    return fn;
}

// True when the length covers the whole IPv4 or IPv6 structure, so the casts that follow stay
// within the caller's memory. Null and other families give false.
bool ip_family(const struct sockaddr *a, socklen_t len) {
    if (a == nullptr) return false;
    if (a->sa_family == AF_INET) return len >= sizeof(struct sockaddr_in);
    if (a->sa_family == AF_INET6) return len >= sizeof(struct sockaddr_in6);
    return false;
}

// Like inside() and loopback(), this reads whatever is not AF_INET as IPv6, so the family has to
// be checked first.
bool multicast(const struct sockaddr *a) {
    if (a->sa_family == AF_INET)
        return IN_MULTICAST(ntohl(reinterpret_cast<const struct sockaddr_in *>(a)->sin_addr.s_addr));
    return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const struct sockaddr_in6 *>(a)->sin6_addr);
}

bool inside(const struct sockaddr *to) {
    const unsigned char *a;
    size_t n;
    if (to->sa_family == AF_INET) {
        a = reinterpret_cast<const unsigned char *>(&reinterpret_cast<const struct sockaddr_in *>(to)->sin_addr);
        n = 4;
    } else {
        a = reinterpret_cast<const unsigned char *>(&reinterpret_cast<const struct sockaddr_in6 *>(to)->sin6_addr);
        n = 16;
    }
    for (const Net &net : g_nets) {
        if (net.family != to->sa_family) continue;
        size_t i = 0;
        while (i < n && (a[i] & net.mask[i]) == (net.addr[i] & net.mask[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

std::string text_of(const struct sockaddr *to) {
    char text[INET6_ADDRSTRLEN] = "?";
    const void *a = to->sa_family == AF_INET
                        ? static_cast<const void *>(&reinterpret_cast<const struct sockaddr_in *>(to)->sin_addr)
                        : static_cast<const void *>(&reinterpret_cast<const struct sockaddr_in6 *>(to)->sin6_addr);
    inet_ntop(to->sa_family, a, text, sizeof text);
    return text;
}

void add_net(const struct ifaddrs *ifa) {
    Net net{};
    net.family = ifa->ifa_addr->sa_family;
    size_t n = net.family == AF_INET ? 4 : 16;
    const void *a = net.family == AF_INET
                        ? static_cast<const void *>(&reinterpret_cast<struct sockaddr_in *>(ifa->ifa_addr)->sin_addr)
                        : static_cast<const void *>(&reinterpret_cast<struct sockaddr_in6 *>(ifa->ifa_addr)->sin6_addr);
    memcpy(net.addr, a, n);
    if (ifa->ifa_netmask != nullptr) {
        const void *m =
            net.family == AF_INET
                ? static_cast<const void *>(&reinterpret_cast<struct sockaddr_in *>(ifa->ifa_netmask)->sin_addr)
                : static_cast<const void *>(&reinterpret_cast<struct sockaddr_in6 *>(ifa->ifa_netmask)->sin6_addr);
        memcpy(net.mask, m, n);
    } else {
        // Without a netmask the net is the single address itself.
        memset(net.mask, 0xff, n);
    }
    g_nets.push_back(net);
}

}  // namespace

// Meant to be called once, with *described empty: addresses are appended to it, and nets to
// g_nets, without clearing either. On failure g_armed is not set.
bool network_guard_arm(const std::string &interface, const std::string &address, std::string *described,
                       std::string *error) {
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        *error = std::string("cannot list the interfaces: ") + strerror(errno);
        return false;
    }
    // The interface is the one named, or the one that has the address.
    std::string name = interface;
    // A given interface name wins and the address is then ignored. The search is for IPv4 only;
    // any other text leaves the name empty, which matches no interface and ends in the error
    // below.
    if (name.empty()) {
        struct in_addr want;
        if (inet_pton(AF_INET, address.c_str(), &want) == 1) {
            for (struct ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
                if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
                    reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == want.s_addr)
                    name = i->ifa_name;
            }
        }
    }
    // getifaddrs lists one entry per address, so an interface with an IPv4 and two IPv6 addresses
    // adds three nets. Entries may come without an address, hence the null test before the family
    // is read.
    for (struct ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || name != i->ifa_name) continue;
        if (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6) continue;
        add_net(i);
        char text[INET6_ADDRSTRLEN] = "";
        const struct sockaddr *a = i->ifa_addr;
        inet_ntop(a->sa_family,
                  a->sa_family == AF_INET
                      ? static_cast<const void *>(&reinterpret_cast<const struct sockaddr_in *>(a)->sin_addr)
                      : static_cast<const void *>(&reinterpret_cast<const struct sockaddr_in6 *>(a)->sin6_addr),
                  text, sizeof text);
        if (!described->empty()) *described += ", ";
        *described += text;
    }
    freeifaddrs(list);
    if (g_nets.empty()) {
        *error = "no interface " + (interface.empty() ? "has the address " + address : "named " + interface);
        return false;
    }
    *described = name + " (" + *described + ")";
    g_interface = name;
    g_loopback = name == "lo";
    // Looks up all three calls before arming, so a missing one is reported at the start and not as
    // ENOSYS in the middle of serving.
    if (real_connect() == nullptr || real_bind() == nullptr || real_sendto() == nullptr) {
        *error = "cannot find the C library's socket calls";
        return false;
    }
    g_armed = true;
    return true;
}

}  // namespace server

namespace server {
namespace {

// Logs refusals 1 to 20, then 1000, 2000 and so on, so that a subscriber whose callback is tried
// again and again does not fill the log. The atomic increment gives each thread its own number.
void refused(const char *what, const struct sockaddr *to) {
    unsigned long n = ++g_refused;
    if (n <= 20 || n % 1000 == 0)
        log_info(std::string("refused ") + what + " " + text_of(to) +
                 ": outside the served network (an event callback elsewhere?)");
}

}  // namespace
}  // namespace server

// Every connect() of the process, libupnp's included, comes here: GENA's
// event connections.
extern "C" int connect(int fd, const struct sockaddr *to, socklen_t len) {
    using namespace server;
    ConnectFn fn = real_connect();
    if (fn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    // Other families, such as the AF_UNIX sockets used for local services, go straight through.
    if (g_armed && to != nullptr && (to->sa_family == AF_INET || to->sa_family == AF_INET6)) {
        // A length too short for its family is refused here, because inside() would read past the
        // end of the structure.
        if (!ip_family(to, len)) {
            errno = EINVAL;
            return -1;
        }
        if (!inside(to)) {
            refused("a connection to", to);
            errno = ENETUNREACH;
            return -1;
        }
    }
    return fn(fd, to, len);
}

static bool loopback(const struct sockaddr *a) {
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const struct sockaddr_in *>(a)->sin_addr.s_addr) >> 24) == 127;
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const struct sockaddr_in6 *>(a)->sin6_addr);
}

// SSDP's unicast answers to M-SEARCH: only inside the served network (its
// multicast goes out on the served interface, IP_MULTICAST_IF).  Loopback
// stays open: libupnp stops its own server with a datagram to 127.0.0.1.
extern "C" ssize_t sendto(int fd, const void *buf, size_t n, int flags, const struct sockaddr *to, socklen_t len) {
    using namespace server;
    SendtoFn fn = real_sendto();
    if (fn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    // ip_family() has to come first: it stops a null destination, as on a connected socket, before
    // the other tests dereference it. Such calls go to the C library unchanged.
    if (g_armed && ip_family(to, len) && !multicast(to) && !loopback(to) && !inside(to)) {
        refused("a datagram to", to);
        errno = ENETUNREACH;
        return -1;
    }
    return fn(fd, buf, n, flags, to, len);
}

// libupnp 1.8 listens on the IPv6 wildcard address whatever it serves, and
// takes SSDP on the IPv4 one: on loopback the IPv6 listener becomes ::1, and
// every wildcard socket is tied to the served interface where the system
// allows it (SO_BINDTODEVICE needs CAP_NET_RAW).
extern "C" int bind(int fd, const struct sockaddr *addr, socklen_t len) {
    using namespace server;
    ConnectFn fn = real_bind();
    if (fn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (!g_armed || !ip_family(addr, len)) return fn(fd, addr, len);
    if (addr->sa_family == AF_INET6 &&
        IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr)) {
        if (g_loopback) {
            // The caller's address is const, so a copy is changed; it keeps the port, flow label
            // and scope.
            struct sockaddr_in6 local;
            memcpy(&local, addr, sizeof local);
            local.sin6_addr = in6addr_loopback;
            return fn(fd, reinterpret_cast<const struct sockaddr *>(&local), sizeof local);
        }
        // When the system refuses the option, the bind below still goes ahead, on the wildcard
        // address without the tie.
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, g_interface.c_str(), static_cast<socklen_t>(g_interface.size()));
    } else if (addr->sa_family == AF_INET &&
               reinterpret_cast<const struct sockaddr_in *>(addr)->sin_addr.s_addr == htonl(INADDR_ANY)) {
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, g_interface.c_str(), static_cast<socklen_t>(g_interface.size()));
    }
    // Addresses that are not wildcards arrive here as the caller gave them.
    return fn(fd, addr, len);
}
