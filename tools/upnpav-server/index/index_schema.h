// The index's one table and what both its writer and its readers need to
// know about a row: the tree-order key, the sort keys, the columns an object
// is read from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "object_source.h"
#include "sqlite_db.h"

namespace server {
namespace schema {

// Creates the tables (or finds them).  A database of an older schema
// version is brought up to this one, its rows and ids kept; one of an
// unknown (newer) version is emptied first.
bool create(sql::Db &db, std::string *error);

// One level of the tree order: folders first, then the name without regard
// to ASCII case, then byte by byte.  A row's tree path is its parent's tree
// path followed by its own key, so that sorting tree paths lists a subtree
// depth first in answer order, and a subtree is one range of tree paths:
// [tpath, subtree_end(tpath)).
std::string order_key(bool folder, const std::string &name);
std::string subtree_end(const std::string &tpath);

std::string lower_ascii(const std::string &text);
// A text's sort key: its lower-case form, a NUL, the text itself, so that
// keys compare as media::name_before compares texts.
std::string sort_key(const std::string &text);
// upnp:class as a number that sorts as the class texts do.
int class_rank(media::Kind kind);
// The lower-case extension of a file name, without the dot; "" for none.
std::string extension(const std::string &name);

// The stream record (media::MediaInfo::stream) as the index keeps it, in
// its one column "stream": the fields in their order, each in its own
// width, little-endian, whatever the machine (a video's width and height
// stay in the picture's columns).  A blob of another length reads as an
// unknown record.
std::string stream_blob(const upnpav_media_info &stream);
upnpav_media_info stream_of_blob(const std::string &blob);

// The columns an object is read from, as "o.oid, o.kind, ..." of a query
// on "objects o"; read_object() takes them from column `first` on.
extern const std::string kObjectColumns;
constexpr int kObjectColumnCount = 23;
// Fills *out from the row, reusing its strings; the parent id is the
// caller's.
void read_object(const sql::Statement &row, int first, media::MediaObject *out);

// "ORDER BY ..." for a SortCriteria, as media::object_before orders (empty
// keys: the tree order); `across_folders` for a subtree rather than one
// folder's children.
std::string order_by(const std::vector<media::SortKey> &sort, bool across_folders);

}  // namespace schema
}  // namespace server
