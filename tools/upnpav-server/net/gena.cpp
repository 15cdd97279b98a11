#include "net/gena.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "net/xml_escape.h"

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

std::once_flag curl_once;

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
    // One NOTIFY in flight; the sender thread's alone.
    struct Transfer {
        std::shared_ptr<Subscription> sub;
        std::vector<std::string> urls;
        size_t url_index = 0;
        std::string sid, body;
        uint32_t seq = 0;
        CURL *easy = nullptr;
        curl_slist *headers = nullptr;
    };

    Options options;
    InitialState initial_state;

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<Subscription>> table;
    bool stopping = false;
    CURLM *multi = nullptr;
    std::thread thread;
    std::once_flag stopped;

    void log(const std::string &line) const {
        if (options.log) options.log("gena: " + line);
    }
    void wake() {
        // Under mutex, so that stop() cannot clean the handle up meanwhile.
        if (multi != nullptr && !stopping) curl_multi_wakeup(multi);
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
    bool start(Transfer *t);
    void finish(Transfer *t, bool ok);
};

Gena::Gena(Options options, InitialState initial_state) : impl_(new Impl) {
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->options = std::move(options);
    impl_->initial_state = std::move(initial_state);
    impl_->multi = curl_multi_init();
    if (impl_->multi == nullptr) {
        impl_->log("cannot make a curl multi handle: no event will be sent");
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
            if (d->multi != nullptr) curl_multi_wakeup(d->multi);
            d->stopping = true;
        }
        if (d->thread.joinable()) d->thread.join();
        if (d->multi != nullptr) curl_multi_cleanup(d->multi);
        d->multi = nullptr;
        std::lock_guard<std::mutex> hold(d->mutex);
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
        if (stopping || multi == nullptr) {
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

bool Gena::Impl::start(Transfer *t) {
    if (t->easy == nullptr) {
        t->easy = curl_easy_init();
        if (t->easy == nullptr) return false;
    } else {
        curl_easy_reset(t->easy);
    }
    if (t->headers == nullptr) {
        const std::string lines[] = {
            "CONTENT-TYPE: text/xml; charset=\"utf-8\"",
            "NT: upnp:event",
            "NTS: upnp:propchange",
            "SID: " + t->sid,
            "SEQ: " + std::to_string(t->seq),
            // libcurl's own defaults for a body, which a subscriber has no use for.
            "Expect:",
            "Accept:",
        };
        for (const auto &l : lines) {
            curl_slist *next = curl_slist_append(t->headers, l.c_str());
            if (next == nullptr) return false;
            t->headers = next;
        }
    }
    CURL *e = t->easy;
    const long timeout_ms = static_cast<long>(std::max<long long>(1, options.notify_timeout.count()));
    curl_easy_setopt(e, CURLOPT_URL, t->urls[t->url_index].c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
#else
    curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
#endif
    // Straight to the subscriber: no proxy from the environment, no redirect.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "NOTIFY");
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, static_cast<void *>(t));
    // The answer's body is of no interest.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION,
                     +[](char *, size_t size, size_t n, void *) -> size_t { return size * n; });
    return curl_multi_add_handle(multi, e) == CURLM_OK;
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
    std::vector<std::unique_ptr<Transfer>> flying;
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
        // curl only outside the lock.
        for (auto &t : ready) {
            if (start(t.get())) {
                flying.push_back(std::move(t));
            } else {
                if (t->easy != nullptr) curl_easy_cleanup(t->easy);
                curl_slist_free_all(t->headers);
                finish(t.get(), false);
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        CURLMsg *m;
        int left = 0;
        while ((m = curl_multi_info_read(multi, &left)) != nullptr) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL *e = m->easy_handle;
            CURLcode result = m->data.result;
            void *priv = nullptr;
            curl_easy_getinfo(e, CURLINFO_PRIVATE, &priv);
            auto *t = static_cast<Transfer *>(priv);
            long code = 0;
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
            curl_multi_remove_handle(multi, e);
            const bool ok = result == CURLE_OK && code >= 200 && code < 300;
            if (!ok) {
                log("NOTIFY to " + t->urls[t->url_index] + " failed: " +
                    (result != CURLE_OK ? std::string(curl_easy_strerror(result)) : "status " + std::to_string(code)));
                bool gone;
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    gone = t->sub->gone;
                }
                // The next callback of the list, if there is one.
                if (!gone && t->url_index + 1 < t->urls.size()) {
                    ++t->url_index;
                    if (start(t)) continue;
                }
            }
            finish(t, ok);
            curl_easy_cleanup(e);
            curl_slist_free_all(t->headers);
            flying.erase(std::remove_if(flying.begin(), flying.end(),
                                        [t](const std::unique_ptr<Transfer> &f) { return f.get() == t; }),
                         flying.end());
            // A slot came free: look at the table again before waiting.
            running = -1;
        }
        if (running == -1) continue;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        int wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(wait + 1, 60000)));
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    // Stopping: what is in flight is given up.
    for (auto &t : flying) {
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
    }
}

}  // namespace server
