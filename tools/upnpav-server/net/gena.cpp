#include "net/gena.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "net/notify_wire.h"
#include "net/xml_escape.h"
#include "worker_process.h"

namespace server {

namespace {

// Transfers at once: a slow subscriber takes one of them for at most the
// notify timeout, never the sender.
constexpr size_t kMaxParallel = 32;
// Events waiting for one subscriber; beyond it the oldest waiting one goes
// (its SEQ is skipped, so the subscriber can tell).
constexpr size_t kMaxQueued = 64;
// How long a new subscription's initial event waits for its 200 to go out.
constexpr std::chrono::milliseconds kInitialWait{1000};
// A control point that gets a NOTIFY before it has read the SID from its
// SUBSCRIBE's 200 drops it (GUPnP answers it 200 and forgets it), then takes
// the next event's SEQ for a gap and subscribes again, into the same race: the
// initial event leaves a moment after the 200 is out.
constexpr std::chrono::milliseconds kAfterResponse{500};
// Longest callback list and URL kept from a CALLBACK header.
constexpr size_t kMaxCallbacks = 8;
constexpr size_t kMaxUrl = 1024;
static_assert(kMaxCallbacks <= notify_wire::kMaxUrls && kMaxUrl <= notify_wire::kMaxUrl, "a request fits the wire");
// Past each try's own limit, what the sender is given before it counts as
// hung and is killed.
constexpr std::chrono::milliseconds kSenderGrace{2000};
// What stop() waits for the sender to see its socket's end before killing it.
constexpr int kSenderEndMs = 1000;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

bool starts_with_nocase(const std::string &s, const char *prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool equals_nocase(const std::string &s, const char *lower) {
    return s.size() == std::strlen(lower) && starts_with_nocase(s, lower);
}

bool fill_random(unsigned char *out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    if (got == n) return true;
    // A kernel without getrandom(2).
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (!(r < 0 && errno == EINTR)) {
            break;
        }
    }
    close(fd);
    return got == n;
}

// "uuid:" and a random (version 4) UUID; "" when no randomness is to be had.
std::string new_sid() {
    unsigned char b[16];
    if (!fill_random(b, sizeof b)) return "";
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char text[64];
    std::snprintf(text, sizeof text,
                  "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

uint32_t next_seq(uint32_t seq) { return seq == UINT32_MAX ? 1 : seq + 1; }

// The sender, upnpav-notify: installed beside the library, or where it was
// built; UPNPAV_NOTIFY_WORKER, when set, names another.
std::vector<std::string> sender_paths() {
    if (const char *env = std::getenv("UPNPAV_NOTIFY_WORKER")) return {env};
    return media::beside_program(UPNPAV_NOTIFY_FROM_BIN, UPNPAV_NOTIFY_BUILT);
}

}  // namespace

unsigned gena_parse_timeout(const std::string &header, unsigned default_s, unsigned max_s) {
    const unsigned fallback = std::min(default_s, max_s);
    std::string v = trim(header);
    if (!starts_with_nocase(v, "second-")) return fallback;
    std::string n = v.substr(7);
    if (equals_nocase(n, "infinite")) return max_s;
    if (n.empty()) return fallback;
    unsigned long long value = 0;
    for (char c : n) {
        if (c < '0' || c > '9') return fallback;
        // Saturates: only whether it passes max_s matters.
        if (value <= ULLONG_MAX / 16) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0) return fallback;
    return value >= max_s ? max_s : static_cast<unsigned>(value);
}

bool gena_parse_callbacks(const std::string &header, std::vector<std::string> *urls) {
    urls->clear();
    size_t i = 0;
    const size_t n = header.size();
    while (true) {
        while (i < n && blank(header[i])) ++i;
        if (i == n) break;
        if (header[i] != '<') {
            urls->clear();
            return false;
        }
        size_t end = header.find('>', i + 1);
        if (end == std::string::npos) {
            urls->clear();
            return false;
        }
        urls->push_back(header.substr(i + 1, end - i - 1));
        i = end + 1;
    }
    return !urls->empty();
}

bool gena_callback_allowed(const std::string &url, const std::string &peer) {
    struct in_addr want {}, have {};
    if (inet_pton(AF_INET, peer.c_str(), &want) != 1) return false;
    if (!starts_with_nocase(url, "http://")) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    size_t host_start = 7;
    size_t host_end = url.find_first_of(":/?#", host_start);
    if (host_end == std::string::npos) host_end = url.size();
    // A user part would make the host the text after '@'.
    std::string authority = url.substr(host_start, url.find_first_of("/?#", host_start) - host_start);
    if (authority.find('@') != std::string::npos) return false;
    std::string host = url.substr(host_start, host_end - host_start);
    if (inet_pton(AF_INET, host.c_str(), &have) != 1 || have.s_addr != want.s_addr) return false;
    if (host_end < url.size() && url[host_end] == ':') {
        size_t p = host_end + 1, q = p;
        unsigned long port = 0;
        while (q < url.size() && url[q] >= '0' && url[q] <= '9' && q - p < 6) {
            port = port * 10 + static_cast<unsigned long>(url[q] - '0');
            ++q;
        }
        if (q == p || port == 0 || port > 65535) return false;
        if (q < url.size() && url[q] != '/' && url[q] != '?' && url[q] != '#') return false;
    }
    return true;
}

std::string gena_parse_sid(const std::string &header) {
    std::string v = trim(header);
    if (v.size() <= 5 || !starts_with_nocase(v, "uuid:") || v.size() > 128) return "";
    for (char c : v)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return "";
    return v;
}

std::string gena_propertyset(const GenaProperties &properties) {
    std::string body = "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    for (const auto &p : properties)
        body += "<e:property><" + p.first + ">" + xml_escape(p.second) + "</" + p.first + "></e:property>";
    body += "</e:propertyset>";
    return body;
}

struct Gena::Impl {
    struct Event {
        uint32_t seq = 0;
        std::string body;
        bool filled = true;  // false: the initial event, its values not read yet
    };
    struct Subscription {
        std::string sid, service, peer;
        std::vector<std::string> urls;
        Clock::time_point expires;
        Clock::time_point initial_deadline;
        bool answered = false;  // its 200 is out (or it waited long enough)
        uint32_t next_seq = 1;
        unsigned failures = 0;
        std::deque<Event> queue;  // the front one is in flight while busy
        bool busy = false;
        bool gone = false;
    };
    // One NOTIFY in flight; the delivery thread's alone.
    struct Transfer {
        std::shared_ptr<Subscription> sub;
        std::vector<std::string> urls;
        std::string sid, body;
        uint32_t seq = 0;
        Clock::time_point deadline;  // the sender is hung if it has not answered by then
        bool resent = false;         // handed to a second sender, its first having stopped
    };

    Options options;
    InitialState initial_state;

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<Subscription>> table;
    bool stopping = false;
    int wake_fd = -1;  // the delivery thread waits on it
    std::thread thread;
    std::once_flag stopped;

    // The delivery thread's alone: the sender process, what waits to be
    // written to it and what it wrote, and what it was handed, by id.
    media::WorkerProcess sender;
    std::string to_sender, from_sender;
    std::map<uint32_t, std::unique_ptr<Transfer>> flying;
    uint32_t next_id = 1;

    void log(const std::string &line) const {
        if (options.log) options.log("gena: " + line);
    }
    void wake() {
        // Under mutex, so that stop() cannot close it meanwhile.
        if (wake_fd >= 0 && !stopping) {
            uint64_t one = 1;
            ssize_t n = ::write(wake_fd, &one, sizeof one);
            (void)n;  // a full counter wakes the thread just as well
        }
    }
    // Frees what has expired; mutex held.
    void expire(Clock::time_point now) {
        for (auto it = table.begin(); it != table.end();) {
            if (it->second->expires <= now) {
                log("subscription " + it->first + " expired");
                it->second->gone = true;
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
    void enqueue(Subscription &sub, std::string body) {
        Event e;
        e.seq = sub.next_seq;
        sub.next_seq = next_seq(sub.next_seq);
        e.body = std::move(body);
        sub.queue.push_back(std::move(e));
        if (sub.queue.size() > kMaxQueued) {
            // Keep the front (in flight, or the initial event) and the newest.
            sub.queue.erase(sub.queue.begin() + 1);
        }
    }

    GenaAnswer subscribe(const GenaRequest &r);
    GenaAnswer renew(const GenaRequest &r);
    GenaAnswer unsubscribe(const GenaRequest &r);
    void run();
    void hand(std::unique_ptr<Transfer> t);
    bool flush();
    bool read_outcomes(std::string *why);
    void lose_sender(const std::string &why);
    void finish(Transfer *t, bool ok);
};

Gena::Gena(Options options, InitialState initial_state) : impl_(new Impl) {
    impl_->options = std::move(options);
    impl_->initial_state = std::move(initial_state);
    impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake_fd < 0) {
        impl_->log(std::string("cannot make an eventfd: no event will be sent: ") + std::strerror(errno));
        return;
    }
    impl_->thread = std::thread([this] { impl_->run(); });
}

Gena::~Gena() { stop(); }

void Gena::stop() {
    Impl *d = impl_.get();
    std::call_once(d->stopped, [d] {
        {
            std::lock_guard<std::mutex> hold(d->mutex);
            d->wake();
            d->stopping = true;
        }
        if (d->thread.joinable()) d->thread.join();
        std::lock_guard<std::mutex> hold(d->mutex);
        if (d->wake_fd >= 0) ::close(d->wake_fd);
        d->wake_fd = -1;
        for (auto &s : d->table) s.second->gone = true;
        d->table.clear();
    });
}

size_t Gena::subscriptions() const {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    return impl_->table.size();
}

GenaAnswer Gena::handle(const GenaRequest &r) {
    GenaAnswer a;
    if (r.method == "SUBSCRIBE") {
        if (r.sid_present) {
            // A renewal names nothing else (UDA: "incompatible headers").
            if (r.callback_present || r.nt_present) {
                a.status = 400;
                return a;
            }
            return impl_->renew(r);
        }
        return impl_->subscribe(r);
    }
    if (r.method == "UNSUBSCRIBE") {
        if (!r.sid_present) {
            a.status = 412;
            return a;
        }
        if (r.callback_present || r.nt_present) {
            a.status = 400;
            return a;
        }
        return impl_->unsubscribe(r);
    }
    a.status = 405;
    return a;
}

GenaAnswer Gena::Impl::subscribe(const GenaRequest &r) {
    GenaAnswer a;
    a.status = 412;
    if (!r.callback_present || !r.nt_present || trim(r.nt) != "upnp:event") return a;
    std::vector<std::string> urls, kept;
    if (!gena_parse_callbacks(r.callback, &urls)) return a;
    for (const auto &u : urls)
        if (u.size() <= kMaxUrl && kept.size() < kMaxCallbacks && gena_callback_allowed(u, r.peer)) kept.push_back(u);
    if (kept.empty()) {
        log("SUBSCRIBE from " + r.peer + " refused: no callback at its own address");
        return a;
    }
    if (r.service.empty()) {
        a.status = 404;
        return a;
    }
    std::string sid = new_sid();
    if (sid.empty()) {
        a.status = 500;
        return a;
    }
    unsigned timeout = gena_parse_timeout(r.timeout, options.default_timeout_s, options.max_timeout_s);
    auto sub = std::make_shared<Subscription>();
    sub->sid = sid;
    sub->service = r.service;
    sub->peer = r.peer;
    sub->urls = std::move(kept);
    const Clock::time_point now = Clock::now();
    sub->expires = now + std::chrono::seconds(timeout);
    sub->initial_deadline = now + kInitialWait;
    Event initial;
    initial.seq = 0;
    initial.filled = false;
    sub->queue.push_back(std::move(initial));
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (stopping || wake_fd < 0) {
            a.status = 503;
            return a;
        }
        expire(now);
        size_t from_peer = 0;
        for (const auto &s : table)
            if (s.second->peer == r.peer) ++from_peer;
        if (table.size() >= options.max_subscriptions || from_peer >= options.max_per_address) {
            log("SUBSCRIBE from " + r.peer + " refused: " +
                (from_peer >= options.max_per_address ? std::to_string(from_peer) + " from there already"
                                                      : std::to_string(table.size()) + " subscriptions already"));
            a.status = 503;
            return a;
        }
        table[sid] = sub;
    }
    // In the table before the values are read: an event of a change made
    // meanwhile reaches it too, after the initial one.  Read outside the
    // lock, as the values' owner may be notifying under its own.
    GenaProperties state = initial_state ? initial_state(r.service) : GenaProperties();
    std::lock_guard<std::mutex> hold(mutex);
    if (state.empty()) {
        // A service of no evented variables is none of ours.
        sub->gone = true;
        table.erase(sid);
        a.status = 404;
        return a;
    }
    if (!sub->gone) {
        sub->queue.front().body = gena_propertyset(state);
        sub->queue.front().filled = true;
        wake();
    }
    a.status = 200;
    a.sid = sid;
    a.timeout_s = timeout;
    return a;
}

GenaAnswer Gena::Impl::renew(const GenaRequest &r) {
    GenaAnswer a;
    a.status = 412;
    std::string sid = gena_parse_sid(r.sid);
    if (sid.empty()) return a;
    unsigned timeout = gena_parse_timeout(r.timeout, options.default_timeout_s, options.max_timeout_s);
    std::lock_guard<std::mutex> hold(mutex);
    const Clock::time_point now = Clock::now();
    expire(now);
    auto it = table.find(sid);
    if (it == table.end() || it->second->service != r.service) return a;
    it->second->expires = now + std::chrono::seconds(timeout);
    wake();  // the next expiry moved
    a.status = 200;
    a.sid = sid;
    a.timeout_s = timeout;
    return a;
}

GenaAnswer Gena::Impl::unsubscribe(const GenaRequest &r) {
    GenaAnswer a;
    a.status = 412;
    std::string sid = gena_parse_sid(r.sid);
    if (sid.empty()) return a;
    std::lock_guard<std::mutex> hold(mutex);
    expire(Clock::now());
    auto it = table.find(sid);
    if (it == table.end() || it->second->service != r.service) return a;
    it->second->gone = true;
    table.erase(it);
    a.status = 200;
    a.sid = sid;
    return a;
}

void Gena::response_sent(const std::string &sid) {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    auto it = impl_->table.find(sid);
    if (it == impl_->table.end()) return;
    it->second->initial_deadline = std::min(it->second->initial_deadline, Clock::now() + kAfterResponse);
    impl_->wake();
}

void Gena::notify(const std::string &service, const GenaProperties &properties) {
    if (properties.empty()) return;
    std::string body = gena_propertyset(properties);
    std::lock_guard<std::mutex> hold(impl_->mutex);
    if (impl_->stopping) return;
    bool any = false;
    for (auto &s : impl_->table) {
        if (s.second->service != service) continue;
        impl_->enqueue(*s.second, body);
        any = true;
    }
    if (any) impl_->wake();
}

// To the sender, started if none runs; a NOTIFY that cannot be handed over
// has failed.
void Gena::Impl::hand(std::unique_ptr<Transfer> t) {
    if (!sender.running()) {
        if (!media::spawn_worker(sender_paths(), &sender)) {
            log("NOTIFY to " + t->urls.front() + " failed: the event sender (upnpav-notify) cannot be started");
            finish(t.get(), false);
            return;
        }
        int flags = ::fcntl(sender.channel, F_GETFL);
        if (flags >= 0) ::fcntl(sender.channel, F_SETFL, flags | O_NONBLOCK);
    }
    notify_wire::Request r;
    r.id = next_id;
    next_id = next_id == UINT32_MAX ? 1 : next_id + 1;
    const auto timeout = std::min<std::chrono::milliseconds::rep>(
        notify_wire::kMaxTimeoutMs, std::max<std::chrono::milliseconds::rep>(1, options.notify_timeout.count()));
    r.timeout_ms = static_cast<uint32_t>(timeout);
    r.urls = t->urls;
    r.headers = {"CONTENT-TYPE: text/xml; charset=\"utf-8\"", "NT: upnp:event", "NTS: upnp:propchange",
                 "SID: " + t->sid, "SEQ: " + std::to_string(t->seq)};
    if (!options.user_agent.empty()) r.headers.push_back("USER-AGENT: " + options.user_agent);
    r.body = t->body;
    if (!notify_wire::append(r, &to_sender)) {
        log("NOTIFY to " + t->urls.front() + " failed: it passes the bounds of a NOTIFY");
        finish(t.get(), false);
        return;
    }
    // Each callback may take the whole limit, once to connect and once more.
    t->deadline = Clock::now() + std::chrono::milliseconds(timeout) * (t->urls.size() + 1) + kSenderGrace;
    flying[r.id] = std::move(t);
}

// Writes what it can without waiting; false when the sender is gone.
bool Gena::Impl::flush() {
    while (!to_sender.empty()) {
        ssize_t n = ::send(sender.channel, to_sender.data(), to_sender.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        to_sender.erase(0, static_cast<size_t>(n));
    }
    return true;
}

// The outcomes that came; false (and *why) when the sender closed its end
// or wrote something that is no outcome.
bool Gena::Impl::read_outcomes(std::string *why) {
    char chunk[16384];
    while (true) {
        ssize_t n = ::recv(sender.channel, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            *why = "stopped";
            return false;
        }
        from_sender.append(chunk, static_cast<size_t>(n));
        while (true) {
            notify_wire::Outcome o;
            notify_wire::Read got = notify_wire::take(&from_sender, &o);
            if (got == notify_wire::Read::kNeedMore) break;
            if (got == notify_wire::Read::kBroken) {
                *why = "wrote what is no outcome and was killed";
                return false;
            }
            auto it = flying.find(o.id);
            if (it == flying.end()) continue;
            Transfer *t = it->second.get();
            for (const auto &f : o.failures)
                if (f.url < t->urls.size()) log("NOTIFY to " + t->urls[f.url] + " failed: " + f.reason);
            finish(t, o.ok);
            flying.erase(it);
        }
    }
}

// The sender stopped, hung or talked nonsense: it is ended, and what it had
// is handed to the next one, once (a sender that crashed is no subscriber's
// fault; one that stops again on the same NOTIFY has failed it).
void Gena::Impl::lose_sender(const std::string &why) {
    int status = media::reap_worker(&sender, 0);
    to_sender.clear();
    from_sender.clear();
    std::map<uint32_t, std::unique_ptr<Transfer>> lost;
    lost.swap(flying);
    if (lost.empty()) return;  // it ended after its quiet while
    std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "status " + std::to_string(WEXITSTATUS(status));
    log("the event sender " + why + " (" + how + ") with " + std::to_string(lost.size()) + " NOTIFYs in flight");
    for (auto &entry : lost) {
        std::unique_ptr<Transfer> t = std::move(entry.second);
        if (t->resent) {
            log("NOTIFY to " + t->urls.front() + " failed: the event sender stopped on it twice");
            finish(t.get(), false);
            continue;
        }
        t->resent = true;
        hand(std::move(t));
    }
}

void Gena::Impl::finish(Transfer *t, bool ok) {
    std::lock_guard<std::mutex> hold(mutex);
    Subscription &s = *t->sub;
    s.busy = false;
    if (!s.queue.empty()) s.queue.pop_front();
    if (s.gone) return;
    if (ok) {
        s.failures = 0;
        return;
    }
    if (++s.failures >= options.max_failures) {
        log("subscription " + s.sid + " dropped: " + std::to_string(s.failures) + " NOTIFYs failed in a row");
        s.gone = true;
        table.erase(s.sid);
    }
}

void Gena::Impl::run() {
    while (true) {
        std::vector<std::unique_ptr<Transfer>> ready;
        Clock::time_point next = Clock::now() + std::chrono::seconds(60);
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (stopping) break;
            const Clock::time_point now = Clock::now();
            expire(now);
            for (auto &entry : table) {
                Subscription &s = *entry.second;
                next = std::min(next, s.expires);
                if (s.busy || s.queue.empty() || !s.queue.front().filled) continue;
                if (s.queue.front().seq == 0 && !s.answered) {
                    if (now < s.initial_deadline) {
                        next = std::min(next, s.initial_deadline);
                        continue;
                    }
                    s.answered = true;
                }
                if (flying.size() + ready.size() >= kMaxParallel) continue;
                auto t = std::make_unique<Transfer>();
                t->sub = entry.second;
                t->urls = s.urls;
                t->sid = s.sid;
                t->body = s.queue.front().body;
                t->seq = s.queue.front().seq;
                s.busy = true;
                ready.push_back(std::move(t));
            }
        }
        // The sender only outside the lock.
        for (auto &t : ready) hand(std::move(t));
        if (sender.running() && !flush()) {
            lose_sender("stopped");
            continue;
        }
        const Clock::time_point now = Clock::now();
        for (const auto &f : flying) next = std::min(next, f.second->deadline);
        struct pollfd fds[2] = {{wake_fd, POLLIN, 0}, {sender.channel, POLLIN, 0}};
        if (!to_sender.empty()) fds[1].events |= POLLOUT;
        const nfds_t count = sender.running() ? 2 : 1;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        int wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(wait + 1, 60000)));
        if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) {
            log(std::string("poll: ") + std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t counter;
            ssize_t n = ::read(wake_fd, &counter, sizeof counter);
            (void)n;  // already zero: someone else took it
        }
        if (!sender.running()) continue;
        // Whatever came, also since poll() returned, before any is judged late.
        std::string why;
        if (!read_outcomes(&why)) {
            lose_sender(why);
            continue;
        }
        const Clock::time_point after = Clock::now();
        bool hung = false;
        for (const auto &f : flying) hung = hung || f.second->deadline <= after;
        if (hung) lose_sender("said nothing for too long and was killed");
    }
    // Stopping: what is in flight is given up, and the sender sees its
    // socket's end.
    flying.clear();
    media::reap_worker(&sender, kSenderEndMs);
}

}  // namespace server
