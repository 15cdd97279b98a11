// The ring of scratch buffers behind libupnpav_tmp128.
#ifndef UPNPAV_UTIL_SCRATCH_H
#define UPNPAV_UTIL_SCRATCH_H

#include <cstddef>

namespace upnpav {

// 16 entries of 128 bytes, linked into a ring; the current entry starts at
// entry 1, so the first buffer handed out is that of entry 2.
class ScratchRing {
public:
    static constexpr int kEntries = 16;
    static constexpr size_t kSize = 128;

    constexpr ScratchRing() : entries_(), current_(0) {
        for (int i = 0; i < kEntries; ++i) entries_[i].next = static_cast<unsigned char>((i + 1) % kEntries);
    }
    ScratchRing(const ScratchRing &) = delete;
    ScratchRing &operator=(const ScratchRing &) = delete;

    // The buffer of the entry after the current one, which becomes current.
    char *next() {
        current_ = entries_[current_].next;
        return entries_[current_].buffer;
    }
    // The entry number (1..16) that owns `buffer`, 0 when none does.
    int entry_of(const char *buffer) const {
        for (int i = 0; i < kEntries; ++i) {
            if (entries_[i].buffer == buffer) return i + 1;
        }
        return 0;
    }

private:
    // The links are entry indices, so that the ring needs no code to set up.
    struct Entry {
        unsigned char next = 0;
        char buffer[kSize] = {};
    };
    Entry entries_[kEntries];
    unsigned char current_;
};

}  // namespace upnpav

#endif
