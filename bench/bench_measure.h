// What a benchmark reports besides its time: output bytes, allocator calls
// and peak heap, read from the platform allocator's accounting around one
// run outside the timed loop (the counts do not depend on the clock).
#ifndef UPNPAV_BENCH_MEASURE_H
#define UPNPAV_BENCH_MEASURE_H

#include <benchmark/benchmark.h>

#include "upnpav_platform.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace bench {

struct Footprint {
    size_t out_bytes = 0;
    unsigned long allocs = 0;
    size_t peak_bytes = 0;  // highest heap above what was live before the run
    bool accounted = false;  // allocs and peak_bytes were read from the allocator
};

// `run` returns the bytes it wrote and must release everything it made.  It
// runs once first, so that state the library keeps between calls (the URL
// escaper's buffer) is not counted as this run's.
template <typename Run>
Footprint footprint(Run &&run) {
    Footprint fp;
    run();
    size_t live = slab_live_bytes(nullptr);
    unsigned long calls = slab_alloc_calls();
    slab_reset_peak();
    fp.out_bytes = run();
    fp.allocs = slab_alloc_calls() - calls;
    fp.peak_bytes = slab_peak_bytes() - live;
    fp.accounted = true;
    if (slab_live_bytes(nullptr) != live) {
        std::fprintf(stderr, "bench: a run left %zu bytes behind\n", slab_live_bytes(nullptr) - live);
        std::abort();
    }
    return fp;
}

// Counters of the table; `elements` is how many elements one iteration makes
// (readers: how many texts it reads).  A run that writes nothing reports no
// output rate.
inline void report(benchmark::State &state, int elements, const Footprint &fp) {
    state.counters["elems"] = elements;
    if (fp.out_bytes != 0) {
        state.counters["out_B/elem"] = static_cast<double>(fp.out_bytes) / elements;
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fp.out_bytes));
    }
    if (fp.accounted) {
        state.counters["allocs/elem"] = static_cast<double>(fp.allocs) / elements;
        state.counters["peak_heap_B"] = static_cast<double>(fp.peak_bytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * elements);
}

inline void release(void *text) { slab_cbcontext_free(text, "bench", __LINE__); }

}  // namespace bench

#endif
