// GENA of our own: SUBSCRIBE (new and renewal), UNSUBSCRIBE, and NOTIFY with
// SEQ sent from a thread of its own, through a worker process that holds
// libcurl (upnpav-notify, net/notify_worker.cpp).  A callback must point
// at the subscriber's own address; subscriptions are bounded in all and per
// address, their timeouts capped and enforced; a callback that keeps failing
// is dropped.  The front hands requests in as plain values, so this knows
// nothing of the HTTP library.
//
// The sender process starts with the first NOTIFY and ends after a quiet
// while (about 10 s) or with its socket.  What a sender had in flight when it
// crashed or hung (silent well past the notify timeout: killed) goes to the
// next one, once.  UPNPAV_NOTIFY_WORKER, when set, names its program.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace server {

// Evented variables, name and value; values are plain text (escaped here).
using GenaProperties = std::vector<std::pair<std::string, std::string>>;

// A SUBSCRIBE or UNSUBSCRIBE as the front received it.  A header that was
// not sent is empty; *_present tells an empty one from a missing one.
struct GenaRequest {
    std::string method;   // "SUBSCRIBE" or "UNSUBSCRIBE"
    std::string service;  // the service id the event URL names, e.g. "urn:upnp-org:serviceId:ContentDirectory"
    std::string peer;     // the subscriber's IPv4 address, from the connection
    std::string callback, nt, sid, timeout;
    bool callback_present = false, nt_present = false, sid_present = false;
};

struct GenaAnswer {
    int status = 500;       // 200, 400, 412, 503, ...
    std::string sid;        // "uuid:..." on 200
    unsigned timeout_s = 0; // granted, for "TIMEOUT: Second-N" on 200
};

// The readers of the request's headers, pure, apart so that they can be
// fuzzed.
// TIMEOUT: "Second-N" (any case) gives min(N, max_s) and "Second-infinite"
// max_s; an empty, malformed or zero one gives min(default_s, max_s).  Never
// wraps, however many digits.
unsigned gena_parse_timeout(const std::string &header, unsigned default_s, unsigned max_s);
// CALLBACK: one or more "<URL>", with optional blanks around them, into
// *urls in order; false (and *urls empty) for anything else.
bool gena_parse_callbacks(const std::string &header, std::vector<std::string> *urls);
// Whether a callback may be sent to: plain http:// whose host is the dotted
// IPv4 address `peer` itself (any port, any path, no user part).
bool gena_callback_allowed(const std::string &url, const std::string &peer);
// SID: the value without surrounding blanks when it is "uuid:" and a
// printable rest; "" otherwise.
std::string gena_parse_sid(const std::string &header);
// The NOTIFY body for these properties, their values escaped.
std::string gena_propertyset(const GenaProperties &properties);

class Gena {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        size_t max_subscriptions = 512;     // in all
        size_t max_per_address = 32;
        unsigned max_timeout_s = 1800;      // also what Second-infinite gets
        unsigned default_timeout_s = 1800;  // when TIMEOUT is absent
        std::chrono::milliseconds notify_timeout{5000};
        unsigned max_failures = 3;          // consecutive failed NOTIFYs before dropping
        std::string user_agent;             // sent with each NOTIFY
        std::function<void(const std::string &)> log;  // may be empty
    };
    // The current values of a service's evented variables, for the initial
    // event of each new subscription; an unknown service gives none.
    using InitialState = std::function<GenaProperties(const std::string &service)>;

    Gena(Options options, InitialState initial_state);
    ~Gena();  // stop()

    // A SUBSCRIBE or UNSUBSCRIBE.  A new subscription's initial event waits
    // until half a second after response_sent(sid) (the front calls it once
    // the 200 is out), or about a second at most.
    GenaAnswer handle(const GenaRequest &request);
    void response_sent(const std::string &sid);
    // Queues one event to every live subscriber of `service`.
    void notify(const std::string &service, const GenaProperties &properties);
    size_t subscriptions() const;
    // Ends the delivery thread and the sender; what was queued is dropped.
    // Idempotent.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace server
