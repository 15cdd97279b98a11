#include "index_schema.h"

#include "views.h"

namespace server {
namespace schema {

namespace {

constexpr int kVersion = 1;

// Names and paths are blobs: a name is bytes, not necessarily UTF-8, and
// blobs compare byte by byte.  nkey/tkey/akey/rkey are the sort keys of the
// name, title, album and artist (sort_key()); cls the class rank.  Every order
// of a folder's children has an index that starts with the parent, so that
// a page is read from the index in order and stops at its end.  Files the
// probes could not read are remembered by tree path, size and time, so that
// they are not read again either until they change.
const char kCreate[] = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS unreadable(tpath BLOB PRIMARY KEY, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL)
  WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS objects(
  oid INTEGER PRIMARY KEY,
  parent INTEGER,
  kind INTEGER NOT NULL,
  id TEXT NOT NULL UNIQUE,
  name BLOB NOT NULL,
  path BLOB NOT NULL,
  tpath BLOB NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  mtime_ns INTEGER NOT NULL DEFAULT 0,
  child_count INTEGER NOT NULL DEFAULT 0,
  update_id INTEGER NOT NULL DEFAULT 0,
  ext TEXT,
  cls INTEGER NOT NULL DEFAULT 0,
  nkey BLOB, tkey BLOB, akey BLOB, rkey BLOB,
  title TEXT, artist TEXT, album TEXT, album_artist TEXT, genre TEXT, composer TEXT,
  publisher TEXT, comment TEXT, date TEXT,
  track INTEGER NOT NULL DEFAULT 0,
  duration INTEGER NOT NULL DEFAULT -1,
  art INTEGER NOT NULL DEFAULT 0,
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS objects_children ON objects(parent, tpath);
CREATE INDEX IF NOT EXISTS objects_tree ON objects(tpath);
CREATE INDEX IF NOT EXISTS objects_path ON objects(path);
CREATE INDEX IF NOT EXISTS objects_title ON objects(parent, tkey);
CREATE INDEX IF NOT EXISTS objects_date ON objects(parent, date);
CREATE INDEX IF NOT EXISTS objects_album ON objects(parent, akey);
CREATE INDEX IF NOT EXISTS objects_track ON objects(parent, track);
)";

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

bool create(sql::Db &db, std::string *error) {
    if (!db.exec(kCreate, error)) return false;
    sql::Statement version;
    if (!version.prepare(db, "SELECT value FROM meta WHERE key='schema'", error)) return false;
    bool known = version.step();
    int64_t found = known ? version.int64(0) : 0;
    version.reset();
    if (known && found == kVersion) return views::create(db, error);
    if (known) {
        // Another layout: start over rather than read rows wrongly.
        if (!db.exec("DROP TABLE objects; DROP TABLE meta; DROP TABLE IF EXISTS unreadable;", error) || !db.exec(kCreate, error)) return false;
    }
    std::string set = "INSERT OR REPLACE INTO meta(key, value) VALUES('schema', " + std::to_string(kVersion) + ")";
    return db.exec(set.c_str(), error) && views::create(db, error);
}

std::string sort_key(const std::string &text) {
    std::string key;
    key.reserve(2 * text.size() + 1);
    for (char c : text) key += static_cast<char>(lower(static_cast<unsigned char>(c)));
    key += '\0';
    key += text;
    return key;
}

std::string lower_ascii(const std::string &text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
    return out;
}

std::string order_key(bool folder, const std::string &name) {
    // Names hold no NUL: a NUL after each part ends it below every byte a
    // longer name could continue with, so a shorter name comes first.
    std::string key;
    key.reserve(2 * name.size() + 3);
    key += folder ? '0' : '1';
    for (char c : name) key += static_cast<char>(lower(static_cast<unsigned char>(c)));
    key += '\0';
    key += name;
    key += '\0';
    return key;
}

std::string subtree_end(const std::string &tpath) {
    // Every key begins with '0' or '1'.
    return tpath + '2';
}

int class_rank(media::Kind kind) {
    switch (kind) {
    case media::Kind::Folder: return 0;    // object.container.storageFolder
    case media::Kind::Audio: return 1;     // object.item.audioItem.musicTrack
    case media::Kind::Image: return 2;     // object.item.imageItem.photo
    case media::Kind::Playlist: return 3;  // object.item.playlistItem
    case media::Kind::Video: return 4;     // object.item.videoItem
    }
    return 5;
}

std::string extension(const std::string &name) {
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return "";
    return lower_ascii(name.substr(dot + 1));
}

const char kObjectColumns[] =
    "o.oid, o.kind, o.id, o.name, o.path, o.size, o.mtime_ns, o.child_count, o.title, o.artist, o.album, "
    "o.album_artist, o.genre, o.composer, o.publisher, o.comment, o.date, o.track, o.duration, o.art, "
    "o.width, o.height";

void read_object(const sql::Statement &row, int c, media::MediaObject *out) {
    out->kind = static_cast<media::Kind>(row.int64(c + 1));
    row.bytes(c + 2, &out->id);
    row.bytes(c + 3, &out->name);
    row.bytes(c + 4, &out->path);
    out->size = static_cast<uint64_t>(row.int64(c + 5));
    out->mtime = row.int64(c + 6) / 1000000000;
    out->child_count = static_cast<uint32_t>(row.int64(c + 7));
    media::MediaInfo &i = out->info;
    row.bytes(c + 8, &i.title);
    row.bytes(c + 9, &i.artist);
    row.bytes(c + 10, &i.album);
    row.bytes(c + 11, &i.album_artist);
    row.bytes(c + 12, &i.genre);
    row.bytes(c + 13, &i.composer);
    row.bytes(c + 14, &i.publisher);
    row.bytes(c + 15, &i.comment);
    row.bytes(c + 16, &i.date);
    i.track = static_cast<unsigned>(row.int64(c + 17));
    i.duration_seconds = static_cast<long>(row.int64(c + 18));
    i.album_art_kind = static_cast<unsigned>(row.int64(c + 19));
    i.width = static_cast<unsigned>(row.int64(c + 20));
    i.height = static_cast<unsigned>(row.int64(c + 21));
}

std::string order_by(const std::vector<media::SortKey> &sort, bool across_folders) {
    if (sort.empty()) return " ORDER BY o.tpath";
    std::string out = " ORDER BY ";
    for (const media::SortKey &key : sort) {
        switch (key.field) {
        case media::SortKey::Title: out += "o.tkey"; break;
        case media::SortKey::Date: out += "o.date"; break;
        case media::SortKey::Album: out += "o.akey"; break;
        case media::SortKey::Track: out += "o.track"; break;
        case media::SortKey::Artist: out += "o.rkey"; break;
        case media::SortKey::Class: out += "o.cls"; break;
        }
        out += key.descending ? " DESC, " : ", ";
    }
    // Ties: folders first, then by name, then by id.  Within one folder
    // that is the tree order, which the indexes already hold.
    return out + (across_folders ? "o.kind<>0, o.nkey, o.id" : "o.tpath");
}

}  // namespace schema
}  // namespace server
