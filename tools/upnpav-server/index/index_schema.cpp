#include "index_schema.h"

#include <cstring>

#include "views.h"

namespace server {
namespace schema {

namespace {


// Names and paths are blobs: a name is bytes, not necessarily UTF-8, and
// blobs compare byte by byte.  nkey/tkey/akey/rkey are the sort keys of the
// name, title, album and artist (sort_key()); cls the class rank.  Every order
// of a folder's children has an index that starts with the parent, so that
// a page is read from the index in order and stops at its end; a search's
// class is a range of kind and tree path, and an artist or an album a range
// of its key, and a class by title (or as an album plays) the kind's titles
// in that order.  Files the
// probes could not read are remembered by tree path, size and time, so that
// they are not read again either until they change.  The caption files
// beside a video are no objects: each is tied to its video (and goes with
// its row, whoever removes it) and listed by folder, which the scanner
// matches them in.  kind_counts holds how many rows each kind has, kept by
// triggers in the writing transaction: a Search of the whole library for
// classes alone has its total without counting 100,000 rows.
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
CREATE INDEX IF NOT EXISTS objects_kind ON objects(kind, tpath);
CREATE INDEX IF NOT EXISTS objects_kind_title ON objects(kind, tkey);
CREATE INDEX IF NOT EXISTS objects_kind_track ON objects(kind, cls, track, tkey);
CREATE INDEX IF NOT EXISTS objects_artist ON objects(rkey);
CREATE INDEX IF NOT EXISTS objects_album_key ON objects(akey);
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS captions(
  video INTEGER NOT NULL REFERENCES objects(oid) ON DELETE CASCADE,
  folder INTEGER NOT NULL,
  name BLOB NOT NULL,
  path BLOB NOT NULL,
  PRIMARY KEY(video, name)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS captions_folder ON captions(folder);
CREATE INDEX IF NOT EXISTS captions_path ON captions(path);
CREATE TABLE IF NOT EXISTS kind_counts(kind INTEGER PRIMARY KEY, n INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS kind_counts_insert AFTER INSERT ON objects
  BEGIN INSERT INTO kind_counts(kind, n) VALUES(new.kind, 1) ON CONFLICT(kind) DO UPDATE SET n=n+1; END;
CREATE TRIGGER IF NOT EXISTS kind_counts_delete AFTER DELETE ON objects
  BEGIN UPDATE kind_counts SET n=n-1 WHERE kind=old.kind; END;
CREATE TRIGGER IF NOT EXISTS kind_counts_update AFTER UPDATE OF kind ON objects WHEN new.kind<>old.kind
  BEGIN UPDATE kind_counts SET n=n-1 WHERE kind=old.kind;
  INSERT INTO kind_counts(kind, n) VALUES(new.kind, 1) ON CONFLICT(kind) DO UPDATE SET n=n+1; END;
)";

// The whole layout of the last version, for a new database.
std::string create_sql() {
    std::string sql = kCreate;
    std::string columns = ",\n  reprobe INTEGER NOT NULL DEFAULT 0,\n  stream BLOB";
    size_t end = sql.find("height INTEGER NOT NULL DEFAULT 0") + std::strlen("height INTEGER NOT NULL DEFAULT 0");
    return sql.insert(end, columns);
}

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }


// What each version adds to the one before, in order: a database of an
// older version takes the steps after its own and keeps its rows, so that
// an upgrade reads again only what the step asks for.  A later layout adds
// a step at the end (and to kCreate, for new databases).
struct Step {
    int version;  // the version this step makes
    std::string (*sql)();
};
std::string add_stream_columns() {
    std::string sql = "ALTER TABLE objects ADD COLUMN reprobe INTEGER NOT NULL DEFAULT 0;";
    sql += "ALTER TABLE objects ADD COLUMN stream BLOB;";
    // Audio (1) and video (2) rows: their files are read once more, for
    // the record alone; every other row stays as it is.
    return sql + "UPDATE objects SET reprobe=1 WHERE kind IN (1, 2);";
}

// The views' members by row alone, without their files' paths (which
// made half the database): the views are made again from the rows.
std::string views_by_row() {
    return "DROP TRIGGER IF EXISTS views_insert; DROP TRIGGER IF EXISTS views_delete; "
           "DROP TRIGGER IF EXISTS views_update; DROP TABLE IF EXISTS vmembers; DROP TABLE IF EXISTS vdirty; "
           "DROP TABLE IF EXISTS vgroups;";
}

// The counts of the rows already stored, before the triggers keep them.
std::string count_kinds() {
    return "CREATE TABLE IF NOT EXISTS kind_counts(kind INTEGER PRIMARY KEY, n INTEGER NOT NULL);"
           "DELETE FROM kind_counts; INSERT INTO kind_counts(kind, n) SELECT kind, count(*) FROM objects GROUP BY kind;";
}

const Step kSteps[] = {
    // The stream record (upnpav_media_info) in one blob of a fixed byte
    // order: one column more to read per row on the Browse road, where a
    // column a field cost 10 % more per element.
    {2, add_stream_columns},
    {3, views_by_row},
    {4, count_kinds},
};
const int kVersion = kSteps[sizeof kSteps / sizeof kSteps[0] - 1].version;

bool set_version(sql::Db &db, int version, std::string *error) {
    std::string set = "INSERT OR REPLACE INTO meta(key, value) VALUES('schema', " + std::to_string(version) + ")";
    return db.exec(set.c_str(), error);
}

}  // namespace

bool create(sql::Db &db, std::string *error) {
    sql::Statement version;
    bool known = false;
    int64_t found = 0;
    {
        sql::Statement has;
        if (!has.prepare(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='meta'", error)) return false;
        if (has.step()) {
            if (!version.prepare(db, "SELECT value FROM meta WHERE key='schema'", error)) return false;
            known = version.step();
            found = known ? version.int64(0) : 0;
            version.reset();
        }
    }
    if (!known) {
        if (!db.exec(create_sql().c_str(), error)) return false;
        return set_version(db, kVersion, error) && views::create(db, error);
    }
    if (found == kVersion) return db.exec(create_sql().c_str(), error) && views::create(db, error);
    if (found >= 1 && found < kVersion) {
        // All steps in one transaction: a crash halfway leaves the old
        // version whole, to be stepped again.
        if (!db.exec("BEGIN IMMEDIATE", error)) return false;
        bool ok = true;
        for (const Step &step : kSteps)
            if (step.version > found && !(ok = db.exec(step.sql().c_str(), error))) break;
        ok = ok && set_version(db, kVersion, error) && db.exec("COMMIT", error);
        if (!ok) db.exec("ROLLBACK");
        return ok && db.exec(create_sql().c_str(), error) && views::create(db, error);
    }
    // A layout this program does not know (a newer one): start over rather
    // than read rows wrongly.
    if (!db.exec("DROP TABLE IF EXISTS captions; DROP TABLE IF EXISTS objects; DROP TABLE IF EXISTS meta; DROP TABLE IF EXISTS unreadable; DROP TABLE IF EXISTS vmembers; DROP TABLE IF EXISTS vdirty; DROP TABLE IF EXISTS vgone; DROP TABLE IF EXISTS vgroups; DROP TABLE IF EXISTS kind_counts;", error) ||
        !db.exec(create_sql().c_str(), error))
        return false;
    return set_version(db, kVersion, error) && views::create(db, error);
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

namespace {

// The record's fields in order, by their width in bytes.
constexpr size_t kWidths[] = {1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
constexpr size_t kBlobSize = 52;
static_assert(sizeof(upnpav_media_info) == kBlobSize, "the record's blob follows its layout");

}  // namespace

std::string stream_blob(const upnpav_media_info &s) {
    // Field by field, by value: a packed field has no address to take.
    const uint32_t v[] = {s.container,      s.video_codec,    s.audio_codec,    s.interlaced,    s.video_profile,
                          s.video_level,    s.audio_profile,  s.ts_packet_size, s.ts_timestamps, s.channels,
                          s.bits_per_sample, s.reserved,      s.width,          s.height,        s.frame_rate_num,
                          s.frame_rate_den, s.bitrate,        s.audio_bitrate,  s.sample_rate,   s.duration_ms,
                          s.reserved2,      0};
    std::string out;
    out.reserve(kBlobSize);
    for (size_t i = 0; i + 1 < sizeof kWidths / sizeof kWidths[0]; ++i)
        for (size_t b = 0; b < kWidths[i]; ++b) out += static_cast<char>((v[i] >> (8 * b)) & 0xFF);
    return out;
}

upnpav_media_info stream_of_blob(const std::string &blob) {
    upnpav_media_info s{};
    if (blob.size() != kBlobSize) return s;
    uint32_t v[sizeof kWidths / sizeof kWidths[0]] = {};
    size_t at = 0;
    for (size_t i = 0; i + 1 < sizeof kWidths / sizeof kWidths[0]; ++i)
        for (size_t b = 0; b < kWidths[i]; ++b) v[i] |= static_cast<uint32_t>(static_cast<unsigned char>(blob[at++])) << (8 * b);
    auto u8 = [](uint32_t x) { return static_cast<uint8_t>(x); };
    auto u16 = [](uint32_t x) { return static_cast<uint16_t>(x); };
    s.container = u8(v[0]);
    s.video_codec = u8(v[1]);
    s.audio_codec = u8(v[2]);
    s.interlaced = u8(v[3]);
    s.video_profile = u16(v[4]);
    s.video_level = u16(v[5]);
    s.audio_profile = u16(v[6]);
    s.ts_packet_size = u16(v[7]);
    s.ts_timestamps = u8(v[8]);
    s.channels = u8(v[9]);
    s.bits_per_sample = u8(v[10]);
    s.width = v[12];
    s.height = v[13];
    s.frame_rate_num = v[14];
    s.frame_rate_den = v[15];
    s.bitrate = v[16];
    s.audio_bitrate = v[17];
    s.sample_rate = v[18];
    s.duration_ms = v[19];
    return s;
}

namespace {

std::string object_columns() {
    std::string cols =
        "o.oid, o.kind, o.id, o.name, o.path, o.size, o.mtime_ns, o.child_count, o.title, o.artist, o.album, "
        "o.album_artist, o.genre, o.composer, o.publisher, o.comment, o.date, o.track, o.duration, o.art, "
        "o.width, o.height";
    return cols + ", o.stream";
}

}  // namespace

const std::string kObjectColumns = object_columns();

void read_object(const sql::Statement &row, int c, media::MediaObject *out) {
    thread_local std::string blob;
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
    // Kept, not made anew: the reader's string is reused row after row.
    row.bytes(c + 22, &blob);
    i.stream = stream_of_blob(blob);
    if (out->kind == media::Kind::Video) {
        // A video's size is its stream's, kept in the picture's columns.
        i.stream.width = i.width;
        i.stream.height = i.height;
        i.width = i.height = 0;
    }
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
