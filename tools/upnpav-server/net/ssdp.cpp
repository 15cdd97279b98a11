/*
 * Announces a UPnP device over SSDP and answers searches for it, from one background thread.
 * Ssdp::start() checks the configuration, finds the interface, opens the sockets, sends the first
 * announcement and only then starts the thread, so the state in Impl needs no lock. The thread's
 * loop sends announcements and answers when they fall due and polls the sockets in between; a
 * datagram passes the parser, the search checks and the token buckets before its answers are
 * queued. stop() wakes and joins the thread, says goodbye and closes the sockets last.
 */
#include "ssdp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <ctime>
#include <random>
#include <system_error>
#include <thread>

namespace server {

namespace {

// No SSDP message of any real client comes near this; anything larger is
// not read as one.
constexpr size_t kMaxDatagram = 8192;

// Setting bit 0x20 folds 'A' to 'a', so one range covers both cases. strchr also finds the
// terminating NUL of its string, which is why c != 0 is tested as well.
bool is_tchar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Folds ASCII letters only, so the result does not depend on the locale. The length is compared
// first, as a is not NUL-terminated at n.
bool iequals(const char *a, size_t n, const char *b) {
    size_t m = std::strlen(b);
    if (n != m) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x | 0x20);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y | 0x20);
        if (x != y) return false;
    }
    return true;
}

bool equals(const char *a, size_t n, const char *b) { return std::strlen(b) == n && std::memcmp(a, b, n) == 0; }

// The start line: a request of ours to read, or a 200 answer.
bool parse_start(const char *p, size_t n, SsdpMessage::Kind *kind) {
    auto version = [](const char *v, size_t m) { return equals(v, m, "HTTP/1.1") || equals(v, m, "HTTP/1.0"); };
    if (n > 11 && std::memcmp(p, "M-SEARCH * ", 11) == 0 && version(p + 11, n - 11)) {
        *kind = SsdpMessage::MSearch;
        return true;
    }
    if (n > 9 && std::memcmp(p, "NOTIFY * ", 9) == 0 && version(p + 9, n - 9)) {
        *kind = SsdpMessage::Notify;
        return true;
    }
    // "HTTP/1.1 200" and a reason phrase, which may be empty.
    if (n >= 12 && version(p, 8) && std::memcmp(p + 8, " 200", 4) == 0 && (n == 12 || p[12] == ' ')) {
        *kind = SsdpMessage::Response;
        return true;
    }
    return false;
}

// -1 for an empty value or one with anything but digits. A huge number sticks at INT_MAX instead
// of wrapping, since each step is computed in long long and then capped. split_type() reads type
// versions with it too.
int parse_mx(const char *v, size_t n) {
    if (n == 0) return -1;
    long long mx = 0;
    for (size_t i = 0; i < n; ++i) {
        if (v[i] < '0' || v[i] > '9') return -1;
        mx = std::min<long long>(mx * 10 + (v[i] - '0'), INT_MAX);
    }
    return static_cast<int>(mx);
}

}  // namespace

// Reads line by line, each ended by CR LF, until the blank line; a datagram that runs out before
// that is refused. *out is reset first but may be partly filled when false is returned, so it is
// to be used only on true.
bool ssdp_parse(const char *data, size_t size, SsdpMessage *out) {
    if (!data || !out || size == 0 || size > kMaxDatagram) return false;
    *out = SsdpMessage();
    const char *end = data + size;
    const char *line = data;
    bool first = true;
    // Headers we keep, each at most once: a second one makes the datagram
    // ambiguous, so it is refused.
    unsigned seen = 0;
    for (;;) {
        const char *cr = static_cast<const char *>(std::memchr(line, '\r', static_cast<size_t>(end - line)));
        // Covers three cases: no CR left, a CR as the very last byte, and a CR without its LF. The
        // bounds test comes before cr[1] is read.
        if (!cr || cr + 1 >= end || cr[1] != '\n') return false;
        size_t n = static_cast<size_t>(cr - line);
        // The line ends at the first CR, so a lone LF or a NUL inside it would otherwise slip into
        // a value.
        if (std::memchr(line, '\n', n) || std::memchr(line, '\0', n)) return false;
        if (first) {
            if (!parse_start(line, n, &out->kind)) return false;
            first = false;
        } else if (n == 0) {
            return true;  // the blank line; what follows is a body we do not read
        } else {
            const char *colon = static_cast<const char *>(std::memchr(line, ':', n));
            if (!colon || colon == line) return false;
            // Because the name must consist of token characters, a space before the colon or a
            // folded line that starts with a blank is refused.
            for (const char *c = line; c < colon; ++c)
                if (!is_tchar(static_cast<unsigned char>(*c))) return false;
            const char *v = colon + 1, *ve = cr;
            for (const char *c = v; c < ve; ++c) {
                unsigned char u = static_cast<unsigned char>(*c);
                if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
            }
            while (v < ve && (*v == ' ' || *v == '\t')) ++v;
            while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) --ve;
            const char *name = line;
            size_t nl = static_cast<size_t>(colon - line), vl = static_cast<size_t>(ve - v);
            struct Field {
                const char *name;
                std::string *value;
            };
            const Field fields[] = {{"host", &out->host}, {"man", &out->man}, {"st", &out->st},
                                    {"nt", &out->nt},     {"nts", &out->nts}, {"usn", &out->usn},
                                    {"location", &out->location}};
            // Each field of the table owns one bit of seen, in table order. When no name matches,
            // the loop has shifted bit past the last of them, and that next bit serves for MX.
            unsigned bit = 1;
            bool known = false;
            for (const Field &f : fields) {
                if (iequals(name, nl, f.name)) {
                    if (seen & bit) return false;
                    seen |= bit;
                    f.value->assign(v, vl);
                    known = true;
                    break;
                }
                bit <<= 1;
            }
            // A malformed MX does not refuse the datagram: parse_mx() gives -1, and on_datagram()
            // then turns down a multicast search while a unicast one goes on.
            if (!known && iequals(name, nl, "mx")) {
                if (seen & bit) return false;
                seen |= bit;
                out->mx = parse_mx(v, vl);
            }
        }
        line = cr + 2;
    }
}

namespace {

using Clock = std::chrono::steady_clock;

const char kGroup[] = "239.255.255.250";
constexpr uint16_t kPort = 1900;
// UDA 1.1 lowered the default from 1.0's 4 to 2: our control points share
// the device's link, and nothing is gained by reaching further.
constexpr int kTtl = 2;
// Answers waiting for their moment, in datagrams; a flood beyond this is
// dropped rather than queued.
constexpr size_t kMaxPending = 256;
// Answer datagrams: per sender, and in all (token buckets: burst, per second).
constexpr double kSenderBurst = 32, kSenderRate = 16;
constexpr double kTotalBurst = 128, kTotalRate = 64;
constexpr size_t kMaxSenders = 64;
// Datagrams read per socket before the timers get their turn.
constexpr int kReadsPerWake = 64;

struct Network {
    uint32_t addr, mask;  // host order
};

// One answer datagram waiting for its moment. The address is a copy, so the entry does not depend
// on the buffers of the read that caused it.
struct Pending {
    Clock::time_point due;
    sockaddr_in to;
    std::string st, usn;
};

// A token bucket that is refilled lazily, from the time passed since at. With a burst of 32 and a
// rate of 16, an empty bucket holds 8 tokens after half a second and is full after two. A refused
// take() spends nothing but still books the refill.
struct Bucket {
    double tokens;
    Clock::time_point at;
    bool take(double n, double burst, double rate, Clock::time_point now) {
        tokens = std::min(burst, tokens + std::chrono::duration<double>(now - at).count() * rate);
        at = now;
        if (tokens < n) return false;
        tokens -= n;
        return true;
    }
};

struct Sender {
    uint32_t addr;
    Bucket bucket;
};

std::string http_date() {
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    char buf[64];
    // Not strftime: the names must not follow the locale.
    snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
             months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// "urn:...:Name:3" as its prefix and version; false when there is no version.
bool split_type(const std::string &type, std::string *prefix, int *version) {
    size_t colon = type.rfind(':');
    if (colon == std::string::npos || colon + 1 >= type.size()) return false;
    int v = parse_mx(type.data() + colon + 1, type.size() - colon - 1);
    if (v < 1) return false;
    *prefix = type.substr(0, colon);
    *version = v;
    return true;
}

bool iequals(const std::string &a, const std::string &b) { return iequals(a.data(), a.size(), b.c_str()); }

}  // namespace

// Everything start() sets up and the thread then uses. From the thread's start until stop() has
// joined it, only the thread touches the queue, the buckets, the timers and the sockets.
// config.log is called from the thread as well as from the callers of start() and stop().
struct Ssdp::Impl {
    SsdpConfig config;
    std::string ifname;
    int ifindex = 0;
    in_addr address{};
    std::vector<Network> networks;
    bool multicast = false;
    int mcast_fd = -1;  // the group, on the served interface
    int ucast_fd = -1;  // the served address: sends everything, hears unicast M-SEARCH
    int wake_fd = -1;
    std::thread thread;
    bool stopped = false;
    bool send_failed_logged = false;

    std::mt19937 random{std::random_device{}()};
    std::vector<Pending> pending;
    std::vector<Sender> senders;
    Bucket total{kTotalBurst, Clock::now()};
    Clock::time_point next_alive;
    // With the announcement that start() sends, two repeats make three in quick succession, in
    // case one is lost.
    int repeats_left = 2;

    ~Impl() { close_all(); }

    void log(const std::string &s) {
        if (config.log) config.log(s);
    }

    // Each descriptor is set to -1 once closed, so that the destructor can run this again after
    // stop() without closing a number that has since been reused.
    void close_all() {
        for (int *fd : {&mcast_fd, &ucast_fd, &wake_fd}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    // (NT, USN) of everything we announce, made once at start.
    std::vector<std::pair<std::string, std::string>> targets;

    // The order is a contract with answers_for(): the root device is entry 0, the UDN entry 1, and
    // types follow from entry 2. A service type listed twice, or equal to an earlier entry, is
    // announced once.
    std::vector<std::pair<std::string, std::string>> make_targets() const {
        std::vector<std::pair<std::string, std::string>> t;
        const std::string &u = config.udn;
        t.emplace_back("upnp:rootdevice", u + "::upnp:rootdevice");
        t.emplace_back(u, u);
        if (!config.device_type.empty()) t.emplace_back(config.device_type, u + "::" + config.device_type);
        for (const std::string &s : config.service_types) {
            if (s.empty() || std::find_if(t.begin(), t.end(), [&](const auto &x) { return x.first == s; }) != t.end())
                continue;
            t.emplace_back(s, u + "::" + s);
        }
        return t;
    }

    // True when the address lies in a network of the served interface. An address that came
    // without a netmask was stored with all bits set and so matches only itself.
    bool inside(uint32_t host_order) const {
        for (const Network &n : networks)
            if ((host_order & n.mask) == (n.addr & n.mask)) return true;
        return false;
    }

    // Every datagram leaves through the unicast socket, so its source is the served address. A
    // failure is logged the first time only, since a link that is down would otherwise add a line
    // for each datagram; the datagram itself is dropped.
    void send_to(const std::string &msg, const sockaddr_in &to) {
        ssize_t r = sendto(ucast_fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
                           sizeof to);
        if (r < 0 && !send_failed_logged) {
            send_failed_logged = true;
            log("ssdp: cannot send on " + ifname + ": " + std::strerror(errno));
        }
    }

    sockaddr_in group() const {
        sockaddr_in g{};
        g.sin_family = AF_INET;
        g.sin_port = htons(kPort);
        inet_pton(AF_INET, kGroup, &g.sin_addr);
        return g;
    }

    // Sends one datagram per target. A byebye leaves out the lifetime, the location and the
    // server, which describe only a device that is present.
    void notify(bool alive) {
        if (!multicast) return;
        sockaddr_in g = group();
        for (const auto &t : targets) {
            std::string m = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
            if (alive)
                m += "CACHE-CONTROL: max-age=" + std::to_string(config.max_age) + "\r\nLOCATION: " + config.location +
                     "\r\n";
            m += "NT: " + t.first + "\r\nNTS: " + (alive ? "ssdp:alive" : "ssdp:byebye") + "\r\n";
            if (alive) m += "SERVER: " + config.server + "\r\n";
            m += "USN: " + t.second + "\r\n\r\n";
            send_to(m, g);
        }
    }

    // Sets next_alive, and is to be called after each announcement. The first two calls use up the
    // repeats at 100 to 300 ms; later ones settle into the long period.
    void schedule_alive(Clock::time_point now) {
        if (repeats_left > 0) {
            --repeats_left;
            next_alive = now + std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 300)(random));
            return;
        }
        // A third of max-age, less up to a tenth of it, so that peers that
        // started together drift apart.
        long long third = static_cast<long long>(config.max_age) * 1000 / 3;
        // With a max_age of 1800, third is 600000 ms and the jitter at most 60000, so the next
        // round comes after 540 to 600 seconds. Very short lifetimes are held to at least one
        // second between rounds: a max_age of 1 gives 333 ms, raised to 1000.
        long long jitter = std::uniform_int_distribution<long long>(0, third / 10)(random);
        next_alive = now + std::chrono::milliseconds(std::max(1000LL, third - jitter));
    }

    // What an M-SEARCH's ST asks of us, as (ST, USN) of each answer.
    std::vector<std::pair<std::string, std::string>> answers_for(const std::string &st) const {
        const auto &all = targets;
        std::vector<std::pair<std::string, std::string>> out;
        if (st == "ssdp:all") return all;
        if (st == "upnp:rootdevice") return {all[0]};
        if (iequals(st, config.udn)) return {all[1]};
        std::string want_prefix;
        int want = 0;
        if (st.compare(0, 4, "urn:") != 0 || !split_type(st, &want_prefix, &want)) return out;
        for (size_t i = 2; i < all.size(); ++i) {
            std::string prefix;
            int have = 0;
            // An older version of one of our types is answered in the
            // version asked for: ours are backward compatible.
            if (split_type(all[i].first, &prefix, &have) && prefix == want_prefix && want <= have)
                out.emplace_back(st, config.udn + "::" + st);
        }
        return out;
    }

    // Asks for n tokens, one per answer datagram, from the sender's bucket and from the shared
    // one.
    bool allow(uint32_t sender, size_t n, Clock::time_point now) {
        auto it = std::find_if(senders.begin(), senders.end(), [&](const Sender &s) { return s.addr == sender; });
        if (it == senders.end()) {
            if (senders.size() >= kMaxSenders) {
                // The one heard from longest ago makes room.
                auto oldest = std::min_element(senders.begin(), senders.end(), [](const Sender &a, const Sender &b) {
                    return a.bucket.at < b.bucket.at;
                });
                senders.erase(oldest);
            }
            // A sender not seen before starts with a full bucket. The iterator is taken again
            // afterwards, because push_back may move the vector's storage.
            senders.push_back({sender, {kSenderBurst, now}});
            it = senders.end() - 1;
        }
        // The takes work on copies that are stored back only when both succeed, so a search
        // refused by one bucket does not spend tokens from the other.
        Bucket mine = it->bucket, all = total;
        if (!mine.take(static_cast<double>(n), kSenderBurst, kSenderRate, now) ||
            !all.take(static_cast<double>(n), kTotalBurst, kTotalRate, now)) {
            it->bucket.at = now;  // still heard from
            return false;
        }
        it->bucket = mine;
        total = all;
        return true;
    }

    // Queues the answers to one search and drops anything else without a reply. A source port of 0
    // cannot be answered, and senders outside the interface's networks are ignored before any
    // parsing.
    void on_datagram(const char *buf, size_t n, const sockaddr_in &from, bool via_group, Clock::time_point now) {
        uint32_t sender = ntohl(from.sin_addr.s_addr);
        if (from.sin_port == 0 || !inside(sender)) return;
        SsdpMessage m;
        if (!ssdp_parse(buf, n, &m) || m.kind != SsdpMessage::MSearch) return;
        if (m.man != "\"ssdp:discover\"" || m.st.empty()) return;
        // A multicast search must say how long we may wait; a unicast one
        // is answered at once.
        if (via_group && m.mx < 1) return;
        auto answers = answers_for(m.st);
        // The room in the queue is checked before allow(), so that a search dropped for lack of
        // room costs its sender no tokens. A search is queued with all its answers or not at all.
        if (answers.empty() || pending.size() + answers.size() > kMaxPending) return;
        if (!allow(sender, answers.size(), now)) return;
        // Spread over the first half of MX: a control point stops listening
        // when MX runs out, and a loaded device's answer must still arrive.
        int spread_ms = via_group ? std::min(m.mx, 5) * 500 : 0;
        for (auto &a : answers) {
            int delay = spread_ms > 0 ? std::uniform_int_distribution<int>(0, spread_ms)(random) : 0;
            pending.push_back({now + std::chrono::milliseconds(delay), from, std::move(a.first), std::move(a.second)});
        }
    }

    // The text is put together when it is sent, not when it is queued, so DATE is the moment of
    // sending.
    void answer(const Pending &p) {
        std::string m = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=" + std::to_string(config.max_age) +
                        "\r\nDATE: " + http_date() + "\r\nEXT:\r\nLOCATION: " + config.location +
                        "\r\nSERVER: " + config.server + "\r\nST: " + p.st + "\r\nUSN: " + p.usn + "\r\n\r\n";
        send_to(m, p.to);
    }

    void read_from(int fd, bool via_group) {
        // The extra byte tells an oversized datagram from one that just fits: recvfrom cuts a
        // longer one to 8193 bytes, and ssdp_parse() refuses that size instead of reading a
        // truncated message as a whole one.
        char buf[kMaxDatagram + 1];
        for (int i = 0; i < kReadsPerWake; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // The sockets are opened in blocking mode, so MSG_DONTWAIT is what ends this loop once
            // nothing is left. Datagrams beyond the limit stay in the socket, and the next poll
            // reports them again.
            ssize_t r = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
            if (r < 0) return;
            if (len < sizeof from || from.sin_family != AF_INET) continue;
            on_datagram(buf, static_cast<size_t>(r), from, via_group, Clock::now());
        }
    }

    // The body of the thread. An exception that left it would end the whole process through
    // std::terminate, hence the catch here; stop() can still join the thread afterwards.
    void run() {
        try {
            loop();
        } catch (const std::exception &e) {
            // Out of memory, in effect: the server goes on unannounced.
            log(std::string("ssdp: stopped: ") + e.what());
        }
    }

    // Each turn sends what is due, works out the earliest next moment and sleeps until then or
    // until a socket has something. It returns when wake_fd is signalled or poll fails for good;
    // answers still queued at that point are not sent.
    void loop() {
        for (;;) {
            Clock::time_point now = Clock::now();
            if (now >= next_alive) {
                notify(true);
                schedule_alive(now);
            }
            Clock::time_point due = next_alive;
            for (size_t i = 0; i < pending.size();) {
                if (pending[i].due <= now) {
                    answer(pending[i]);
                    // The last entry fills the gap, so i stays where it is and that entry is
                    // tested next. The order of the queue carries no meaning, as each entry has
                    // its own due time.
                    pending[i] = std::move(pending.back());
                    pending.pop_back();
                } else {
                    due = std::min(due, pending[i].due);
                    ++i;
                }
            }
            // duration_cast cuts off fractions, so with 0.4 ms to go the wait would be 0 and the
            // loop would spin; the added millisecond makes poll wake at or after the due time.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
            pollfd fds[3] = {{wake_fd, POLLIN, 0}, {ucast_fd, POLLIN, 0}, {mcast_fd, POLLIN, 0}};
            // The group socket has the last slot so that a count of 2 leaves it out when it is not
            // open. Capping the wait at a minute keeps the value within int; waking early only
            // means another turn.
            int r = poll(fds, mcast_fd >= 0 ? 3 : 2, static_cast<int>(std::clamp<long long>(wait, 0, 60000)));
            if (r < 0 && errno != EINTR) {
                log(std::string("ssdp: poll: ") + std::strerror(errno));
                return;
            }
            if (r <= 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) read_from(ucast_fd, false);
            if (mcast_fd >= 0 && (fds[2].revents & POLLIN)) read_from(mcast_fd, true);
        }
    }

    // The interface that holds the served address (or the one named), its
    // networks and whether it multicasts.
    bool find_interface(std::string *error) {
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) != 0) {
            *error = std::string("cannot list the network interfaces: ") + std::strerror(errno);
            return false;
        }
        ifname = config.interface;
        // Searches by address only when the configuration names no interface. A name that was
        // given is kept, and the second pass then checks that it really holds the address.
        for (ifaddrs *i = list; i && ifname.empty(); i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && i->ifa_name &&
                reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == address.s_addr)
                ifname = i->ifa_name;
        bool holds = false;
        unsigned flags = 0;
        // Collects every IPv4 network of the interface, not just the one of the served address, so
        // that inside() accepts clients on a secondary subnet as well.
        for (ifaddrs *i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name || ifname != i->ifa_name) continue;
            flags = i->ifa_flags;
            uint32_t a = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
            uint32_t m = i->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr)
                                        : 0xffffffffu;
            networks.push_back({a, m});
            if (a == ntohl(address.s_addr)) holds = true;
        }
        freeifaddrs(list);
        if (ifname.empty() || !holds) {
            *error = "no interface " + (config.interface.empty() ? std::string() : config.interface + " ") +
                     "holds the address " + config.address;
            return false;
        }
        // if_nametoindex gives 0 for a name it does not know; multicast is then left off, because
        // the socket options below select the interface by this index.
        ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
        multicast = (flags & IFF_MULTICAST) && ifindex > 0;
        return true;
    }

    // Must come after find_interface(), whose ifindex and multicast it uses, and before
    // open_group(), which does nothing once multicast has been switched off here.
    bool open_unicast(std::string *error) {
        ucast_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (ucast_fd < 0) {
            *error = std::string("ssdp: socket: ") + std::strerror(errno);
            return false;
        }
        int on = 1;
        // Lets this socket share port 1900 with other SSDP programs on the machine that set the
        // same option.
        setsockopt(ucast_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr = address;
        a.sin_port = htons(kPort);
        if (bind(ucast_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            // Port 1900 on this address is someone else's: we still
            // announce and answer from a port of our own.
            log("ssdp: cannot bind " + config.address + ":1900 (" + std::strerror(errno) +
                "); unicast M-SEARCH to it goes unanswered");
            // Port 0 lets the kernel choose a free one. Only a failure of this second bind is
            // fatal, as the address itself is then unusable.
            a.sin_port = 0;
            if (bind(ucast_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                *error = "ssdp: cannot bind " + config.address + ": " + std::strerror(errno);
                return false;
            }
        }
        if (multicast) {
            ip_mreqn m{};
            m.imr_address = address;
            m.imr_ifindex = ifindex;
            unsigned char ttl = kTtl, loop = 1;
            if (setsockopt(ucast_fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0 ||
                setsockopt(ucast_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
                // Control points on this machine hear us too.
                setsockopt(ucast_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
                log("ssdp: cannot multicast on " + ifname + ": " + std::strerror(errno));
                // Failing to set up multicast is not an error for the caller: announcements stop,
                // and unicast searches are still answered.
                multicast = false;
            }
        }
        return true;
    }

    // The group, bound to its own address so that only datagrams sent to it
    // arrive, and joined on the served interface alone.
    void open_group() {
        if (!multicast) return;
        mcast_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1, off = 0;
        sockaddr_in g = group();
        ip_mreqn m{};
        m.imr_multiaddr = g.sin_addr;
        m.imr_address = address;
        m.imr_ifindex = ifindex;
        const char *step = "socket";
        // Each comma expression notes the name of the call about to be tried, and && stops at the
        // first failure, so step names the call that failed. The log line below is built before
        // close(), which could overwrite errno.
        bool ok = mcast_fd >= 0 && (step = "SO_REUSEADDR",
                                    setsockopt(mcast_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) &&
                  (step = "bind", bind(mcast_fd, reinterpret_cast<sockaddr *>(&g), sizeof g) == 0) &&
                  (step = "IP_ADD_MEMBERSHIP", setsockopt(mcast_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0);
        // Only the membership above, not every group some other socket of
        // this machine joined on other interfaces.
        if (ok) setsockopt(mcast_fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
        if (!ok) {
            log("ssdp: cannot join the SSDP group on " + ifname + " (" + step + ": " + std::strerror(errno) +
                "); only unicast M-SEARCH is answered");
            if (mcast_fd >= 0) close(mcast_fd);
            mcast_fd = -1;
            multicast = false;
        }
    }
};

// Returns nullptr with *error set on failure; the early returns need no cleanup of their own,
// since the destructor of Impl closes whatever was opened. Trouble with multicast alone is only
// logged.
std::unique_ptr<Ssdp> Ssdp::start(const SsdpConfig &config, std::string *error) {
    std::string scratch;
    if (!error) error = &scratch;
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    if (impl->config.max_age < 1) impl->config.max_age = 1800;
    if (inet_pton(AF_INET, config.address.c_str(), &impl->address) != 1) {
        *error = "ssdp: not an IPv4 address: " + config.address;
        return nullptr;
    }
    if (config.udn.compare(0, 5, "uuid:") != 0) {
        *error = "ssdp: the UDN must start with uuid: (" + config.udn + ")";
        return nullptr;
    }
    impl->targets = impl->make_targets();
    if (!impl->find_interface(error)) return nullptr;
    if (!impl->multicast)
        impl->log("ssdp: " + impl->ifname + " does not multicast; nothing is announced, only unicast M-SEARCH is answered");
    if (!impl->open_unicast(error)) return nullptr;
    impl->open_group();
    // Stopping goes through a descriptor so that poll can wait for it together with the sockets
    // and end at once, whatever its timeout.
    impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) {
        *error = std::string("ssdp: eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    // Announced from the calling thread, before the other one exists, so the two never use the
    // sockets or the random generator at the same time.
    impl->notify(true);
    impl->schedule_alive(Clock::now());
    // The thread holds a plain pointer. It stays valid when the unique_ptr is moved into the Ssdp,
    // because the Impl itself does not move, and stop() joins the thread before the Impl is
    // destroyed.
    Impl *raw = impl.get();
    try {
        impl->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error &e) {
        *error = std::string("ssdp: cannot start its thread: ") + e.what();
        return nullptr;
    }
    return std::unique_ptr<Ssdp>(new Ssdp(std::move(impl)));
}

Ssdp::Ssdp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Ssdp::~Ssdp() { stop(); }

// A second call does nothing, so the destructor may follow an explicit stop(). The order matters:
// the thread is joined before notify() uses the state they share, and the sockets are closed only
// after the goodbyes have gone out through them.
void Ssdp::stop() {
    if (!impl_ || impl_->stopped) return;
    impl_->stopped = true;
    uint64_t one = 1;
    if (write(impl_->wake_fd, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write; nothing else can fail here.
    }
    if (impl_->thread.joinable()) impl_->thread.join();
    // Twice: a datagram may be lost, and a stale entry lingers for max-age.
    impl_->notify(false);
    impl_->notify(false);
    impl_->close_all();
}

}  // namespace server
