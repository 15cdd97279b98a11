#include "media_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libupnpav.h>

namespace browse {

const char *Node::upnp_class() const {
    switch (kind) {
    case Kind::Folder: return "object.container.storageFolder";
    case Kind::Audio: return "object.item.audioItem.musicTrack";
    case Kind::Video: return "object.item.videoItem";
    case Kind::Image: return "object.item.imageItem.photo";
    case Kind::Playlist: return "object.item.playlistItem";
    }
    return "object.item";
}

namespace {

// Element writers format ids into fixed buffers, escaped twice: a path id
// stays readable up to this length and becomes a hash beyond it.
constexpr size_t kMaxPathId = 200;

uint64_t fnv1a64(const std::string &text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The kind of a file the library accepts as a media resource, by its name.
bool media_kind(const char *name, Kind *kind) {
    if (!libupnpav_is_upnp_resource(name)) return false;
    if (libmediautils_is_audio_file(name)) *kind = Kind::Audio;
    else if (libmediautils_is_video_file(name)) *kind = Kind::Video;
    else if (libmediautils_is_image_file(name)) *kind = Kind::Image;
    else if (libmediautils_is_playlist_file(name)) *kind = Kind::Playlist;
    else return false;
    return true;
}

// "scanned N files" on a terminal, for folders that take a while.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled && ::isatty(2)) {}
    ~Progress() { clear(); }
    // Takes the line away, so that a warning gets a line of its own.
    void clear() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }
    void tick() {
        ++count_;
        if (!enabled_ || (count_ & 63) != 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\rupnpav-browse: scanning, %lu files so far", count_);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    bool shown_ = false;
    unsigned long count_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

std::string object_id_for(const std::string &rel) {
    if (rel.empty()) return "0";
    if (rel.size() <= kMaxPathId) return "0/" + rel;
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(rel)));
    return std::string("0/~") + hash;
}

bool name_before(const std::string &a, const std::string &b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = lower(static_cast<unsigned char>(a[i]));
        int y = lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

class Scanner {
public:
    Scanner(MediaTree *tree, const std::function<void(const std::string &)> &warn, bool progress)
        : tree_(tree), warn_(warn), progress_(progress) {}

    Node *add(Kind kind, Node *parent, const std::string &name, const std::string &rel,
              const std::string &path) {
        tree_->nodes_.push_back(std::make_unique<Node>());
        Node *n = tree_->nodes_.back().get();
        n->kind = kind;
        n->name = name;
        n->rel = rel;
        n->path = path;
        n->id = object_id_for(rel);
        n->parent = parent;
        return n;
    }

    // Lists one folder; false when it cannot be read.
    bool scan_folder(Node *folder) {
        DIR *dir = ::opendir(folder->path.c_str());
        if (dir == nullptr) return false;
        std::vector<std::string> names;
        while (struct dirent *e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;  // hidden files, "." and ".."
            names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end(), name_before);

        std::vector<Node *> folders, files;
        for (const std::string &name : names) {
            std::string path = folder->path + "/" + name;
            std::string rel = folder->rel.empty() ? name : folder->rel + "/" + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) {
                warn("skipping " + rel + ": " + std::strerror(errno));
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                Node *sub = add(Kind::Folder, folder, name, rel, path);
                if (!claim_id(sub)) continue;
                if (!scan_folder(sub)) {
                    warn("skipping folder " + rel + ": " + std::strerror(errno));
                    tree_->by_id_.erase(sub->id);
                    continue;
                }
                folders.push_back(sub);
                continue;
            }
            Kind kind;
            if (!S_ISREG(st.st_mode) || !media_kind(name.c_str(), &kind)) continue;
            progress_.tick();
            Node *file = add(kind, folder, name, rel, path);
            file->size = static_cast<uint64_t>(st.st_size);
            std::string why;
            if (!media::probe_media(kind, path, &file->info, &why)) {
                warn("skipping " + rel + ": " + why);
                continue;
            }
            if (claim_id(file)) files.push_back(file);
        }
        folder->children = std::move(folders);
        folder->children.insert(folder->children.end(), files.begin(), files.end());
        return true;
    }

private:
    void warn(const std::string &line) {
        progress_.clear();
        warn_(line);
    }

    bool claim_id(Node *n) {
        if (tree_->by_id_.emplace(n->id, n).second) return true;
        warn("skipping " + n->rel + ": its object id " + n->id + " is taken");
        return false;
    }

    MediaTree *tree_;
    const std::function<void(const std::string &)> &warn_;
    Progress progress_;

public:
    bool claim_root(Node *n) { return claim_id(n); }
};

std::unique_ptr<MediaTree> MediaTree::scan(const std::string &root,
                                           const std::function<void(const std::string &)> &warn,
                                           std::string *error, bool progress) {
    char real[PATH_MAX];
    if (::realpath(root.c_str(), real) == nullptr) {
        *error = "media folder " + root + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "media folder " + root + ": not a folder";
        return nullptr;
    }
    std::unique_ptr<MediaTree> tree(new MediaTree);
    Scanner scanner(tree.get(), warn, progress);
    std::string path(real);
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
    if (path == "/") path.clear();  // children are "/" + name
    tree->root_ = scanner.add(Kind::Folder, nullptr, name, "", path.empty() ? "/" : path);
    tree->root_->path = path;
    scanner.claim_root(tree->root_);
    if (!scanner.scan_folder(tree->root_)) {
        *error = "media folder " + root + ": " + std::strerror(errno);
        return nullptr;
    }
    if (tree->root_->path.empty()) tree->root_->path = "/";
    return tree;
}

const Node *MediaTree::find(const std::string &id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
}

}  // namespace browse
