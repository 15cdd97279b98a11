/*
 * Turns requests and outcomes into length-prefixed frames in a string, and takes them back out of
 * a buffer that may hold part of a frame or several. Both append functions check their input
 * first, then open a frame, put its fields and finish it by filling in the length. Both take
 * functions have payload() check the head, read the fields through a Cursor in the order they were
 * put, and erase the frame only when all of it was good. One call takes one frame, so a reader
 * with more bytes waiting calls again until kNeedMore.
 */
#include "net/notify_wire.h"

#include <cstring>

namespace server {
namespace notify_wire {

namespace {

enum Kind : uint32_t { kRequest = 0x4e4f5431, kOutcome = 0x4e4f5432 };
// Kind and length, four bytes each; the length counts only the payload after them.
constexpr size_t kHead = 8;

void put(std::string *out, uint32_t v) { out->append(reinterpret_cast<const char *>(&v), sizeof v); }

void put(std::string *out, const std::string &s) {
    put(out, static_cast<uint32_t>(s.size()));
    out->append(s);
}

// The explicit 3 keeps the NUL in the set; without it the string would end before that byte.
bool one_line(const std::string &s) { return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

// Starts a frame; finish() writes its length once the payload is in.
size_t open_frame(std::string *out, Kind kind) {
    put(out, kind);
    put(out, 0);
    return out->size();
}

// payload_at is an offset, not a pointer, because the puts in between may move the string's
// storage. An outcome with no failures has three numbers, so 12 is written here for a 20-byte
// frame.
void finish(std::string *out, size_t payload_at) {
    uint32_t length = static_cast<uint32_t>(out->size() - payload_at);
    std::memcpy(&(*out)[payload_at - 4], &length, sizeof length);
}

// A payload's reader: every read is checked against what is left.
struct Cursor {
    const char *p;
    size_t left;
    // Never set back to true, so several reads can be followed by one check.
    bool ok = true;
    uint32_t u32() {
        uint32_t v = 0;
        if (left < sizeof v) {
            ok = false;
            return 0;
        }
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        left -= sizeof v;
        return v;
    }
    std::string text(size_t max) {
        uint32_t n = u32();
        if (!ok || n > max || n > left) {
            ok = false;
            return std::string();
        }
        std::string s(p, n);
        p += n;
        left -= n;
        return s;
    }
};

// The payload of the frame at the front, when it is whole and of `kind`.
Read payload(const std::string &buffer, Kind kind, Cursor *c, size_t *frame_size) {
    if (buffer.size() < kHead) return Read::kNeedMore;
    uint32_t have_kind, length;
    std::memcpy(&have_kind, buffer.data(), 4);
    std::memcpy(&length, buffer.data() + 4, 4);
    // Judged from the head alone, so an oversized length is refused at once instead of being
    // waited for.
    if (have_kind != kind || length > kMaxFrame) return Read::kBroken;
    if (buffer.size() - kHead < length) return Read::kNeedMore;
    // Points into the caller's buffer, so the buffer must not change until the last field is read.
    c->p = buffer.data() + kHead;
    c->left = length;
    *frame_size = kHead + length;
    return Read::kFrame;
}

}  // namespace

bool append(const Request &r, std::string *out) {
    // Every check comes before the first put, which is how a refusal leaves *out untouched.
    if (r.urls.empty() || r.urls.size() > kMaxUrls || r.headers.size() > kMaxHeaders || r.body.size() > kMaxBody ||
        r.timeout_ms == 0 || r.timeout_ms > kMaxTimeoutMs)
        return false;
    for (const auto &u : r.urls)
        if (u.empty() || u.size() > kMaxUrl || !one_line(u)) return false;
    for (const auto &h : r.headers)
        if (h.size() > kMaxHeader || !one_line(h) || h.find(':') == std::string::npos) return false;
    size_t at = open_frame(out, kRequest);
    put(out, r.id);
    put(out, r.timeout_ms);
    put(out, static_cast<uint32_t>(r.urls.size()));
    for (const auto &u : r.urls) put(out, u);
    put(out, static_cast<uint32_t>(r.headers.size()));
    for (const auto &h : r.headers) put(out, h);
    put(out, r.body);
    finish(out, at);
    return true;
}

bool append(const Outcome &o, std::string *out) {
    if (o.failures.size() > kMaxUrls) return false;
    size_t at = open_frame(out, kOutcome);
    put(out, o.id);
    put(out, o.ok ? 1u : 0u);
    put(out, static_cast<uint32_t>(o.failures.size()));
    for (const auto &f : o.failures) {
        put(out, f.url);
        // A long reason is cut rather than refused, since the reader rejects one over kMaxReason.
        put(out, f.reason.substr(0, kMaxReason));
    }
    finish(out, at);
    return true;
}

Read take(std::string *buffer, Request *r) {
    Cursor c{nullptr, 0};
    size_t size = 0;
    Read got = payload(*buffer, kRequest, &c, &size);
    if (got != Read::kFrame) return got;
    Request out;
    out.id = c.u32();
    out.timeout_ms = c.u32();
    uint32_t urls = c.u32();
    if (!c.ok || urls == 0 || urls > kMaxUrls || out.timeout_ms == 0 || out.timeout_ms > kMaxTimeoutMs)
        return Read::kBroken;
    for (uint32_t i = 0; i < urls && c.ok; ++i) {
        out.urls.push_back(c.text(kMaxUrl));
        // A failed read returns an empty string, so it ends here too.
        if (out.urls.back().empty() || !one_line(out.urls.back())) return Read::kBroken;
    }
    uint32_t headers = c.u32();
    if (!c.ok || headers > kMaxHeaders) return Read::kBroken;
    for (uint32_t i = 0; i < headers && c.ok; ++i) {
        out.headers.push_back(c.text(kMaxHeader));
        if (!one_line(out.headers.back()) || out.headers.back().find(':') == std::string::npos) return Read::kBroken;
    }
    out.body = c.text(kMaxBody);
    // Bytes left over mean the counts and the frame's length disagree.
    if (!c.ok || c.left != 0) return Read::kBroken;
    buffer->erase(0, size);
    *r = std::move(out);
    return Read::kFrame;
}

Read take(std::string *buffer, Outcome *o) {
    Cursor c{nullptr, 0};
    size_t size = 0;
    Read got = payload(*buffer, kOutcome, &c, &size);
    if (got != Read::kFrame) return got;
    Outcome out;
    out.id = c.u32();
    uint32_t ok = c.u32();
    uint32_t failures = c.u32();
    if (!c.ok || ok > 1 || failures > kMaxUrls) return Read::kBroken;
    out.ok = ok == 1;
    for (uint32_t i = 0; i < failures && c.ok; ++i) {
        Failure f;
        f.url = c.u32();
        f.reason = c.text(kMaxReason);
        // An outcome doesn't carry its request's callback count, so the index is held to the
        // general bound: 7 passes, 8 does not.
        if (f.url >= kMaxUrls) return Read::kBroken;
        out.failures.push_back(std::move(f));
    }
    if (!c.ok || c.left != 0) return Read::kBroken;
    buffer->erase(0, size);
    *o = std::move(out);
    return Read::kFrame;
}

}  // namespace notify_wire
}  // namespace server
