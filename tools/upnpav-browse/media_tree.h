// The scanned media folder: folders and the media files the library
// accepts, in a stable order, each with a stable object id (object_id.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "object_id.h"
#include "object_source.h"

namespace browse {

using media::Kind;
using media::MediaInfo;
using media::name_before;
using media::object_id_for;

// One scanned object, with its place in the tree.
struct Node : media::MediaObject {
    std::string rel;               // path below the root, "" for the root
    Node *parent = nullptr;
    std::vector<Node *> children;  // folders first, then by name
};

// The scanned folder as the answer road reads it: all in memory, no update
// ids (the tool answers once).
class MediaTree : public media::ObjectSource {
public:
    // Scans `root`; warnings (skipped files and folders) go to `warn`, one
    // line each, and once per file however many names it has.  Returns null
    // with *error set when the root is unusable.
    static std::unique_ptr<MediaTree> scan(const std::string &root,
                                           const std::function<void(const std::string &)> &warn,
                                           std::string *error, bool progress, bool streams = false);

    const Node *root() const { return root_; }
    const Node *find(const std::string &id) const;
    size_t size() const { return nodes_.size(); }

    bool find(const std::string &id, media::MediaObject *out) const override;
    std::vector<media::MediaObject> children(const std::string &id, const std::vector<media::SortKey> &sort,
                                             size_t offset, size_t limit, size_t *total) const override;
    std::vector<media::MediaObject> search(const std::string &container_id, const media::SearchCriteria &criteria,
                                           const std::vector<media::SortKey> &sort, size_t offset, size_t limit,
                                           size_t *total) const override;
    uint32_t update_id(const std::string &) const override { return 0; }

private:
    std::vector<std::unique_ptr<Node>> nodes_;
    std::unordered_map<std::string, Node *> by_id_;
    Node *root_ = nullptr;
    friend class Scanner;
};

}  // namespace browse
