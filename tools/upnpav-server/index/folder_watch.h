// inotify over the indexed folders: which folders saw entries come, go,
// change or be renamed.  Used by the index's worker thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace server {

// An indexed folder as the scanner lists it.
struct FolderRef {
    int64_t oid = 0;     // its row
    size_t root = 0;     // which media folder
    std::string path;    // absolute real path
    std::string rel;     // below the root of its ids ("" for "0")
    std::string id;      // object id
    std::string tpath;   // tree path (index_schema.h)
    bool top = false;    // a media folder itself: its own moves are watched too
};

class FolderWatch {
public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    bool open(std::string *error);
    int fd() const { return fd_; }

    // Watches the folder, or takes its new row if watched already; false
    // when the system refuses (out of watches: the text says so).
    bool add(const FolderRef &folder, std::string *error);
    // The folder left the index.
    void forget(const std::string &path);

    // Reads what is pending without waiting: `changed` gets each entry that
    // came, went, was written or touched, with its folder.  False when
    // events were lost (the queue overflowed): then every folder must be
    // looked at again.  `moved` gets a media folder that was itself moved,
    // deleted or unmounted.
    bool read(const std::function<void(const FolderRef &, const char *name)> &changed,
              const std::function<void(const FolderRef &)> &moved);

    size_t size() const { return by_wd_.size(); }

private:
    int fd_ = -1;
    std::unordered_map<int, FolderRef> by_wd_;
    std::unordered_map<std::string, int> by_path_;
};

}  // namespace server
