// The benchmarks' main.  --dump=DIR writes the outputs instead (see
// dump.cpp).  With --table the usual console output is replaced by one
// Markdown table of all runs, by CPU time (a progress line per run goes to
// stderr):
// ns per element, MB/s of output, bytes and allocator calls per element,
// peak heap, our time as a share of the peer's and as a multiple of copying
// the same bytes with memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_registry.h"

namespace {

double to_ns(benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kNanosecond: return 1.0;
    case benchmark::kMicrosecond: return 1e3;
    case benchmark::kMillisecond: return 1e6;
    default: return 1e9;
    }
}

struct Row {
    std::string name;
    double ns_per_iter = 0;
    std::map<std::string, double> counters;
    bool has(const char *c) const { return counters.count(c) != 0; }
    double get(const char *c) const { return has(c) ? counters.at(c) : 0.0; }
    double ns_per_elem() const { return ns_per_iter / (has("elems") ? get("elems") : 1.0); }
};

// The peer and the memcpy limit of a browse benchmark share its name after
// the first slash: browse/music_tracks, peer_gupnp_av/music_tracks,
// memcpy/music_tracks.
std::string subject(const std::string &name) {
    size_t slash = name.find('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}
bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

class TableReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &context) override {
        cpus_ = context.cpu_info.num_cpus;
        mhz_ = context.cpu_info.cycles_per_second / 1e6;
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
                continue;
            }
            // With repetitions, the median stands for the benchmark.
            bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            std::string name = run.run_name.str();
            if (!aggregate && index_.count(name)) continue;
            Row row;
            row.name = name;
            // CPU time: on a busy machine the wall clock also counts the
            // time the benchmark waited for a core.
            row.ns_per_iter = run.GetAdjustedCPUTime() * to_ns(run.time_unit);
            for (const auto &c : run.counters) row.counters[c.first] = c.second.value;
            if (index_.count(name)) {
                rows_[index_[name]] = row;
            } else {
                index_[name] = rows_.size();
                rows_.push_back(row);
            }
            std::fprintf(stderr, "  %-40s %12.1f ns per element\n", name.c_str(), row.ns_per_elem());
        }
    }

    void Finalize() override {
        // Registration order, whatever order the runs came in.
        std::map<std::string, size_t> rank;
        for (const std::string &name : bench::registration_order()) rank.emplace(name, rank.size());
        std::stable_sort(rows_.begin(), rows_.end(), [&rank](const Row &a, const Row &b) {
            return rank.count(a.name) && rank.count(b.name) ? rank[a.name] < rank[b.name] : false;
        });
        std::map<std::string, const Row *> peer, limit;
        for (const Row &r : rows_) {
            if (starts_with(r.name, "peer_")) peer[subject(r.name)] = &r;
            if (starts_with(r.name, "memcpy/")) limit[subject(r.name)] = &r;
        }
        std::printf("Machine: %d cores (nproc %u), %.0f MHz\n\n", cpus_, std::thread::hardware_concurrency(), mhz_);
        std::printf("| benchmark | ns/element | MB/s out | bytes out/element | allocs/element | peak heap (bytes) "
                    "| time / peer's | × memcpy |\n");
        std::printf("|---|--:|--:|--:|--:|--:|--:|--:|\n");
        for (const Row &r : rows_) {
            std::printf("| %s | %.1f | ", r.name.c_str(), r.ns_per_elem());
            if (r.has("bytes_per_second"))
                std::printf("%.0f | ", r.get("bytes_per_second") / 1e6);
            else
                std::printf("– | ");
            if (r.has("out_B/elem"))
                std::printf("%.0f | ", r.get("out_B/elem"));
            else
                std::printf("– | ");
            if (r.has("allocs/elem"))
                std::printf("%.2f | %.0f | ", r.get("allocs/elem"), r.get("peak_heap_B"));
            else
                std::printf("– | – | ");
            bool ours = !starts_with(r.name, "peer_") && !starts_with(r.name, "memcpy/");
            auto p = peer.find(subject(r.name));
            if (ours && p != peer.end())
                std::printf("%.3f | ", r.ns_per_iter / p->second->ns_per_iter);
            else
                std::printf("– | ");
            auto l = limit.find(subject(r.name));
            if (ours && l != limit.end())
                std::printf("%.1f |\n", r.ns_per_iter / l->second->ns_per_iter);
            else
                std::printf("– |\n");
        }
        for (const Row &r : rows_) {
            auto p = peer.find(subject(r.name));
            if (starts_with(r.name, "browse/") && p != peer.end())
                std::printf("\n%s: %.1f times as fast as %s\n", r.name.c_str(), p->second->ns_per_iter / r.ns_per_iter,
                            p->second->name.c_str());
        }
    }

private:
    int cpus_ = 0;
    double mhz_ = 0;
    std::vector<Row> rows_;
    std::map<std::string, size_t> index_;
};

}  // namespace

int main(int argc, char **argv) {
    bool table = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0) {
            table = true;
        } else if (std::strncmp(argv[i], "--dump=", 7) == 0) {
            bench::dump_outputs(argv[i] + 7);
            return 0;
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    bench::register_all();
    if (table) {
        TableReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
