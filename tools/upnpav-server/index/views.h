// The views people browse by, built from the stored tags beside the folder
// tree: Music (all tracks, artists, albums, genres), Videos, Photos (by
// date) and each kind's folders.  The folder tree keeps its ids; the root
// "0" lists the views, and the tree itself hangs below "f".
//
// Ids (every one stable across restarts):
//   m, v, p             Music, Videos, Photos
//   m/t, v/t, p/t       all tracks, videos, photos
//   m/a/A, m/a/A/B      an artist, its album B          (A, B: hashes of the tag)
//   m/b/B               an album (name and album artist)
//   m/g/G, m/g/G/A      a genre, its artist
//   p/d/Y, p/d/Y/M      a year, a month
//   m0..., v0..., p0... the folder tree "0..." showing one kind of file
//   GROUP/N             the item of row N in a view, refID its tree id
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "media_index.h"
#include "sqlite_db.h"

namespace server {
namespace views {

// The view tables, and the triggers that note each changed file for
// ViewWriter; nothing is dropped that exists.
bool create(sql::Db &db, std::string *error);

// How a tag with several values is split: "A; B", "A;B" and "A / B" (as
// TagLib joins the values of a frame) each name two.
std::vector<std::string> split_names(const std::string &tag);

// Brings the views in line with the files that changed in the open batch
// (the writer's connection, inside its transaction).
class ViewWriter {
public:
    bool prepare(sql::Db &db, std::string *error);
    // The view containers whose children changed get `update_id`, and are
    // added to *changed.  False when a statement failed (the batch then
    // cannot be committed).
    bool refresh(uint32_t update_id, std::vector<ContainerUpdate> *changed);
    // True when files changed since the last refresh.
    bool pending();

private:
    struct Member {
        std::string gid, skey;
    };
    bool group(const std::string &id, const std::string &parent, int cls, const std::string &title,
               const std::string &skey);
    bool add_memberships(const std::string &path);

    sql::Db *db_ = nullptr;
    sql::Statement dirty_, undirty_, gone_, ungone_, members_of_, drop_members_, file_, add_member_, add_group_, count_,
        group_row_, drop_group_, stamp_;
    std::map<std::string, int64_t> delta_;
    std::set<std::string> touched_;
    std::unordered_set<std::string> made_;  // groups written in this refresh
};

// Folder-tree update ids as the full tree names them: "0" is the folder
// view "f" there, and every folder is also shown in each kind's folders.
std::vector<ContainerUpdate> full_tree_updates(const std::vector<ContainerUpdate> &updates);
// Only the folder tree's, for the tree of folders alone.
std::vector<ContainerUpdate> folder_tree_updates(const std::vector<ContainerUpdate> &updates);

// The full tree over an index: view ids answered here, folder ids by the
// index.
class ViewSource : public media::ObjectSource {
public:
    // Null with *error when the database cannot be read.
    static std::unique_ptr<ViewSource> open(const MediaIndex &index, const std::string &db_path,
                                            std::string *error);
    ~ViewSource() override;

    bool find(const std::string &id, media::MediaObject *out) const override;
    std::vector<media::MediaObject> children(const std::string &id, const std::vector<media::SortKey> &sort,
                                             size_t offset, size_t limit, size_t *total) const override;
    std::vector<media::MediaObject> search(const std::string &container_id, const media::SearchCriteria &criteria,
                                           const std::vector<media::SortKey> &sort, size_t offset, size_t limit,
                                           size_t *total) const override;
    uint32_t update_id(const std::string &id) const override;

private:
    struct Impl;
    explicit ViewSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace views
}  // namespace server
