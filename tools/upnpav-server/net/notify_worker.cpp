// upnpav-notify: GENA's NOTIFY requests, sent with libcurl in a process of
// their own, so that the server never maps libcurl and what it brings for
// other protocols (TLS, Kerberos, LDAP, SSH: some 5 MB resident) to send
// plain HTTP.  Requests come on descriptor 3 (net/notify_wire.h), already
// checked by the server, and each one's outcome goes back; the worker ends
// when the server closes its end, or after a quiet while.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/notify_wire.h"

namespace {

namespace wire = server::notify_wire;
using Clock = std::chrono::steady_clock;

constexpr int kChannel = 3;
constexpr std::chrono::milliseconds kQuiet{10000};
// The server has at most 32 in flight; more is a confused server.
constexpr size_t kMaxParallel = 64;

struct Transfer {
    wire::Request request;
    wire::Outcome outcome;
    size_t url = 0;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    ~Transfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

size_t discard(char *, size_t size, size_t n, void *) { return size * n; }

bool start(CURLM *multi, Transfer *t) {
    if (t->easy == nullptr) {
        t->easy = curl_easy_init();
        if (t->easy == nullptr) return false;
        std::vector<std::string> lines = t->request.headers;
        // libcurl's own defaults for a body, which a subscriber has no use for.
        lines.push_back("Expect:");
        lines.push_back("Accept:");
        for (const auto &l : lines) {
            curl_slist *next = curl_slist_append(t->headers, l.c_str());
            if (next == nullptr) return false;
            t->headers = next;
        }
    } else {
        curl_easy_reset(t->easy);
    }
    CURL *e = t->easy;
    const long timeout_ms = static_cast<long>(t->request.timeout_ms);
    curl_easy_setopt(e, CURLOPT_URL, t->request.urls[t->url].c_str());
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
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->request.body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_PRIVATE, static_cast<void *>(t));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
    return curl_multi_add_handle(multi, e) == CURLM_OK;
}

class Worker {
public:
    Worker() : multi_(curl_multi_init()) {}
    ~Worker() {
        for (auto &t : flying_) curl_multi_remove_handle(multi_, t->easy);
        flying_.clear();
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
    }
    // 0 when the server closed its end or nothing came for a while, 3 when
    // the channel broke.
    int run();

private:
    bool read_requests();
    void begin(wire::Request request);
    void done(Transfer *t);
    void reply(const wire::Outcome &o) {
        if (!wire::append(o, &out_)) broken_ = true;
    }
    bool flush();

    CURLM *multi_;
    std::vector<std::unique_ptr<Transfer>> flying_;
    std::string in_, out_;
    bool closed_ = false, broken_ = false;
};

int Worker::run() {
    if (multi_ == nullptr) return 3;
    Clock::time_point busy = Clock::now();
    while (true) {
        if (!flying_.empty() || !out_.empty()) busy = Clock::now();
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - busy);
        if (quiet >= kQuiet) return 0;
        curl_waitfd channel{kChannel, CURL_WAIT_POLLIN, 0};
        if (!out_.empty()) channel.events |= CURL_WAIT_POLLOUT;
        const int wait_ms = flying_.empty() ? static_cast<int>((kQuiet - quiet).count()) + 1 : 1000;
        if (curl_multi_poll(multi_, &channel, 1, wait_ms, nullptr) != CURLM_OK) return 3;
        if ((channel.revents & CURL_WAIT_POLLIN) != 0) {
            if (!read_requests()) return broken_ ? 3 : 0;
            busy = Clock::now();
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi_, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            void *priv = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &priv);
            auto *t = static_cast<Transfer *>(priv);
            long code = 0;
            curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &code);
            CURLcode result = m->data.result;
            curl_multi_remove_handle(multi_, m->easy_handle);
            t->outcome.ok = result == CURLE_OK && code >= 200 && code < 300;
            if (!t->outcome.ok) {
                t->outcome.failures.push_back(
                    {static_cast<uint32_t>(t->url),
                     result != CURLE_OK ? curl_easy_strerror(result) : "status " + std::to_string(code)});
                // The next callback of the list, if there is one.
                if (t->url + 1 < t->request.urls.size()) {
                    ++t->url;
                    if (start(multi_, t)) continue;
                }
            }
            done(t);
        }
        if (broken_ || !flush()) return 3;
    }
}

// Whatever has come; false when the server closed its end or the channel
// broke (broken_).
bool Worker::read_requests() {
    char chunk[65536];
    while (true) {
        ssize_t n = ::recv(kChannel, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        in_.append(chunk, static_cast<size_t>(n));
        // A whole frame at most is ever waiting to be read.
        if (in_.size() > 2 * (wire::kMaxFrame + 8)) {
            broken_ = true;
            return false;
        }
        while (true) {
            wire::Request request;
            wire::Read got = wire::take(&in_, &request);
            if (got == wire::Read::kNeedMore) break;
            if (got == wire::Read::kBroken) {
                broken_ = true;
                return false;
            }
            begin(std::move(request));
        }
    }
    return true;
}

void Worker::begin(wire::Request request) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->outcome.id = t->request.id;
    if (flying_.size() >= kMaxParallel) {
        t->outcome.failures.push_back({0, "too many NOTIFYs at once"});
        reply(t->outcome);
        return;
    }
    if (!start(multi_, t.get())) {
        t->outcome.failures.push_back({0, "cannot start the transfer"});
        reply(t->outcome);
        return;
    }
    flying_.push_back(std::move(t));
}

void Worker::done(Transfer *t) {
    reply(t->outcome);
    flying_.erase(std::remove_if(flying_.begin(), flying_.end(),
                                 [t](const std::unique_ptr<Transfer> &f) { return f.get() == t; }),
                  flying_.end());
}

bool Worker::flush() {
    while (!out_.empty()) {
        ssize_t n = ::send(kChannel, out_.data(), out_.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        out_.erase(0, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

int main() {
    // A subscriber that hangs up costs its transfer, never the worker.
    signal(SIGPIPE, SIG_IGN);
    int flags = fcntl(kChannel, F_GETFL);
    if (flags < 0 || fcntl(kChannel, F_SETFL, flags | O_NONBLOCK) != 0) return 3;
    // Plain HTTP alone: no TLS library to set up.
    if (curl_global_init(CURL_GLOBAL_NOTHING) != CURLE_OK) return 3;
    int rc;
    {
        Worker worker;
        rc = worker.run();
    }
    curl_global_cleanup();
    return rc;
}
