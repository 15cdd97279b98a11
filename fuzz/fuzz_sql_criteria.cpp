// The server's translation of Search criteria into SQL, on any criteria
// text that reads: the condition prepares on the index's own tables, has a
// parameter for each value and no text of the client's (it is made of the
// translator's words alone), and holds for exactly the objects the
// criteria's judge matches.
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>

#include <sqlite3.h>

#include "fuzz_media_readers.h"
#include "index_schema.h"
#include "search_criteria.h"
#include "sql_criteria.h"
#include "sqlite_db.h"

namespace {

// Every word and literal a condition may be made of.
const std::set<std::string> kWords = {
    "o", "p", "id", "kind", "title", "name", "artist", "album", "genre", "composer", "publisher", "comment", "date",
    "track", "size", "width", "height", "akey", "rkey", "tkey", "IS", "NOT", "NULL", "AND", "OR", "IN", "CAST", "AS",
    "BLOB", "lower", "instr", "substr", "coalesce", "upnp_compare", "0", "1", "'-1'", "'x'"};

// The condition's words outside its parameters; empty when all are known,
// else the first stranger.
std::string stranger(const std::string &sql) {
    for (size_t i = 0; i < sql.size();) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        if (c == '?') {
            ++i;
            while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
            continue;
        }
        if (std::strchr(" ()=<>,.|+", c) != nullptr) {
            ++i;
            continue;
        }
        size_t start = i;
        if (c == '\'') {
            size_t end = sql.find('\'', i + 1);
            if (end == std::string::npos) return sql.substr(i);
            i = end + 1;
        } else {
            while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
            if (i == start) return sql.substr(i, 1);
        }
        std::string word = sql.substr(start, i - start);
        if (kWords.count(word) == 0) return word;
    }
    return "";
}

// The index's own tables, in a file of its own (the index keeps its file
// in WAL mode, which a database in memory cannot be), gone at exit.
struct Store {
    server::sql::Db db;
    std::string dir;
    Store() {
        char tmpl[] = "/tmp/fuzz-sql-criteria-XXXXXX";
        FUZZ_CHECKF(::mkdtemp(tmpl) != nullptr, "no temporary folder");
        dir = tmpl;
        std::string error;
        FUZZ_CHECKF(db.open(dir + "/index.db", server::sql::Db::Mode::Write, &error) &&
                        server::schema::create(db, &error),
                    "no index: %s", error.c_str());
        FUZZ_CHECKF(server::add_sql_criteria_functions(db.get()), "no functions: %s", db.message().c_str());
        FUZZ_CHECKF(db.exec("PRAGMA synchronous=OFF", &error), "%s", error.c_str());
    }
    ~Store() {
        db.close();
        for (const char *f : {"/index.db", "/index.db-wal", "/index.db-shm"}) ::unlink((dir + f).c_str());
        ::rmdir(dir.c_str());
    }
};

// The objects as the scanner stores them, below a root "0"; their row ids
// in order.
std::vector<int64_t> store(server::sql::Db &db, const std::vector<media::MediaObject> &objects) {
    db.exec("DELETE FROM objects");
    server::sql::Statement put;
    std::string error;
    FUZZ_CHECKF(put.prepare(db,
                            "INSERT INTO objects(parent, kind, id, name, path, tpath, size, title, artist, album, "
                            "genre, composer, publisher, comment, date, track, width, height, akey, rkey, tkey) "
                            "VALUES((SELECT oid FROM objects WHERE id=?1), ?2, ?3, ?4, '', ?5, ?6, ?7, ?8, ?9, "
                            "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
                            &error),
                "%s", error.c_str());
    std::vector<int64_t> oids;
    auto row = [&](const media::MediaObject &o, const std::string &parent, size_t n) {
        std::string tpath = std::to_string(n), akey, rkey, tkey;
        put.bind_blob(1, parent);
        put.bind(2, static_cast<int64_t>(o.kind));
        put.bind_blob(3, o.id);
        put.bind_blob(4, o.name);
        put.bind_blob(5, tpath);
        put.bind(6, static_cast<int64_t>(o.size & INT64_MAX));
        put.bind_text(7, o.info.title);
        put.bind_text(8, o.info.artist);
        put.bind_text(9, o.info.album);
        put.bind_text(10, o.info.genre);
        put.bind_text(11, o.info.composer);
        put.bind_text(12, o.info.publisher);
        put.bind_text(13, o.info.comment);
        put.bind_text(14, o.info.date);
        put.bind(15, o.info.track);
        put.bind(16, o.info.width);
        put.bind(17, o.info.height);
        if (!o.info.album.empty()) put.bind_blob(18, akey = server::schema::sort_key(o.info.album));
        if (!o.info.artist.empty()) put.bind_blob(19, rkey = server::schema::sort_key(o.info.artist));
        put.bind_blob(20, tkey = server::schema::sort_key(o.title()));
        FUZZ_CHECKF(put.run(), "cannot store %s: %s", o.id.c_str(), db.message().c_str());
        return sqlite3_last_insert_rowid(db.get());
    };
    media::MediaObject root;
    root.id = "0";
    root.name = "media";
    row(root, "", 0);
    // Parents first: the folders, then the rest.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < objects.size(); ++i)
            if ((objects[i].kind == media::Kind::Folder) == (pass == 0))
                oids.push_back(row(objects[i], objects[i].parent_id, i + 1));
    return oids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    static Store s;
    upnpav_fuzz::SplitInput input(bytes, size);
    FuzzedDataProvider data(input.rest, input.rest_size);
    std::string error;
    std::unique_ptr<media::SearchCriteria> criteria = media::SearchCriteria::parse(input.text, &error);
    if (criteria == nullptr) return 0;
    server::SqlCriteria c = server::sql_criteria(*criteria, 2);
    std::string bad = stranger(c.where);
    FUZZ_CHECKF(bad.empty(), "\"%s\": '%s' in the condition %s", input.text.c_str(), bad.c_str(), c.where.c_str());

    std::string sql = "SELECT " + c.where + " FROM objects o LEFT JOIN objects p ON p.oid=o.parent WHERE o.oid=?1";
    server::sql::Statement q;
    if (!q.prepare(s.db, sql.c_str(), &error)) {
        // Only more values than one statement may bind, which the index
        // judges row by row instead.
        FUZZ_CHECKF(c.values.size() > 30000 || error.find("too large") != std::string::npos ||
                        error.find("too many") != std::string::npos,
                    "\"%s\": %s does not prepare: %s", input.text.c_str(), sql.c_str(), error.c_str());
        return 0;
    }
    sqlite3_stmt *raw = nullptr;
    sqlite3_prepare_v2(s.db.get(), sql.c_str(), -1, &raw, nullptr);
    int parameters = sqlite3_bind_parameter_count(raw);
    sqlite3_finalize(raw);
    FUZZ_CHECKF(parameters == static_cast<int>(c.values.size()) + 1, "\"%s\": %d parameters for %zu values",
                input.text.c_str(), parameters - 1, c.values.size());

    std::vector<media::MediaObject> objects;
    std::set<std::string> ids = {"0"};
    for (media::MediaObject &o : upnpav_fuzz::media_objects(data))
        if (ids.insert(o.id).second) objects.push_back(std::move(o));
    std::vector<media::MediaObject> ordered;
    for (int pass = 0; pass < 2; ++pass)
        for (const media::MediaObject &o : objects)
            if ((o.kind == media::Kind::Folder) == (pass == 0)) ordered.push_back(o);
    std::vector<int64_t> oids = store(s.db, objects);
    for (size_t i = 0; i < ordered.size(); ++i) {
        media::MediaObject o = ordered[i];
        o.size &= INT64_MAX;
        q.bind(1, oids[i]);
        server::bind_sql_criteria(q, c, 2);
        FUZZ_CHECKF(q.step(), "\"%s\": no row for %s", input.text.c_str(), o.id.c_str());
        bool sql_says = !q.is_null(0) && q.int64(0) != 0;
        q.reset();
        FUZZ_CHECKF(sql_says == criteria->matches(o), "\"%s\" on %s: SQL %d, the judge %d (%s)", input.text.c_str(),
                    o.id.c_str(), sql_says, !sql_says, c.where.c_str());
    }
    return 0;
}
