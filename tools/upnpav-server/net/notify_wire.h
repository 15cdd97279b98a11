// What GENA and its event sender (upnpav-notify) say to each other over
// their socket: NOTIFY requests one way, their outcomes the other, each a
// frame of a kind and a length, in the host's own byte order (both are built
// together).  Every count and length has a bound, checked on both sides: a
// reader refuses a frame beyond them rather than trusting it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace server {
namespace notify_wire {

constexpr size_t kMaxUrls = 8;
constexpr size_t kMaxUrl = 1024;
constexpr size_t kMaxHeaders = 16;
constexpr size_t kMaxHeader = 1024;
constexpr size_t kMaxBody = 1 << 20;
constexpr size_t kMaxReason = 256;
constexpr uint32_t kMaxTimeoutMs = 3600 * 1000;
// The largest frame either side writes.
constexpr size_t kMaxFrame =
    64 + kMaxUrls * (4 + kMaxUrl) + kMaxHeaders * (4 + kMaxHeader) + 4 + kMaxBody;

// One NOTIFY: its callbacks, tried in order until one takes it, the header
// lines to send ("NAME: value", no line break), the body and each try's
// time limit.
struct Request {
    uint32_t id = 0;
    uint32_t timeout_ms = 0;
    std::vector<std::string> urls, headers;
    std::string body;
};

struct Failure {
    uint32_t url = 0;  // the index of the callback that failed
    std::string reason;
};

// What became of a request: sent (ok) to the first callback that took it,
// and why each one before it failed.
struct Outcome {
    uint32_t id = 0;
    bool ok = false;
    std::vector<Failure> failures;
};

// Appends a frame to *out; false (and *out as it was) when a value passes
// its bound, a header holds a line break, or a request has no callback.
bool append(const Request &request, std::string *out);
bool append(const Outcome &outcome, std::string *out);

enum class Read { kNeedMore, kFrame, kBroken };
// Takes the first frame off the front of *buffer: kFrame with it read,
// kNeedMore when it has not all come yet, kBroken when it is no frame of
// that kind or passes a bound (the channel cannot be trusted any more).
Read take(std::string *buffer, Request *request);
Read take(std::string *buffer, Outcome *outcome);

}  // namespace notify_wire
}  // namespace server
