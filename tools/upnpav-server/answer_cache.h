// Whole Browse and Search answers, as sent: a client that asks again what
// it (or a client of its kind) asked before gets the same envelope, with no
// index query, no element written and no copy.  The front sends the kept
// text itself, so any number of clients of one answer hold one copy.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class AnswerCache {
public:
    using Text = std::shared_ptr<const std::string>;
    // Builds the answer; null for a fault, which is neither kept nor shared.
    using Build = std::function<Text()>;

    struct Options {
        size_t max_bytes = 8u << 20;  // 0: nothing kept, every answer built
        // An answer larger than max_bytes / keep_share is built and shared
        // with those waiting for it, but not kept.
        size_t keep_share = 2;
        // Large answers built at once (0: as many as the CPUs); each holds
        // its page, its Result and its envelope until it is done.
        unsigned large_builds = 0;
        // How long a request waits for the same answer built by another
        // before it builds its own.
        std::chrono::milliseconds wait{10000};
    };
    explicit AnswerCache(const Options &options);
    AnswerCache(const AnswerCache &) = delete;
    AnswerCache &operator=(const AnswerCache &) = delete;

    // The answer under `key` in `generation` (the index's system update id,
    // read before anything of the answer is: a newer generation drops every
    // answer kept, and one older than the cache's is built and not kept).
    // A kept answer is returned at once; one that another thread is building
    // is waited for; otherwise `build` runs here, outside the cache's lock,
    // among at most large_builds others when `large`.  *how tells which.
    enum class How { Built, Kept, Shared };
    Text answer(uint32_t generation, const std::string &key, bool large, const Build &build, How *how = nullptr);

    struct Stats {
        size_t entries = 0, bytes = 0;
        size_t waiting = 0;       // for an answer another thread builds
        size_t queued_large = 0;  // for their turn to build a large answer
    };
    Stats stats() const;
    bool enabled() const { return options_.max_bytes != 0; }

private:
    struct Flight {
        uint32_t generation = 0;
        bool done = false;
        Text text;
        std::condition_variable cv;
    };
    struct Entry {
        std::string key;
        Text text;
    };
    using Lru = std::list<Entry>;  // most recently used first

    static size_t cost(const Entry &e);
    void drop_all();          // under mutex_
    void keep(const std::string &key, const Text &text);  // under mutex_
    Text build_among_large(const Build &build);
    // A generation at or after the cache's (wrapping as the id may).
    bool current(uint32_t generation);  // under mutex_

    const Options options_;
    const unsigned large_builds_;
    mutable std::mutex mutex_;
    uint32_t generation_ = 0;
    bool any_generation_ = false;
    Lru lru_;
    std::unordered_map<std::string, Lru::iterator> entries_;
    std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
    size_t bytes_ = 0;
    size_t waiting_ = 0;
    mutable std::mutex large_mutex_;
    std::condition_variable large_cv_;
    unsigned large_running_ = 0;
    size_t large_queued_ = 0;
};

}  // namespace server
