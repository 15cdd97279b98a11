// Socket-address text: IPv4 and IPv6 literals, and the host part of a URL.
#include "upnpav_platform.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

extern "C" {

// Converts between numeric address text and csock_inaddr, whose family is 4 or 6; host names are
// not resolved. Parsing fills a local first, so on -1 the caller's *addr is unchanged.
int csock_str2inaddr(const char *text, csock_inaddr *addr) {
    if (text == nullptr || addr == nullptr) return -1;
    csock_inaddr tmp;
    // An IPv4 address sets only the first 4 bytes; the rest stay zero.
    std::memset(&tmp, 0, sizeof tmp);
    if (inet_pton(AF_INET, text, tmp.bytes) == 1) {
        tmp.family = 4;
    } else if (inet_pton(AF_INET6, text, tmp.bytes) == 1) {
        tmp.family = 6;
    } else {
        return -1;
    }
    *addr = tmp;
    return 0;
}

const char *csock_inaddr2urlstr(const csock_inaddr *addr, uint16_t port) {
    // One buffer per thread: the next call in the same thread overwrites the text returned
    // earlier. IPv6 is bracketed to keep the port apart, as in [::1]:80.
    static thread_local char buf[INET6_ADDRSTRLEN + 16];
    if (addr == nullptr) return nullptr;
    char host[INET6_ADDRSTRLEN];
    if (addr->family == 6) {
        if (inet_ntop(AF_INET6, addr->bytes, host, sizeof host) == nullptr) return nullptr;
        std::snprintf(buf, sizeof buf, "[%s]:%u", host, static_cast<unsigned>(port));
    } else {
        if (inet_ntop(AF_INET, addr->bytes, host, sizeof host) == nullptr) return nullptr;
        std::snprintf(buf, sizeof buf, "%s:%u", host, static_cast<unsigned>(port));
    }
    return buf;
}

}  // extern "C"
