// Registration of every benchmark, in the order they run and are tabled.
#ifndef UPNPAV_BENCH_REGISTRY_H
#define UPNPAV_BENCH_REGISTRY_H

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

// Names in the order they were registered: the table keeps it, however the
// runs were interleaved.
inline std::vector<std::string> &registration_order() {
    static std::vector<std::string> names;
    return names;
}

template <typename... Args>
benchmark::internal::Benchmark *add(const std::string &name, Args &&...args) {
    registration_order().push_back(name);
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)->Unit(benchmark::kMicrosecond);
}

void register_roads();    // whole Browse answers, the peer and the memcpy limit
void register_writers();  // each element writer alone
void register_intake();   // request reader, filter reader, URL readers

// Writes the outputs that speed work must leave unchanged into `dir`.
void dump_outputs(const char *dir);

inline void register_all() {
    register_roads();
    register_writers();
    register_intake();
}

}  // namespace bench

#endif
