// The frames between GENA and its event sender, as either side reads them
// from a peer it does not trust: the first byte picks the side, the rest is
// the stream.  A frame taken must lie within every bound and write out again
// as the very bytes it was read from; a stream is never read past its end.
#include "fuzz_support.h"

#include "net/notify_wire.h"

namespace wire = server::notify_wire;

namespace {

template <typename Frame> void check(const Frame &frame, const std::string &bytes);

template <> void check(const wire::Request &r, const std::string &bytes) {
    FUZZ_CHECK(!r.urls.empty() && r.urls.size() <= wire::kMaxUrls);
    FUZZ_CHECK(r.headers.size() <= wire::kMaxHeaders && r.body.size() <= wire::kMaxBody);
    FUZZ_CHECK(r.timeout_ms >= 1 && r.timeout_ms <= wire::kMaxTimeoutMs);
    for (const auto &u : r.urls) FUZZ_CHECK(!u.empty() && u.size() <= wire::kMaxUrl);
    for (const auto &h : r.headers) {
        FUZZ_CHECK(h.size() <= wire::kMaxHeader && h.find(':') != std::string::npos);
        FUZZ_CHECK(h.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    }
    std::string again;
    FUZZ_CHECK(wire::append(r, &again));
    FUZZ_CHECK(again == bytes);
}

template <> void check(const wire::Outcome &o, const std::string &bytes) {
    FUZZ_CHECK(o.failures.size() <= wire::kMaxUrls);
    for (const auto &f : o.failures) FUZZ_CHECK(f.url < wire::kMaxUrls && f.reason.size() <= wire::kMaxReason);
    std::string again;
    FUZZ_CHECK(wire::append(o, &again));
    FUZZ_CHECK(again == bytes);
}

template <typename Frame> void read_stream(std::string stream) {
    // Each frame taken shortens the stream, so this ends.
    while (true) {
        const std::string before = stream;
        Frame frame;
        wire::Read got = wire::take(&stream, &frame);
        if (got != wire::Read::kFrame) {
            FUZZ_CHECK(stream == before);
            return;
        }
        FUZZ_CHECK(stream.size() < before.size() && before.compare(before.size() - stream.size(), std::string::npos,
                                                                   stream) == 0);
        check(frame, before.substr(0, before.size() - stream.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string stream(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] & 1)
        read_stream<wire::Outcome>(stream);
    else
        read_stream<wire::Request>(stream);
    return 0;
}
