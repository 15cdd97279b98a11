// Shared pieces of the fuzz targets: a hard check that aborts with a message
// (libFuzzer keeps the input that caused it), and the scope every target runs
// each input in (leak check, allocation failures).
#ifndef UPNPAV_FUZZ_SUPPORT_H
#define UPNPAV_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libupnpav.h"
#include "support/xml_check.h"

#define FUZZ_CHECKF(cond, ...)                                                              \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                              \
            std::fputc('\n', stderr);                                                       \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)
#define FUZZ_CHECK(cond) FUZZ_CHECKF(cond, "%s", "")

namespace upnpav_fuzz {

// Scope of one input: every block made while handling it is released by its
// end.  Some inputs also make the allocator refuse every allocation after the
// first few, so the failure paths are fuzzed as well; refusing() tells.
class InputScope {
public:
    explicit InputScope(FuzzedDataProvider &data) : live_(slab_live_blocks(nullptr)) {
        uint8_t plan = data.ConsumeIntegral<uint8_t>();
        if (plan >= 0xc0) {
            refusing_ = true;
            slab_fail_after(plan - 0xc0);
        }
    }
    ~InputScope() {
        slab_fail_after(-1);
        size_t now = slab_live_blocks(nullptr);
        FUZZ_CHECKF(now == live_, "%zu blocks leaked", now - live_);
    }
    InputScope(const InputScope &) = delete;
    InputScope &operator=(const InputScope &) = delete;

    bool refusing() const { return refusing_; }

private:
    size_t live_;
    bool refusing_ = false;
};

// A slab copy, as the media server fills its records.
inline char *dup(const std::string &text) { return slab_dstrdup(text.c_str(), "fuzz", __LINE__); }

inline void release(void *block) { slab_cbcontext_free(block, "fuzz", __LINE__); }

// A log that formats every message, as a real one does, and keeps none.
inline clog2file *null_log() {
    static clog2file *log = clog2file_init("/dev/null");
    return log;
}

}  // namespace upnpav_fuzz

#endif
