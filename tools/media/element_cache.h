// The element texts of objects already written, per client: a Browse of a
// page seen before is then one index query and one copy per element, with
// no record filled, no writer called and no library lock taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace media {

// Keyed by everything the writers read: the object's own fields (a file
// whose tags, size or time changed is another key, so its old element is
// never served) and the client's inputs (filter, user agent, address...).
// Bounded in bytes; the least recently used go first (clock).  Every call
// may come from any thread.
class ElementCache {
public:
    explicit ElementCache(size_t max_bytes) : max_bytes_(max_bytes) {}
    ElementCache(const ElementCache &) = delete;
    ElementCache &operator=(const ElementCache &) = delete;

    // A small number naming one set of client inputs; the same text gives
    // the same number while the cache keeps it.
    uint64_t context(const std::string &inputs);
    // The start of every key under a context; the caller adds the object's
    // fields (add_object_inputs).
    static std::string key_start(uint64_t context);
    // Appends the element kept under the key to *out; false when there is
    // none.
    bool append(const std::string &key, std::string *out) const;
    void put(const std::string &key, const std::string &element);

    size_t bytes() const;
    size_t size() const;
    size_t max_bytes() const { return max_bytes_; }

private:
    struct Slot {
        std::string element;
        mutable std::atomic<bool> used{true};
    };
    using Map = std::unordered_map<std::string, Slot>;
    void evict_for(size_t bytes);  // under the exclusive lock

    const size_t max_bytes_;
    mutable std::shared_mutex mutex_;
    Map map_;
    std::deque<Map::value_type *> clock_;  // insertion order, for eviction
    size_t bytes_ = 0;
    std::unordered_map<std::string, uint64_t> contexts_;
    uint64_t next_context_ = 1;
};

}  // namespace media
