#include "views_layout.h"

#include <cstring>

#include "views.h"

namespace server {
namespace views {

namespace {

// vgroups: every view container but those of the folder tree, with its
// children's count kept up to date (cls: the class; items: its children
// are files, in vmembers).  vmembers: the files of such a container, in the
// container's order (skey), each by its row.  vdirty: the paths of files
// changed since the views were last brought in line, and vgone the rows
// they were in, whose memberships go.
const char kCreate[] = R"(
CREATE TABLE IF NOT EXISTS vgroups(
  id TEXT PRIMARY KEY, parent TEXT NOT NULL, cls INTEGER NOT NULL, items INTEGER NOT NULL,
  title BLOB NOT NULL, skey BLOB NOT NULL,
  child_count INTEGER NOT NULL DEFAULT 0, update_id INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS vgroups_children ON vgroups(parent, skey);
CREATE TABLE IF NOT EXISTS vmembers(gid TEXT NOT NULL, skey BLOB NOT NULL, oid INTEGER NOT NULL,
  PRIMARY KEY(gid, skey, oid)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS vmembers_row ON vmembers(oid, gid);
CREATE TABLE IF NOT EXISTS vdirty(path BLOB PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS vgone(oid INTEGER PRIMARY KEY);
CREATE TRIGGER IF NOT EXISTS views_insert AFTER INSERT ON objects WHEN new.kind<>0
  BEGIN INSERT OR IGNORE INTO vdirty(path) VALUES(new.path); END;
CREATE TRIGGER IF NOT EXISTS views_delete AFTER DELETE ON objects WHEN old.kind<>0
  BEGIN INSERT OR IGNORE INTO vdirty(path) VALUES(old.path); INSERT OR IGNORE INTO vgone(oid) VALUES(old.oid); END;
CREATE TRIGGER IF NOT EXISTS views_update AFTER UPDATE ON objects WHEN new.kind<>0 OR old.kind<>0
  BEGIN INSERT OR IGNORE INTO vdirty(path) VALUES(old.path); INSERT OR IGNORE INTO vdirty(path) VALUES(new.path);
  INSERT OR IGNORE INTO vgone(oid) VALUES(old.oid); END;
)";

const Fixed kFixed[] = {
    {"0", "-1", "root", false, 0},
    {"m", "0", "Music", false, 0},
    {"v", "0", "Videos", false, 0},
    {"p", "0", "Photos", false, 0},
    {"f", "0", "Folders", false, 'f'},
    {"m/t", "m", "All tracks", true, 0},
    {"m/a", "m", "Artists", true, 0},
    {"m/b", "m", "Albums", true, 0},
    {"m/g", "m", "Genres", true, 0},
    {"m0", "m", "Folders", false, 'm'},
    {"v/t", "v", "All videos", true, 0},
    {"v0", "v", "Folders", false, 'v'},
    {"p/t", "p", "All photos", true, 0},
    {"p/d", "p", "By date", true, 0},
    {"p0", "p", "Folders", false, 'p'},
};

}  // namespace

FixedRange fixed_containers() { return {kFixed, kFixed + sizeof kFixed / sizeof kFixed[0]}; }

const Fixed *fixed(const std::string &id) {
    for (const Fixed &f : kFixed)
        if (id == f.id) return &f;
    return nullptr;
}

bool create(sql::Db &db, std::string *error) {
    if (!db.exec(kCreate, error)) return false;
    sql::Statement any;
    if (!any.prepare(db, "SELECT EXISTS(SELECT 1 FROM objects), EXISTS(SELECT 1 FROM vgroups)", error)) return false;
    any.step();
    bool objects = any.int64(0) != 0, groups = any.int64(1) != 0;
    any.reset();
    // A table made anew: views of the rows it held go.  Rows without views
    // (a database of before): each file is looked at once.
    if (!objects && !db.exec("DELETE FROM vmembers; DELETE FROM vdirty; DELETE FROM vgone; DELETE FROM vgroups;", error))
        return false;
    if (objects && !groups &&
        !db.exec("INSERT OR IGNORE INTO vdirty(path) SELECT path FROM objects WHERE kind<>0", error))
        return false;
    sql::Statement put;
    if (!put.prepare(db,
                     "INSERT OR IGNORE INTO vgroups(id, parent, cls, items, title, skey) VALUES(?1, ?2, 0, ?3, ?4, '')",
                     error))
        return false;
    for (const Fixed &f : kFixed) {
        if (!f.counted) continue;
        put.bind_literal(1, f.id);
        put.bind_literal(2, f.parent);
        bool items = std::strcmp(f.id + 1, "/t") == 0;
        put.bind(3, items ? 1 : 0);
        put.bind_literal(4, f.title);
        if (!put.run()) {
            *error = "cannot make the views: " + db.message();
            return false;
        }
    }
    return true;
}

}  // namespace views
}  // namespace server
