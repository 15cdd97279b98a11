#include "element_cache.h"

#include <mutex>

namespace media {

namespace {

// What a slot costs beyond its texts: the map node, its hash bucket and the
// clock's pointer, roughly.
constexpr size_t kSlotOverhead = 96;
// Client inputs seldom vary (a few kinds of client, one or two addresses);
// many more are a scan of user agents, and starting over bounds them.
constexpr size_t kMaxContexts = 256;

size_t cost(const std::string &key, const std::string &element) {
    return key.size() + element.size() + kSlotOverhead;
}

}  // namespace

std::string ElementCache::key_start(uint64_t context) {
    return std::string(reinterpret_cast<const char *>(&context), sizeof context);
}

uint64_t ElementCache::context(const std::string &inputs) {
    {
        std::shared_lock<std::shared_mutex> read(mutex_);
        auto it = contexts_.find(inputs);
        if (it != contexts_.end()) return it->second;
    }
    std::unique_lock<std::shared_mutex> write(mutex_);
    auto it = contexts_.find(inputs);
    if (it != contexts_.end()) return it->second;
    if (contexts_.size() >= kMaxContexts) {
        // Numbers are never given twice, so an answer still writing under
        // an old one only adds slots nobody asks for, which the clock drops.
        contexts_.clear();
        clock_.clear();
        map_.clear();
        bytes_ = 0;
    }
    uint64_t n = next_context_++;
    contexts_.emplace(inputs, n);
    return n;
}

bool ElementCache::append(const std::string &key, std::string *out) const {
    std::shared_lock<std::shared_mutex> read(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    it->second.used.store(true, std::memory_order_relaxed);
    *out += it->second.element;
    return true;
}

void ElementCache::put(const std::string &key, const std::string &element) {
    size_t need = cost(key, element);
    if (need > max_bytes_) return;
    std::unique_lock<std::shared_mutex> write(mutex_);
    if (map_.count(key) != 0) return;  // another answer wrote it meanwhile
    evict_for(need);
    auto placed = map_.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
    placed.first->second.element = element;
    clock_.push_back(&*placed.first);
    bytes_ += need;
}

void ElementCache::evict_for(size_t need) {
    // Each slot is passed over at most once after losing its mark.
    for (size_t turns = 2 * clock_.size() + 1; bytes_ + need > max_bytes_ && !clock_.empty() && turns > 0; --turns) {
        Map::value_type *slot = clock_.front();
        clock_.pop_front();
        if (slot->second.used.exchange(false, std::memory_order_relaxed)) {
            clock_.push_back(slot);
            continue;
        }
        bytes_ -= cost(slot->first, slot->second.element);
        map_.erase(map_.find(slot->first));
    }
}

size_t ElementCache::bytes() const {
    std::shared_lock<std::shared_mutex> read(mutex_);
    return bytes_;
}

size_t ElementCache::size() const {
    std::shared_lock<std::shared_mutex> read(mutex_);
    return map_.size();
}

}  // namespace media
