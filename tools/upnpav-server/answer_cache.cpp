/*
 * Keeps finished answers by key within a byte limit and lets threads that ask for the same key
 * share one build. A request looks for a kept text, then for a build in progress, and only then
 * builds, with no cache lock held. One mutex guards the entries, the recency list and the flights;
 * another guards the count of large builds, and the two are never held together. A newer
 * generation empties the kept entries, while builds under way finish and are checked again before
 * they are kept.
 */
#include "answer_cache.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace server {

namespace {

// The list node, the map's node and bucket, the shared text's control
// block, roughly.
constexpr size_t kEntryOverhead = 160;

// The CPUs this process may run on (a service may be given fewer than the
// machine has).
unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // Reached when the affinity call fails or reports nothing. hardware_concurrency may return 0,
    // and a limit of 0 would leave every large build waiting forever, hence at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

AnswerCache::AnswerCache(const Options &options)
    : options_(options), large_builds_(options.large_builds != 0 ? options.large_builds : usable_cpus()) {}

// Entries do not change once kept, so the amount subtracted on eviction equals the amount added in
// keep, and bytes_ stays exact.
size_t AnswerCache::cost(const Entry &e) { return e.key.size() + e.text->size() + kEntryOverhead; }

// Leaves flights_ alone: threads still wait on those builds and must be woken by them.
void AnswerCache::drop_all() {
    entries_.clear();
    lru_.clear();
    bytes_ = 0;
}

bool AnswerCache::current(uint32_t generation) {
    // The signed difference survives wrapping: from 4294967295 to 0 it is 1, so 0 counts as newer.
    // From 7 to 5 it is -2, so 5 is older and the function returns false without dropping
    // anything.
    if (!any_generation_ || static_cast<int32_t>(generation - generation_) > 0) {
        drop_all();
        generation_ = generation;
        any_generation_ = true;
    }
    return generation == generation_;
}

void AnswerCache::keep(const std::string &key, const Text &text) {
    Entry entry{key, text};
    size_t need = cost(entry);
    // With the defaults an entry may cost up to 4 MiB of the 8 MiB. The limit also ensures that
    // the loop below can always make enough room, and the max avoids dividing by zero.
    if (need > options_.max_bytes / std::max<size_t>(1, options_.keep_share)) return;
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        // Built twice (a waiter that gave up): the text is the same.
        lru_.splice(lru_.begin(), lru_, found->second);
        return;
    }
    while (!lru_.empty() && bytes_ + need > options_.max_bytes) {
        bytes_ -= cost(lru_.back());
        // The map entry goes first, because the key used to find it lives in the list node that
        // pop_back destroys.
        entries_.erase(lru_.back().key);
        lru_.pop_back();
    }
    lru_.push_front(std::move(entry));
    // List iterators stay valid when other nodes are added, moved or erased, so the map can hold
    // them. The key comes from the parameter, as entry has been moved from.
    entries_.emplace(key, lru_.begin());
    bytes_ += need;
}

AnswerCache::Text AnswerCache::build_among_large(const Build &build) {
    {
        std::unique_lock<std::mutex> hold(large_mutex_);
        ++large_queued_;
        large_cv_.wait(hold, [&] { return large_running_ < large_builds_; });
        --large_queued_;
        ++large_running_;
    }
    // Gives the slot back in its destructor, so a build that throws frees it too. One wake-up is
    // enough, since one slot came free and the waiters all want the same thing.
    struct Release {
        AnswerCache *cache;
        ~Release() {
            std::lock_guard<std::mutex> hold(cache->large_mutex_);
            --cache->large_running_;
            cache->large_cv_.notify_one();
        }
    } release{this};
    return build();
}

AnswerCache::Text AnswerCache::answer(uint32_t generation, const std::string &key, bool large, const Build &build,
                                      How *how) {
    How ignored;
    if (how == nullptr) how = &ignored;
    *how = How::Built;
    if (!enabled()) return build();

    // Stays null when this thread builds only for itself: its generation is older than the
    // cache's, or its wait for another thread brought no text.
    std::shared_ptr<Flight> mine;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        if (current(generation)) {
            auto kept = entries_.find(key);
            if (kept != entries_.end()) {
                lru_.splice(lru_.begin(), lru_, kept->second);
                *how = How::Kept;
                return kept->second->text;
            }
            auto flying = flights_.find(key);
            if (flying != flights_.end() && flying->second->generation == generation) {
                // An own reference keeps the flight alive after the building thread takes it out
                // of the map.
                std::shared_ptr<Flight> flight = flying->second;
                ++waiting_;
                bool landed = flight->cv.wait_for(hold, options_.wait, [&] { return flight->done; });
                --waiting_;
                if (landed && flight->text) {
                    *how = How::Shared;
                    return flight->text;
                }
                // A fault, or a build slower than we wait: our own, then.
            } else {
                mine = std::make_shared<Flight>();
                mine->generation = generation;
                // May replace a flight of an older generation under the same key; its waiters hold
                // their own reference and are still woken by its builder.
                flights_[key] = mine;
            }
        }
    }

    // Whatever happens to the build, those waiting are woken.
    auto land = [&](const Text &text) {
        std::lock_guard<std::mutex> hold(mutex_);
        // The generation is checked again, since a newer one may have arrived during the build.
        // The text still goes to those waiting, but is then not kept.
        if (text && current(generation)) keep(key, text);
        if (!mine) return;
        mine->done = true;
        mine->text = text;
        auto it = flights_.find(key);
        // Erases only its own flight, as a newer generation may have put another under this key
        // meanwhile.
        if (it != flights_.end() && it->second == mine) flights_.erase(it);
        mine->cv.notify_all();
    };
    Text text;
    try {
        text = large ? build_among_large(build) : build();
    } catch (...) {
        // Without this, those waiting would sit out the whole of options_.wait before building
        // their own.
        land(nullptr);
        throw;
    }
    land(text);
    return text;
}

AnswerCache::Stats AnswerCache::stats() const {
    Stats s;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        s.entries = lru_.size();
        s.bytes = bytes_;
        s.waiting = waiting_;
    }
    // The second mutex is taken after the first is released, so the queue length may belong to a
    // slightly later moment than the other figures.
    std::lock_guard<std::mutex> hold(large_mutex_);
    s.queued_large = large_queued_;
    return s;
}

}  // namespace server
