// The scanned media folder: folders and the media files the library
// accepts, in a stable order, each with a stable object id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "media_probe.h"

namespace browse {

using media::Kind;
using media::MediaInfo;

struct Node {
    Kind kind = Kind::Folder;
    std::string name;      // file name; the root's folder name for the root
    std::string rel;       // path below the root, "" for the root
    std::string path;      // absolute path of the stored file or folder
    std::string id;        // "0", or "0/" + rel
    Node *parent = nullptr;
    std::vector<Node *> children;  // folders first, then by name
    uint64_t size = 0;
    MediaInfo info;

    const char *upnp_class() const;
    // The title the answer carries: the tags' title or the file name.
    const std::string &title() const { return info.title.empty() ? name : info.title; }
};

class MediaTree {
public:
    // Scans `root`; warnings (skipped files and folders) go to `warn`, one
    // line each.  Returns null with *error set when the root is unusable.
    static std::unique_ptr<MediaTree> scan(const std::string &root,
                                           const std::function<void(const std::string &)> &warn,
                                           std::string *error, bool progress);

    const Node *root() const { return root_; }
    const Node *find(const std::string &id) const;
    size_t size() const { return nodes_.size(); }

private:
    std::vector<std::unique_ptr<Node>> nodes_;
    std::unordered_map<std::string, Node *> by_id_;
    Node *root_ = nullptr;
    friend class Scanner;
};

// The object id of a path below the root: "0/" + rel, or for a very long
// path "0/~" and a hash of it, so that ids stay short enough for elements.
std::string object_id_for(const std::string &rel);

// Orders names as the answers list them: without regard to ASCII case, then
// byte by byte.
bool name_before(const std::string &a, const std::string &b);

}  // namespace browse
