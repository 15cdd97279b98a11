#include "folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace server {

namespace {

// Entries that come, go, are written or touched.  A folder's own removal
// or rename is seen as an entry event of its parent; a media folder's
// parent is not watched, so its own are (IN_UNMOUNT comes unasked).
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr uint32_t kSelf = IN_MOVE_SELF | IN_DELETE_SELF;

}  // namespace

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::open(std::string *error) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) return true;
    *error = std::string("inotify: ") + std::strerror(errno);
    return false;
}

bool FolderWatch::add(const FolderRef &folder, std::string *error) {
    int wd = ::inotify_add_watch(fd_, folder.path.c_str(), kMask | (folder.top ? kSelf : 0));
    if (wd < 0) {
        *error = "cannot watch " + folder.path + ": " + std::strerror(errno) +
                 (errno == ENOSPC ? " (raise fs.inotify.max_user_watches)" : "");
        return false;
    }
    // A folder renamed inside the tree keeps its watch: the old path no
    // longer names it, and forgetting the old path must not drop it.
    auto it = by_wd_.find(wd);
    if (it != by_wd_.end() && it->second.path != folder.path) by_path_.erase(it->second.path);
    by_wd_[wd] = folder;
    by_path_[folder.path] = wd;
    return true;
}

void FolderWatch::forget(const std::string &path) {
    auto it = by_path_.find(path);
    if (it == by_path_.end()) return;
    ::inotify_rm_watch(fd_, it->second);
    by_wd_.erase(it->second);
    by_path_.erase(it);
}

bool FolderWatch::read(const std::function<void(const FolderRef &, const char *name)> &changed,
                       const std::function<void(const FolderRef &)> &moved) {
    alignas(struct inotify_event) char buf[16384];
    bool whole = true;
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;  // EAGAIN: nothing more
        for (char *p = buf; p < buf + n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(p);
            p += sizeof(struct inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                whole = false;
                continue;
            }
            auto it = by_wd_.find(e->wd);
            if (it == by_wd_.end()) continue;
            if ((e->mask & (kSelf | IN_UNMOUNT)) && it->second.top) moved(it->second);
            if (e->mask & IN_IGNORED) {  // the folder is gone, or was forgotten
                by_path_.erase(it->second.path);
                by_wd_.erase(it);
                continue;
            }
            // Hidden entries are not listed: their coming and going changes
            // nothing (a download renamed into place is seen by its new
            // name).  Events of the folder itself carry no name.
            if (e->len == 0 || e->name[0] == '.' || e->name[0] == '\0') continue;
            changed(it->second, e->name);
        }
    }
    return whole;
}

}  // namespace server
