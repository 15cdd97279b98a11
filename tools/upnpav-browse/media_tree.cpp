/*
 * Walks a media folder once into a tree of nodes held in memory and answers lookups, listings and
 * searches from it. MediaTree::scan sets up the root and hands over to Scanner, which recurses
 * through the folders, probes each candidate file and registers ids. The tree owns the nodes
 * through nodes_; by_id_, parent and children hold plain pointers into it, so a node has to stay
 * in nodes_ even when it is skipped. Queries gather node pointers, then page_of sorts them and
 * copies out one page.
 */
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
#include <map>
#include <tuple>
#include <utility>

#include <libupnpav.h>

#include "audio_tags.h"
#include "search_criteria.h"

namespace browse {

namespace {

// "scanned N files" on a terminal, for folders that take a while.
class Progress {
public:
    // Descriptor 2 is stderr, where the line is drawn; when that is redirected no progress is
    // written.
    explicit Progress(bool enabled) : enabled_(enabled && ::isatty(2)) {}
    ~Progress() { clear(); }
    // Takes the line away, so that a warning gets a line of its own.
    void clear() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }
    // The clock is read only at every 64th file. The line first appears once half a second has
    // passed, then at most five times a second, so a short scan shows nothing.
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

// Builds the tree for one MediaTree::scan call. It borrows the tree and the warning function, so
// both must outlive it; when it is destroyed its Progress member wipes the progress line.
class Scanner {
public:
    Scanner(MediaTree *tree, const std::function<void(const std::string &)> &warn, bool progress, bool streams)
        : tree_(tree), warn_(warn), progress_(progress), streams_(streams) {}

    // Creates a node owned by the tree but not yet reachable: claim_id makes it findable and the
    // parent's children list makes it listed. Since nodes_ holds unique_ptrs, the returned pointer
    // stays valid as the vector grows. The root has no parent and gets the parent id "-1".
    Node *add(Kind kind, Node *parent, const std::string &name, const std::string &rel,
              const std::string &path) {
        tree_->nodes_.push_back(std::make_unique<Node>());
        Node *n = tree_->nodes_.back().get();
        n->kind = kind;
        n->name = name;
        n->rel = rel;
        n->path = path;
        n->id = object_id_for(rel);
        n->parent_id = parent != nullptr ? parent->id : "-1";
        n->parent = parent;
        return n;
    }

    // Lists one folder; false when it cannot be read.
    bool scan_folder(Node *folder) {
        DIR *dir = ::opendir(folder->path.c_str());
        // This is the only false return, and it comes right after opendir, so callers can still
        // read the reason from errno.
        if (dir == nullptr) return false;
        std::vector<std::string> names;
        while (struct dirent *e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;  // hidden files, "." and ".."
            names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        // readdir gives names in no fixed order; sorting here makes the listing, and which of two
        // equal ids wins, repeatable.
        std::sort(names.begin(), names.end(), name_before);

        std::vector<Node *> folders, files;
        for (const std::string &name : names) {
            std::string path = folder->path + "/" + name;
            std::string rel = folder->rel.empty() ? name : folder->rel + "/" + name;
            struct stat st;
            // lstat does not follow symbolic links, so a link is neither a folder nor a regular
            // file below and is passed over without a warning. That also keeps a link to a parent
            // folder from sending the recursion round forever.
            if (::lstat(path.c_str(), &st) != 0) {
                warn("skipping " + rel + ": " + std::strerror(errno));
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                Node *sub = add(Kind::Folder, folder, name, rel, path);
                // The id is claimed before descending, so a folder whose id is taken is left out
                // with everything below it.
                if (!claim_id(sub)) continue;
                if (!scan_folder(sub)) {
                    warn("skipping folder " + rel + ": " + std::strerror(errno));
                    // Without this the unreadable folder could still be found by id although no
                    // listing shows it. Nothing below it was registered, so one erase is enough.
                    tree_->by_id_.erase(sub->id);
                    continue;
                }
                folders.push_back(sub);
                continue;
            }
            Kind kind;
            if (!S_ISREG(st.st_mode) || !media::media_kind(name.c_str(), &kind)) continue;
            progress_.tick();
            Node *file = add(kind, folder, name, rel, path);
            file->size = static_cast<uint64_t>(st.st_size);
            file->mtime = static_cast<int64_t>(st.st_mtime);
            // Probing comes first, so a file that fails it never takes up an id.
            if (!probe(file, st) || !claim_id(file)) continue;
            files.push_back(file);
        }
        // Both lists are already in name order, so joining them gives folders first, then files,
        // each by name.
        folder->children = std::move(folders);
        folder->children.insert(folder->children.end(), files.begin(), files.end());
        folder->child_count = static_cast<uint32_t>(folder->children.size());
        return true;
    }

private:
    // A file with several names (hard links) is probed, and warned about,
    // once.
    bool probe(Node *file, const struct stat &st) {
        // The key is device, inode and kind, since one file may have names that lead to different
        // kinds, each needing its own probe. A stored null means the probe failed: further names
        // are dropped without a second warning. Otherwise the media details are copied from the
        // first node.
        auto seen = probed_.find({st.st_dev, st.st_ino, file->kind});
        if (seen != probed_.end()) {
            if (seen->second == nullptr) return false;
            file->info = seen->second->info;
            return true;
        }
        std::string why;
        bool ok = media::probe_media(file->kind, file->path, &file->info, &why, streams_);
        probed_[{st.st_dev, st.st_ino, file->kind}] = ok ? file : nullptr;
        if (!ok) warn("skipping " + file->rel + ": " + why);
        return ok;
    }

    void warn(const std::string &line) {
        progress_.clear();
        warn_(line);
    }

    bool claim_id(Node *n) {
        // emplace leaves an existing entry alone, so the first node keeps the id and the later one
        // is refused.
        if (tree_->by_id_.emplace(n->id, n).second) return true;
        warn("skipping " + n->rel + ": its object id " + n->id + " is taken");
        return false;
    }

    MediaTree *tree_;
    std::map<std::tuple<dev_t, ino_t, Kind>, const Node *> probed_;  // null: not probed
    const std::function<void(const std::string &)> &warn_;
    Progress progress_;
    bool streams_;

public:
    bool claim_root(Node *n) { return claim_id(n); }
};

std::unique_ptr<MediaTree> MediaTree::scan(const std::string &root,
                                           const std::function<void(const std::string &)> &warn,
                                           std::string *error, bool progress, bool streams) {
    // A one-shot run: a worker would cost more than TagLib's libraries here.
    media::read_audio_tags_here();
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
    Scanner scanner(tree.get(), warn, progress, streams);
    std::string path(real);
    size_t slash = path.find_last_of('/');
    // For /srv/media the last slash is at index 4 and the name is "media".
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

namespace browse {

namespace {

// Sorts if asked, then copies out one page. The sort is stable, so ties keep the folder order, and
// *total counts the nodes before paging. With 10 nodes, offset 8 and limit 5 the page holds 2
// objects and the total is 10; offset 12 gives an empty page, still with total 10.
std::vector<media::MediaObject> page_of(std::vector<const Node *> &nodes, const std::vector<media::SortKey> &sort,
                                        size_t offset, size_t limit, size_t *total) {
    if (!sort.empty())
        std::stable_sort(nodes.begin(), nodes.end(),
                         [&](const Node *a, const Node *b) { return media::object_before(*a, *b, sort); });
    *total = nodes.size();
    std::vector<media::MediaObject> page;
    // Pushing a Node into a MediaObject vector copies only the base part, so the page carries no
    // pointers into the tree's parent and child links.
    for (size_t i = offset; i < nodes.size() && page.size() < limit; ++i) page.push_back(*nodes[i]);
    return page;
}

// Collects matches depth first, each folder ahead of its contents. The starting folder itself is
// not tested, and a folder that does not match is still searched.
void collect_subtree(const Node &folder, const media::SearchCriteria &criteria, std::vector<const Node *> *out) {
    for (const Node *child : folder.children) {
        if (criteria.matches(*child)) out->push_back(child);
        if (child->kind == Kind::Folder) collect_subtree(*child, criteria, out);
    }
}

}  // namespace

// Copies the MediaObject part of the node; *out is left unchanged when the id is unknown.
bool MediaTree::find(const std::string &id, media::MediaObject *out) const {
    const Node *n = find(id);
    if (n == nullptr) return false;
    *out = *n;
    return true;
}

// An unknown id gives an empty page and a total of 0, just like an empty folder or a file; a
// caller that must tell them apart has to use find.
std::vector<media::MediaObject> MediaTree::children(const std::string &id, const std::vector<media::SortKey> &sort,
                                                    size_t offset, size_t limit, size_t *total) const {
    const Node *n = find(id);
    std::vector<const Node *> nodes;
    if (n != nullptr) nodes.assign(n->children.begin(), n->children.end());
    return page_of(nodes, sort, offset, limit, total);
}

// The criteria run over the whole subtree whatever the limit, because the total must count every
// match.
std::vector<media::MediaObject> MediaTree::search(const std::string &container_id,
                                                  const media::SearchCriteria &criteria,
                                                  const std::vector<media::SortKey> &sort, size_t offset,
                                                  size_t limit, size_t *total) const {
    const Node *n = find(container_id);
    std::vector<const Node *> nodes;
    if (n != nullptr) collect_subtree(*n, criteria, &nodes);
    return page_of(nodes, sort, offset, limit, total);
}

}  // namespace browse
