// Tagged allocator: every block carries a header with its size and module
// slot, so the accounting can count live blocks per module and a double or
// foreign release is caught before it corrupts the heap.  Released blocks
// wait in a small quarantine before they go back to the C heap, so a second
// release of one of them still finds its header marked dead (and not reused
// memory, or memory a sanitizer would report before our message).
#include "upnpav_platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kLiveMagic = 0x5ab1a11cu;
constexpr uint32_t kDeadMagic = 0xdeadb10cu;
constexpr int kMaxModules = 64;

struct alignas(alignof(std::max_align_t)) Header {
    size_t size;
    uint32_t magic;
    int32_t slot;
};

struct ModuleSlot {
    std::atomic<const char *> name{nullptr};
    std::atomic<size_t> live_blocks{0};
    std::atomic<size_t> live_bytes{0};
};

ModuleSlot g_slots[kMaxModules];
std::atomic<int> g_slot_count{0};
std::mutex g_slot_mutex;

// Blocks larger than this go back at once: a double release of them is only
// caught while their header survives in the heap.
constexpr size_t kQuarantineBlocks = 256;
constexpr size_t kQuarantineMaxSize = 16 * 1024;
std::atomic<void *> g_quarantine[kQuarantineBlocks];
std::atomic<size_t> g_quarantine_start{0};

std::atomic<long> g_fail_after{-1};
std::atomic<unsigned long> g_alloc_calls{0};
std::atomic<unsigned long> g_injected{0};
std::atomic<size_t> g_live_bytes_total{0};
std::atomic<size_t> g_peak_bytes{0};

// A module's tag is nearly always the same string literal at each call: a
// small table remembers which slot a caller's pointer last named.  The
// pointer alone proves nothing (the text may sit in a buffer that now holds
// another tag), so a hit still compares the text with the slot's own copy.
constexpr size_t kHintEntries = 64;
struct Hint {
    std::atomic<const char *> tag{nullptr};
    std::atomic<int> slot{-1};
};
Hint g_hints[kHintEntries];

Hint &hint_for(const char *module) {
    uintptr_t p = reinterpret_cast<uintptr_t>(module);
    return g_hints[(p ^ (p >> 6) ^ (p >> 12)) % kHintEntries];
}

int find_slot_by_name(const char *module, bool create) {
    int n = g_slot_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(g_slots[i].name.load(std::memory_order_relaxed), module) == 0) return i;
    }
    if (!create) return -1;
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    n = g_slot_count.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(g_slots[i].name.load(std::memory_order_relaxed), module) == 0) return i;
    }
    if (n == kMaxModules) return kMaxModules - 1;  // shared overflow slot
    // The name must outlive the caller's text.
    char *copy = static_cast<char *>(std::malloc(std::strlen(module) + 1));
    if (copy == nullptr) return -1;
    std::strcpy(copy, module);
    g_slots[n].name.store(copy, std::memory_order_relaxed);
    g_slot_count.store(n + 1, std::memory_order_release);
    return n;
}

int find_slot(const char *module, bool create) {
    if (module == nullptr) module = "(none)";
    Hint &h = hint_for(module);
    // The two fields may come from different writers: the text comparison
    // makes any pair that passes a right one.
    int slot = h.slot.load(std::memory_order_relaxed);
    if (h.tag.load(std::memory_order_relaxed) == module && slot >= 0 &&
        slot < g_slot_count.load(std::memory_order_acquire)) {
        const char *name = g_slots[slot].name.load(std::memory_order_relaxed);
        if (name != nullptr && std::strcmp(name, module) == 0) return slot;
    }
    slot = find_slot_by_name(module, create);
    // The overflow slot holds many names: only its first one is remembered.
    if (slot >= 0 && std::strcmp(g_slots[slot].name.load(std::memory_order_relaxed), module) == 0) {
        h.slot.store(slot, std::memory_order_relaxed);
        h.tag.store(module, std::memory_order_relaxed);
    }
    return slot;
}

bool injected_failure() {
    long left = g_fail_after.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return true;
        if (g_fail_after.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
    }
    return false;
}

void *allocate(size_t size, const char *module, bool zero) {
    if (injected_failure()) {
        g_injected.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (size > SIZE_MAX - sizeof(Header)) return nullptr;
    int slot = find_slot(module, true);
    if (slot < 0) return nullptr;
    void *raw = zero ? std::calloc(1, sizeof(Header) + size) : std::malloc(sizeof(Header) + size);
    if (raw == nullptr) return nullptr;
    Header *h = static_cast<Header *>(raw);
    h->size = size;
    h->magic = kLiveMagic;
    h->slot = slot;
    g_slots[slot].live_blocks.fetch_add(1, std::memory_order_relaxed);
    g_slots[slot].live_bytes.fetch_add(size, std::memory_order_relaxed);
    g_alloc_calls.fetch_add(1, std::memory_order_relaxed);
    size_t total = g_live_bytes_total.fetch_add(size, std::memory_order_relaxed) + size;
    size_t peak = g_peak_bytes.load(std::memory_order_relaxed);
    while (total > peak && !g_peak_bytes.compare_exchange_weak(peak, total, std::memory_order_relaxed)) {
    }
    return h + 1;
}

[[noreturn]] void bad_free(const void *block, const char *module, int line, const char *what) {
    std::fprintf(stderr, "slab: %s %p released by %s:%d\n", what, block, module ? module : "?", line);
    std::abort();
}

}  // namespace

extern "C" {

void *slab_dmalloc(size_t size, const char *module, int line) {
    (void)line;
    return allocate(size, module, false);
}

void *slab_dcalloc(size_t nmemb, size_t size, const char *module, int line) {
    (void)line;
    if (size != 0 && nmemb > SIZE_MAX / size) return nullptr;
    return allocate(nmemb * size, module, true);
}

char *slab_dstrdup(const char *text, const char *module, int line) {
    (void)line;
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(allocate(n, module, false));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

void slab_cbcontext_free(void *block, const char *module, int line) {
    if (block == nullptr) return;
    Header *h = static_cast<Header *>(block) - 1;
    if (h->magic == kDeadMagic) bad_free(block, module, line, "block released twice:");
    if (h->magic != kLiveMagic || h->slot < 0 || h->slot >= kMaxModules)
        bad_free(block, module, line, "foreign pointer");
    h->magic = kDeadMagic;
    ModuleSlot &s = g_slots[h->slot];
    s.live_blocks.fetch_sub(1, std::memory_order_relaxed);
    s.live_bytes.fetch_sub(h->size, std::memory_order_relaxed);
    g_live_bytes_total.fetch_sub(h->size, std::memory_order_relaxed);
    if (h->size > kQuarantineMaxSize) {
        std::free(h);
        return;
    }
    // Each thread goes round the ring from where it started: no shared
    // counter to lock for every release.
    thread_local size_t next = g_quarantine_start.fetch_add(kQuarantineBlocks / 8 + 1, std::memory_order_relaxed);
    size_t i = next++ % kQuarantineBlocks;
    std::free(g_quarantine[i].exchange(h, std::memory_order_acq_rel));
}

size_t slab_live_blocks(const char *module) {
    if (module != nullptr) {
        int slot = find_slot(module, false);
        return slot < 0 ? 0 : g_slots[slot].live_blocks.load(std::memory_order_relaxed);
    }
    size_t total = 0;
    int n = g_slot_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) total += g_slots[i].live_blocks.load(std::memory_order_relaxed);
    return total;
}

size_t slab_live_bytes(const char *module) {
    if (module != nullptr) {
        int slot = find_slot(module, false);
        return slot < 0 ? 0 : g_slots[slot].live_bytes.load(std::memory_order_relaxed);
    }
    return g_live_bytes_total.load(std::memory_order_relaxed);
}

unsigned long slab_alloc_calls(void) { return g_alloc_calls.load(std::memory_order_relaxed); }

size_t slab_peak_bytes(void) { return g_peak_bytes.load(std::memory_order_relaxed); }

void slab_reset_peak(void) {
    g_peak_bytes.store(g_live_bytes_total.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

unsigned long slab_injected_failures(void) { return g_injected.load(std::memory_order_relaxed); }

void slab_fail_after(long n) { g_fail_after.store(n < 0 ? -1 : n, std::memory_order_relaxed); }

}  // extern "C"

namespace {

// When the platform is unloaded, the quarantined blocks and the module names
// go back to the C heap, so that a leak checker finds nothing of ours left.
// Its users are unloaded before it; linked into one program with them, the
// low priority still runs this after their own destructors.
__attribute__((destructor(101))) void release_at_unload() {
    for (std::atomic<void *> &q : g_quarantine) std::free(q.exchange(nullptr, std::memory_order_acq_rel));
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    int n = g_slot_count.exchange(0, std::memory_order_acq_rel);
    for (Hint &h : g_hints) {
        h.tag.store(nullptr, std::memory_order_relaxed);
        h.slot.store(-1, std::memory_order_relaxed);
    }
    for (int i = 0; i < n; ++i) {
        std::free(const_cast<char *>(g_slots[i].name.exchange(nullptr, std::memory_order_relaxed)));
        g_slots[i].live_blocks.store(0, std::memory_order_relaxed);
        g_slots[i].live_bytes.store(0, std::memory_order_relaxed);
    }
}

}  // namespace
