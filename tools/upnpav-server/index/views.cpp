/*
 * Keeps browsable views of a media index up to date in the tables vgroups and vmembers, and
 * answers browse and search requests from them. ViewWriter::refresh drains the queues vgone and
 * vdirty, rewrites the memberships of the files they name, then carries child counts upwards and
 * stamps the containers that changed. It depends on the statements set up by ViewWriter::prepare,
 * so that call comes first. ViewSource reads the result through a small set of locked connections
 * and sorts ids into fixed containers, folder trees and groups. Folder trees reuse the index's own
 * ids, with a letter in front where a tree shows only one kind of file.
 */
#include "views.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "index_schema.h"
#include "views_layout.h"
#include "object_id.h"
#include "search_criteria.h"

namespace server {
namespace views {

namespace {

// The numbers are stored in the cls column of vgroups and read back by class_text, so renumbering
// them would change what existing rows mean.
enum Cls { kFolder = 0, kArtist = 1, kAlbum = 2, kGenre = 3 };

// A value outside the enum reads as a plain folder, so an unknown cls in a row still gives a
// usable class.
const char *class_text(int cls) {
    switch (cls) {
    case kArtist: return "object.container.person.musicArtist";
    case kAlbum: return "object.container.album.musicAlbum";
    case kGenre: return "object.container.genre.musicGenre";
    default: return "object.container.storageFolder";
    }
}

// A group made from tags (three segments or more) goes when it empties.
bool made_from_tags(const std::string &id) { return std::count(id.begin(), id.end(), '/') >= 2; }

// Sixteen hex digits whatever the text, so a name that holds a slash cannot add a segment to an
// id. The empty name is hashed like any other, which gives the unknown buckets an id of their own.
std::string hash_segment(const std::string &text) {
    char out[24];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(media::text_hash(text)));
    return out;
}

// Unknown buckets sort after every name.
std::string name_key(const std::string &name) { return name.empty() ? std::string("\xff") : schema::sort_key(name); }

// The zero padding makes byte order follow the track number: 2 becomes 00000002 and sorts before
// 00000010, where plain 10 would come before 2. Tracks with the same number fall back to the
// title.
std::string track_key(unsigned track, const std::string &title_key) {
    char n[16];
    std::snprintf(n, sizeof n, "%08u", track);
    return n + title_key;
}

// The test on the first position covers text that is empty or only blanks, where both searches
// give npos and there is nothing to cut out.
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The kinds of file each kind's folder tree shows.
bool shows(char tree, media::Kind kind) {
    // Folders show in each tree, even when they hold no file of its kind.
    if (kind == media::Kind::Folder) return true;
    switch (tree) {
    case 'm': return kind == media::Kind::Audio || kind == media::Kind::Playlist;
    case 'v': return kind == media::Kind::Video;
    case 'p': return kind == media::Kind::Image;
    default: return true;
    }
}

// Fills the two kind slots of the queries that say IN (0, ?2, ?3). Only the music tree has two
// kinds; the others return the same kind for both slots, which changes nothing in an IN list.
int tree_kinds(char tree, int which) {
    int a = static_cast<int>(media::Kind::Audio), p = static_cast<int>(media::Kind::Playlist);
    switch (tree) {
    case 'm': return which == 0 ? a : p;
    case 'v': return static_cast<int>(media::Kind::Video);
    default: return static_cast<int>(media::Kind::Image);
    }
}

}  // namespace

// Splits at a semicolon or at a slash with a space on both sides, so "x/y" stays one name. Blank
// pieces and exact repeats are dropped and the first order is kept: "A; B / A" gives A and B, and
// ";;" gives an empty list.
std::vector<std::string> split_names(const std::string &tag) {
    std::vector<std::string> out;
    size_t start = 0;
    // The start may equal the size, after a trailing semicolon or for an empty tag. Both find and
    // substr accept that position, and the loop then ends on npos.
    while (start <= tag.size()) {
        size_t semi = tag.find(';', start), slash = tag.find(" / ", start);
        // npos is the largest size_t, so the minimum is the nearer separator and is npos only when
        // neither is left.
        size_t end = std::min(semi, slash);
        std::string name = trim(tag.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        if (end == std::string::npos) break;
        // In "A / B;C" the slash separator is found at 1, so the next name starts at 4; the
        // semicolon at 5 then moves the start to 6.
        start = end + (end == slash ? 3 : 1);
    }
    return out;
}

// --- the writer ---

bool ViewWriter::prepare(sql::Db &db, std::string *error) {
    // Only the pointer is kept, for sqlite3_changes later on, so the database must outlive the use
    // of this writer.
    db_ = &db;
    struct {
        sql::Statement *s;
        const char *text;
    } statements[] = {
        {&dirty_, "SELECT path FROM vdirty"},
        {&undirty_, "DELETE FROM vdirty"},
        {&gone_, "SELECT oid FROM vgone"},
        {&ungone_, "DELETE FROM vgone"},
        {&members_of_, "SELECT gid FROM vmembers WHERE oid=?1"},
        {&drop_members_, "DELETE FROM vmembers WHERE oid=?1"},
        // Overlapping media folders hold a file twice: the views show it once.
        {&file_,
         "SELECT oid, kind, name, title, artist, album, album_artist, genre, date, track, mtime_ns FROM objects "
         "WHERE path=?1 AND kind IN (1, 2, 3) ORDER BY oid LIMIT 1"},
        {&add_member_, "INSERT OR IGNORE INTO vmembers(gid, skey, oid) VALUES(?1, ?2, ?3)"},
        {&add_group_,
         "INSERT OR IGNORE INTO vgroups(id, parent, cls, items, title, skey) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"},
        {&count_, "UPDATE vgroups SET child_count=child_count+?2 WHERE id=?1"},
        {&group_row_, "SELECT child_count, parent FROM vgroups WHERE id=?1"},
        {&drop_group_, "DELETE FROM vgroups WHERE id=?1"},
        {&stamp_, "UPDATE vgroups SET update_id=?2 WHERE id=?1"},
    };
    // SQLite looks up table names while preparing, so the view tables must exist by now. The first
    // statement that fails ends the call.
    for (auto &s : statements)
        if (!s.s->prepare(db, s.text, error)) return false;
    return true;
}

// One step is enough: a single row in vdirty means there is work.
bool ViewWriter::pending() {
    sql::Use use(dirty_);
    return dirty_.step();
}

// Makes sure a container row exists and counts a new one as a child of its parent. Callers make
// the parent before the child. The made_ set is valid for one refresh, which clears it at the
// start.
bool ViewWriter::group(const std::string &id, const std::string &parent, int cls, const std::string &title,
                       const std::string &skey) {
    // A batch's tracks share their albums and artists: each group is
    // written once a refresh.
    if (!made_.insert(id).second) return true;
    sql::Use use(add_group_);
    add_group_.bind_text(1, id);
    add_group_.bind_text(2, parent);
    add_group_.bind(3, cls);
    // Artists and genres hold groups; albums and months hold files.
    bool items = cls == kAlbum || (cls == kArtist && id.compare(0, 4, "m/g/") == 0) ||
                 (cls == kFolder && std::count(id.begin(), id.end(), '/') == 3);
    // Tells the reader where the children are: in vmembers when 1, in vgroups when 0. An artist
    // directly under m/a holds albums, but an artist below a genre holds files. The three slashes
    // pick out months: p/d/2021/05 has three, its year p/d/2021 has two.
    add_group_.bind(4, items ? 1 : 0);
    add_group_.bind_blob(5, title);
    // Keys can hold a NUL between their parts and the byte 0xff, so they are bound as blobs, which
    // SQLite compares byte by byte over their full length.
    add_group_.bind_blob(6, skey);
    if (!add_group_.run()) return false;
    // A group left from an earlier refresh makes the insert a no-op with zero changes. Counting it
    // anyway would raise the parent's child count again for a child it already has.
    if (sqlite3_changes(db_->get()) > 0) {
        ++delta_[parent];
        touched_.insert(parent);
    }
    return true;
}

// Works out which groups one file belongs to, creates those that are missing and adds the file to
// them. Old memberships must be gone by then, as nothing here removes them; refresh sees to that
// order.
bool ViewWriter::add_memberships(const std::string &path) {
    int64_t oid;
    media::Kind kind;
    std::string name, title, artist, album, album_artist, genre, date;
    unsigned track;
    int64_t mtime_ns;
    {
        sql::Use use(file_);
        file_.bind_blob(1, path);
        // No row is not an error: the file may have been deleted, or be of a kind the views do not
        // hold. Only a failed query returns false.
        if (!file_.step()) return file_.rc() == SQLITE_DONE;
        oid = file_.int64(0);
        kind = static_cast<media::Kind>(file_.int64(1));
        file_.bytes(2, &name);
        file_.bytes(3, &title);
        file_.bytes(4, &artist);
        file_.bytes(5, &album);
        file_.bytes(6, &album_artist);
        file_.bytes(7, &genre);
        file_.bytes(8, &date);
        track = static_cast<unsigned>(file_.int64(9));
        mtime_ns = file_.int64(10);
    }
    // The file name stands in before the sort key is made, so an untitled file sorts by its name.
    if (title.empty()) title = name;
    std::string tkey = schema::sort_key(title);
    std::vector<Member> members;
    bool ok = true;
    if (kind == media::Kind::Audio) {
        std::vector<std::string> artists = split_names(artist), genres = split_names(genre);
        // One empty name keeps the loops below running once, so an untagged track still lands in
        // the unknown artist and unknown genre groups.
        if (artists.empty()) artists.emplace_back();
        if (genres.empty()) genres.emplace_back();
        // Used as a title only. Ids and sort keys are made from the raw album tag, so a missing
        // album sorts last and stays apart from an album really tagged "Unknown album".
        const std::string album_title = album.empty() ? "Unknown album" : album;
        // The owner separates albums that share a title. Without an album artist, the first artist
        // of the track decides.
        const std::string owner = album_artist.empty() ? artists[0] : album_artist;
        std::string tracked = track_key(track, tkey);
        // No group() call is made for m/t, v/t or p/t. Counting and stamping are plain updates, so
        // they take effect there only if those rows already exist.
        members.push_back({"m/t", tkey});
        // A track with two artists and two genres gets eight memberships: one in m/t, two in
        // albums below its artists, one in m/b and four in genre and artist pairs.
        for (const std::string &a : artists) {
            std::string aid = "m/a/" + hash_segment(a);
            // Once a call fails, ok short-circuits the later ones. Members are still collected,
            // but the loop at the end writes none of them.
            ok = ok && group(aid, "m/a", kArtist, a.empty() ? "Unknown artist" : a, name_key(a));
            std::string bid = aid + "/" + hash_segment(album);
            ok = ok && group(bid, aid, kAlbum, album_title, name_key(album));
            members.push_back({bid, tracked});
        }
        // The NUL between the parts keeps different pairs different: "ab" with "c" and "a" with
        // "bc" would otherwise be hashed as the same text.
        std::string bid = "m/b/" + hash_segment(album + '\0' + owner);
        ok = ok && group(bid, "m/b", kAlbum, album_title, name_key(album) + '\0' + name_key(owner));
        members.push_back({bid, tracked});
        for (const std::string &g : genres) {
            std::string gid = "m/g/" + hash_segment(g);
            ok = ok && group(gid, "m/g", kGenre, g.empty() ? "Unknown genre" : g, name_key(g));
            for (const std::string &a : artists) {
                std::string ga = gid + "/" + hash_segment(a);
                ok = ok && group(ga, gid, kArtist, a.empty() ? "Unknown artist" : a, name_key(a));
                // An artist below a genre lists files directly, so the album goes first in the
                // key: tracks stay together by album and follow the track number within it.
                members.push_back({ga, name_key(album) + '\0' + tracked});
            }
        }
    } else if (kind == media::Kind::Video) {
        members.push_back({"v/t", tkey});
    } else if (kind == media::Kind::Image) {
        // The tags' date when it names a month, else the file's time.
        std::string when;
        // "2021-05-03" passes. "2021" is too short and "2021:05:03" lacks the dash, so both fall
        // back to the file's time.
        bool dated = date.size() >= 7 && date[4] == '-' && std::all_of(date.begin(), date.begin() + 4, ::isdigit) &&
                     ::isdigit(static_cast<unsigned char>(date[5])) && ::isdigit(static_cast<unsigned char>(date[6]));
        if (dated) {
            when = date;
        } else {
            // The stored time is in nanoseconds. It is broken down as UTC, so the month a picture
            // falls in does not depend on the server's time zone.
            time_t t = static_cast<time_t>(mtime_ns / 1000000000);
            struct tm tm {};
            gmtime_r(&t, &tm);
            char text[80];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            // The text has the same leading year-month-day shape as a tag's date, so pictures
            // dated either way sort together and are cut up by the same code.
            when = text;
        }
        std::string year = when.substr(0, 4), month = when.substr(0, 7);
        // "2021-05-03" gives the year group p/d/2021 and, inside it, the month group p/d/2021/05,
        // titled 2021-05.
        std::string yid = "p/d/" + year, mid = yid + "/" + month.substr(5, 2);
        ok = ok && group(yid, "p/d", kFolder, year, year) && group(mid, yid, kFolder, month, month);
        // The time leads the key and the title only settles ties between pictures with the same
        // time.
        members.push_back({"p/t", when + '\0' + tkey});
        members.push_back({mid, when + '\0' + tkey});
    }
    for (const Member &m : members) {
        if (!ok) break;
        sql::Use use(add_member_);
        add_member_.bind_text(1, m.gid);
        add_member_.bind_blob(2, m.skey);
        add_member_.bind(3, oid);
        ok = add_member_.run();
        // A membership that was already there is ignored and changes no row, so it must not raise
        // the count a second time.
        if (ok && sqlite3_changes(db_->get()) > 0) {
            ++delta_[m.gid];
            touched_.insert(m.gid);
        }
    }
    return ok;
}

// Appends to changed without clearing it. It opens no transaction and returns at the first failure
// with the earlier steps done, so a caller that wants all or nothing must wrap the call in one.
bool ViewWriter::refresh(uint32_t update_id, std::vector<ContainerUpdate> *changed) {
    delta_.clear();
    touched_.clear();
    made_.clear();
    // The rows that went or changed lose their memberships; the files
    // at the paths that changed get theirs (again).
    std::vector<int64_t> gone;
    {
        sql::Use use(gone_);
        while (gone_.step()) gone.push_back(gone_.int64(0));
        // step() returns false at the end of the rows and on an error alike; rc() tells them
        // apart. Going on after an error would empty the queue with some rows unread.
        if (gone_.rc() != SQLITE_DONE) return false;
    }
    for (int64_t oid : gone) {
        {
            // The groups are read before the delete, since these rows are the only record here of
            // which counts must fall. An oid queued twice finds nothing the second time and is not
            // counted again.
            sql::Use use(members_of_);
            members_of_.bind(1, oid);
            while (members_of_.step()) {
                std::string gid = members_of_.bytes(0);
                --delta_[gid];
                touched_.insert(gid);
            }
        }
        sql::Use use(drop_members_);
        drop_members_.bind(1, oid);
        if (!drop_members_.run()) return false;
    }
    if (!ungone_.run()) return false;
    std::vector<std::string> paths;
    {
        sql::Use use(dirty_);
        while (dirty_.step()) paths.push_back(dirty_.bytes(0));
        if (dirty_.rc() != SQLITE_DONE) return false;
    }
    for (const std::string &path : paths)
        if (!add_memberships(path)) return false;
    if (!undirty_.run()) return false;
    // The counts, then the groups left empty, from the deepest up: their
    // parents lose a child.
    std::map<std::string, int64_t> round;
    // From here on, round holds the changes for one pass. A file rewritten into the same group
    // comes to -1 + 1 = 0: its count stays, but the group is still in touched_ and gets stamped.
    round.swap(delta_);
    // Take the last track of the album m/a/X/Y. The first round brings the album to 0 and drops
    // it, the second does the same to m/a/X, and the third lowers m/a, which stays because its id
    // has only one slash. The limit of 8 is well above what ids of four segments need.
    for (int depth = 0; !round.empty() && depth < 8; ++depth) {
        std::map<std::string, int64_t> next;
        for (const auto &d : round) {
            if (d.second == 0) continue;
            sql::Use use(count_);
            count_.bind_text(1, d.first);
            count_.bind(2, d.second);
            if (!count_.run()) return false;
        }
        for (const auto &d : round) {
            // Only a group that lost something in this round can have just become empty, so the
            // others need no look-up.
            if (d.second >= 0 || !made_from_tags(d.first)) continue;
            int64_t left;
            std::string parent;
            {
                sql::Use use(group_row_);
                group_row_.bind_text(1, d.first);
                if (!group_row_.step()) continue;
                left = group_row_.int64(0);
                group_row_.bytes(1, &parent);
            }
            // The counts of this round are already applied, so this is the final number, including
            // members added in the same refresh.
            if (left > 0) continue;
            sql::Use use(drop_group_);
            drop_group_.bind_text(1, d.first);
            if (!drop_group_.run()) return false;
            // A dropped group has no row left to stamp, so its parent is reported instead. If the
            // parent is dropped in the next round, it is replaced by its own parent in the same
            // way.
            touched_.erase(d.first);
            touched_.insert(parent);
            --next[parent];
        }
        round.swap(next);
    }
    for (const std::string &gid : touched_) {
        sql::Use use(stamp_);
        stamp_.bind_text(1, gid);
        stamp_.bind(2, update_id);
        if (!stamp_.run()) return false;
        // An id without a row changes nothing and is not reported.
        if (sqlite3_changes(db_->get()) > 0) changed->push_back({gid, update_id});
    }
    return true;
}

// One folder of the index appears in four trees, so its update is sent out four times: 0/5 becomes
// 0/5, m0/5, v0/5 and p0/5, and the root 0 becomes f, m0, v0 and p0. Updates of groups pass
// through as they are.
std::vector<ContainerUpdate> full_tree_updates(const std::vector<ContainerUpdate> &updates) {
    std::vector<ContainerUpdate> out;
    for (const ContainerUpdate &u : updates) {
        bool tree = u.id == "0" || u.id.compare(0, 2, "0/") == 0;
        if (!tree) {
            out.push_back(u);
            continue;
        }
        out.push_back({u.id == "0" ? "f" : u.id, u.update_id});
        for (const char *kind : {"m", "v", "p"}) out.push_back({kind + u.id, u.update_id});
    }
    return out;
}

// Keeps just the folder updates, under the index's own ids; updates of groups are dropped.
std::vector<ContainerUpdate> folder_tree_updates(const std::vector<ContainerUpdate> &updates) {
    std::vector<ContainerUpdate> out;
    for (const ContainerUpdate &u : updates)
        if (u.id == "0" || u.id.compare(0, 2, "0/") == 0) out.push_back(u);
    return out;
}

// --- the reader ---

namespace {

constexpr size_t kReaders = 2;

// SQLite takes signed 64-bit numbers. Without the cap, a limit of the largest size_t would turn
// into -1, which SQLite reads as no limit.
int64_t clamp(size_t n) { return n > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n); }

// One connection with its prepared statements. A statement carries its bindings and its position,
// so the lock must be held for as long as any of them is in use.
struct Reader {
    std::mutex lock;
    sql::Db db;
    sql::Statement begin, end, group, groups, members, member, tree_row, tree_count, tree_page;
    bool ready = false, frozen = false;

    // On the file as the index reads it: as it is while the index cannot
    // be written, beside the writer once it can.
    bool open(const std::string &path, bool read_only, std::string *error) {
        // Cleared first, so that a failed open leaves the reader marked unusable and
        // Impl::reader() tries again at the next request.
        ready = false;
        frozen = read_only;
        // The statements still on the old connection keep it until they are
        // prepared again on this one.
        db.close();
        if (!db.open(path, read_only ? sql::Db::Mode::Frozen : sql::Db::Mode::Read, error)) return false;
        return ready = prepare(error);
    }

    // Stops at the first statement that fails, for instance when the file has no view tables, and
    // the reader then stays not ready. The shared column list goes with queries that call the
    // objects table o.
    bool prepare(std::string *error) {
        const std::string cols = schema::kObjectColumns;
        return begin.prepare(db, "BEGIN", error) && end.prepare(db, "COMMIT", error) &&
               group.prepare(db, "SELECT parent, cls, items, title, child_count, update_id FROM vgroups WHERE id=?1",
                             error) &&
               groups.prepare(db,
                              "SELECT id, cls, title, child_count FROM vgroups WHERE parent=?1 ORDER BY skey "
                              "LIMIT ?2 OFFSET ?3",
                              error) &&
               members.prepare(db,
                               ("SELECT " + cols +
                                " FROM vmembers m JOIN objects o ON o.oid=m.oid WHERE m.gid=?1 ORDER BY m.skey "
                                "LIMIT ?2 OFFSET ?3")
                                   .c_str(),
                               error) &&
               member.prepare(db,
                              ("SELECT " + cols +
                               " FROM vmembers m JOIN objects o ON o.oid=m.oid WHERE m.gid=?1 AND m.oid=?2 LIMIT 1")
                                  .c_str(),
                              error) &&
               tree_row.prepare(db, "SELECT oid, kind FROM objects WHERE id=?1", error) &&
               tree_count.prepare(db, "SELECT count(*) FROM objects WHERE parent=?1 AND kind IN (0, ?2, ?3)", error) &&
               tree_page.prepare(db,
                                 ("SELECT " + cols +
                                  " FROM objects o WHERE o.parent=?1 AND o.kind IN (0, ?2, ?3) ORDER BY o.tpath "
                                  "LIMIT ?4 OFFSET ?5")
                                     .c_str(),
                                 error);
    }
};

// Holds one read transaction, so a total, its page and the counts of subfolders come from the same
// state while a writer is at work. Declare it after the lock: locals are destroyed in reverse
// order, so the COMMIT runs while the reader is still held.
class Snapshot {
public:
    explicit Snapshot(Reader &r) : r_(r) { ok_ = r_.begin.run(); }
    ~Snapshot() {
        if (ok_) r_.end.run();
    }

private:
    Reader &r_;
    bool ok_;
};

// Groups, fixed containers and folders share the kind Folder; only container_class tells an album
// from an artist.
media::MediaObject container(const std::string &id, const std::string &parent, const std::string &title, int cls,
                             uint32_t count) {
    media::MediaObject o;
    o.kind = media::Kind::Folder;
    o.id = id;
    o.parent_id = parent;
    o.name = title;
    o.child_count = count;
    o.container_class = class_text(cls);
    return o;
}

}  // namespace

struct ViewSource::Impl {
    // Held by reference, so the index must outlive the view source.
    const MediaIndex &index;
    std::string path;
    // Mutable because the const look-ups lock, reopen and step these readers.
    mutable Reader readers[kReaders];
    mutable std::atomic<unsigned> next{0};

    Impl(const MediaIndex &i, const std::string &p) : index(i), path(p) {}

    // Takes the first free reader, or waits for one if all are busy. The reference is good only
    // while hold keeps the lock. A thread that already holds a reader must not call this, since it
    // would try a mutex it owns.
    Reader &reader(std::unique_lock<std::mutex> *hold) const {
        Reader *found = nullptr;
        for (Reader &r : readers) {
            std::unique_lock<std::mutex> l(r.lock, std::try_to_lock);
            if (l.owns_lock()) {
                *hold = std::move(l);
                found = &r;
                break;
            }
        }
        if (found == nullptr) {
            // Waiting callers are spread over the readers in turn instead of queueing on the
            // first.
            found = &readers[next++ % kReaders];
            *hold = std::unique_lock<std::mutex>(found->lock);
        }
        // The index can change between read-only and writable, so the mode is compared on each
        // request and the connection reopened if it differs. This runs under the reader's lock, so
        // no other request is using the statements.
        bool frozen = index.read_only();
        std::string why;
        if (!found->ready || found->frozen != frozen) found->open(path, frozen, &why);
        return *found;
    }

    // A folder of the tree as the tree of one kind shows it: the kind's
    // files and every subfolder.
    uint32_t tree_count(Reader &r, int64_t oid, char tree) const {
        sql::Use use(r.tree_count);
        r.tree_count.bind(1, oid);
        r.tree_count.bind(2, tree_kinds(tree, 0));
        r.tree_count.bind(3, tree_kinds(tree, 1));
        return r.tree_count.step() ? static_cast<uint32_t>(r.tree_count.int64(0)) : 0;
    }
    bool tree_oid(Reader &r, const std::string &id, int64_t *oid) const {
        sql::Use use(r.tree_row);
        r.tree_row.bind_text(1, id);
        // Only folders count here: the id of a file is refused just like an unknown one, and oid
        // is then left unset.
        if (!r.tree_row.step() || r.tree_row.int64(1) != 0) return false;
        *oid = r.tree_row.int64(0);
        return true;
    }
    // An object of the tree as the tree of `tree` shows it.
    void in_tree(char tree, media::MediaObject *o) const {
        // This tree keeps the index's ids. Only the root has another name, so only its direct
        // children need a new parent.
        if (tree == 'f') {
            if (o->parent_id == "0") o->parent_id = "f";
            return;
        }
        // The reference must be copied before the prefix goes on. In the music tree, file 0/7 gets
        // the id m0/7 and the reference 0/7; a parent of 0 becomes m0.
        if (o->kind != media::Kind::Folder) o->ref_id = o->id;
        o->id = tree + o->id;
        o->parent_id = tree + o->parent_id;
    }
    bool fixed_find(const Fixed &f, media::MediaObject *out) const;
    bool group_find(Reader &r, const std::string &id, media::MediaObject *out, bool *items) const;
};

std::unique_ptr<ViewSource> ViewSource::open(const MediaIndex &index, const std::string &db_path,
                                             std::string *error) {
    auto impl = std::make_unique<Impl>(index, db_path);
    for (Reader &r : impl->readers) {
        // A file without views yet (read as it is) answers them empty.
        std::string why;
        // The result is ignored on purpose: a reader that could not be opened stays not ready, and
        // Impl::reader() tries it again later.
        r.open(db_path, index.read_only(), &why);
    }
    (void)error;
    return std::unique_ptr<ViewSource>(new ViewSource(std::move(impl)));
}

ViewSource::ViewSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ViewSource::~ViewSource() = default;

// The child count has three sources: the folder tree for tree roots, the stored count for counted
// containers, and the table of fixed containers for the rest. It takes a reader itself, so the
// caller must not hold one.
bool ViewSource::Impl::fixed_find(const Fixed &f, media::MediaObject *out) const {
    uint32_t count = 0;
    if (f.tree != 0) {
        media::MediaObject top;
        if (!index.find("0", &top)) return false;
        if (f.tree == 'f') {
            count = top.child_count;
        } else {
            std::unique_lock<std::mutex> hold;
            Reader &r = reader(&hold);
            int64_t oid;
            if (tree_oid(r, "0", &oid)) count = tree_count(r, oid, f.tree);
        }
    } else if (f.counted) {
        std::unique_lock<std::mutex> hold;
        Reader &r = reader(&hold);
        media::MediaObject row;
        bool items;
        // A missing row leaves the count at 0 and the container is still found.
        if (group_find(r, f.id, &row, &items)) count = row.child_count;
    } else {
        for (const Fixed &c : fixed_containers())
            if (std::strcmp(c.parent, f.id) == 0) ++count;
    }
    *out = container(f.id, f.parent, f.title, kFolder, count);
    return true;
}

// The caller holds the reader. The items flag says whether the children are files or further
// groups.
bool ViewSource::Impl::group_find(Reader &r, const std::string &id, media::MediaObject *out, bool *items) const {
    sql::Use use(r.group);
    r.group.bind_text(1, id);
    if (!r.group.step()) return false;
    *out = container(id, r.group.bytes(0), r.group.bytes(3), static_cast<int>(r.group.int64(1)),
                     static_cast<uint32_t>(r.group.int64(4)));
    *items = r.group.int64(2) != 0;
    return true;
}

// Ids are tried from the most definite form to the least: fixed containers, folders of the index,
// folders of a one-kind tree, groups, and last a file inside a group.
bool ViewSource::find(const std::string &id, media::MediaObject *out) const {
    const Impl &m = *impl_;
    if (const Fixed *f = fixed(id)) return m.fixed_find(*f, out);
    if (id.compare(0, 2, "0/") == 0) {
        if (!m.index.find(id, out)) return false;
        m.in_tree('f', out);
        return true;
    }
    char tree = id.empty() ? 0 : id[0];
    // The 0 after the letter tells a folder tree from a group: m0/12 is a folder tree id, m/a/12
    // is not. The letter test comes first and ensures there is a character before position 1.
    if ((tree == 'm' || tree == 'v' || tree == 'p') && id.compare(1, 2, "0/") == 0) {
        // An object of the wrong kind is not found: a video has no place under m.
        if (!m.index.find(id.substr(1), out) || !shows(tree, out->kind)) return false;
        if (out->kind == media::Kind::Folder) {
            std::unique_lock<std::mutex> hold;
            Reader &r = m.reader(&hold);
            int64_t oid;
            // The count is taken again for the kinds of this tree. It must happen before in_tree,
            // while the id is still the index's own.
            if (m.tree_oid(r, out->id, &oid)) out->child_count = m.tree_count(r, oid, tree);
        }
        m.in_tree(tree, out);
        return true;
    }
    std::unique_lock<std::mutex> hold;
    Reader &r = m.reader(&hold);
    bool items;
    // Groups go first because a month such as p/d/2021/05 also ends in digits and would otherwise
    // be read as row 5 of its year.
    if (m.group_find(r, id, out, &items)) return true;
    // GROUP/ROW: the file of that row in that view.
    size_t slash = id.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == id.size() ||
        id.find_first_not_of("0123456789", slash + 1) != std::string::npos)
        return false;
    std::string gid = id.substr(0, slash);
    media::MediaObject group;
    if (!m.group_find(r, gid, &group, &items) || !items) return false;
    sql::Use use(r.member);
    r.member.bind_text(1, gid);
    r.member.bind(2, std::strtoll(id.c_str() + slash + 1, nullptr, 10));
    // The query asks for the group and the row together, so an existing file is not found under a
    // group it does not belong to.
    if (!r.member.step()) return false;
    schema::read_object(r.member, 0, out);
    // The reference takes the index's id before the id of the view replaces it.
    out->ref_id = out->id;
    out->id = id;
    out->parent_id = gid;
    return true;
}

// total is the number of children, not the size of the page, so an offset past the end gives an
// empty page with the total still set.
std::vector<media::MediaObject> ViewSource::children(const std::string &id, const std::vector<media::SortKey> &sort,
                                                     size_t offset, size_t limit, size_t *total) const {
    const Impl &m = *impl_;
    std::vector<media::MediaObject> page;
    *total = 0;
    const Fixed *f = fixed(id);
    if (id.compare(0, 2, "0/") == 0 || (f != nullptr && f->tree == 'f')) {
        page = m.index.children(f != nullptr ? "0" : id, sort, offset, limit, total);
        for (media::MediaObject &o : page) m.in_tree('f', &o);
        return page;
    }
    char tree = id.empty() ? 0 : id[0];
    if ((f != nullptr && f->tree != 0) ||
        ((tree == 'm' || tree == 'v' || tree == 'p') && id.compare(1, 2, "0/") == 0)) {
        std::string tree_id = f != nullptr ? "0" : id.substr(1);
        std::unique_lock<std::mutex> hold;
        Reader &r = m.reader(&hold);
        Snapshot snapshot(r);
        int64_t oid;
        if (!m.tree_oid(r, tree_id, &oid)) return page;
        *total = m.tree_count(r, oid, tree);
        if (offset >= *total || limit == 0) return page;
        sql::Statement sorted;
        // The order text varies with the request, so a sorted listing is prepared for the call. It
        // uses the same placeholders as the ready-made statement, and one set of bindings serves
        // both.
        sql::Statement *s = &r.tree_page;
        std::string error;
        if (!sort.empty()) {
            std::string text = std::string("SELECT ") + schema::kObjectColumns +
                               " FROM objects o WHERE o.parent=?1 AND o.kind IN (0, ?2, ?3)" +
                               schema::order_by(sort, false) + " LIMIT ?4 OFFSET ?5";
            if (!sorted.prepare(r.db, text.c_str(), &error)) return page;
            s = &sorted;
        }
        {
            sql::Use use(*s);
            s->bind(1, oid);
            s->bind(2, tree_kinds(tree, 0));
            s->bind(3, tree_kinds(tree, 1));
            s->bind(4, clamp(limit));
            s->bind(5, clamp(offset));
            while (s->step()) {
                page.emplace_back();
                schema::read_object(*s, 0, &page.back());
                // The plain folder id goes in here because in_tree adds the letter below.
                page.back().parent_id = tree_id;
            }
        }
        for (media::MediaObject &o : page) {
            int64_t sub;
            // The subfolder is looked up by its plain id, so its count comes before in_tree
            // changes that id.
            if (o.kind == media::Kind::Folder && m.tree_oid(r, o.id, &sub)) o.child_count = m.tree_count(r, sub, tree);
            m.in_tree(tree, &o);
        }
        return page;
    }
    // The children of such a container are other fixed containers, listed in table order whatever
    // sort asks for. No reader is held here because fixed_find may take one itself.
    if (f != nullptr && !f->counted) {
        size_t n = 0;
        for (const Fixed &c : fixed_containers()) {
            if (std::strcmp(c.parent, f->id) != 0) continue;
            // With offset 1, limit 2 and four children, the second and third go on the page; n
            // still counts all four for the total.
            if (n >= offset && page.size() < limit) {
                page.emplace_back();
                if (!m.fixed_find(c, &page.back())) page.pop_back();
            }
            ++n;
        }
        *total = n;
        return page;
    }
    std::unique_lock<std::mutex> hold;
    Reader &r = m.reader(&hold);
    Snapshot snapshot(r);
    media::MediaObject self;
    bool items;
    if (!m.group_find(r, id, &self, &items)) return page;
    *total = self.child_count;
    if (offset >= *total || limit == 0) return page;
    // Groups come in the order of their stored keys; the requested sort applies only to files.
    if (!items) {
        sql::Use use(r.groups);
        r.groups.bind_text(1, id);
        r.groups.bind(2, clamp(limit));
        r.groups.bind(3, clamp(offset));
        while (r.groups.step())
            page.push_back(container(r.groups.bytes(0), id, r.groups.bytes(2), static_cast<int>(r.groups.int64(1)),
                                     static_cast<uint32_t>(r.groups.int64(3))));
        return page;
    }
    sql::Statement sorted;
    sql::Statement *s = &r.members;
    if (!sort.empty()) {
        std::string error, text = std::string("SELECT ") + schema::kObjectColumns +
                                  " FROM vmembers m JOIN objects o ON o.oid=m.oid WHERE m.gid=?1" +
                                  schema::order_by(sort, true) + " LIMIT ?2 OFFSET ?3";
        if (!sorted.prepare(r.db, text.c_str(), &error)) return page;
        s = &sorted;
    }
    sql::Use use(*s);
    s->bind_text(1, id);
    s->bind(2, clamp(limit));
    s->bind(3, clamp(offset));
    while (s->step()) {
        page.emplace_back();
        media::MediaObject &o = page.back();
        schema::read_object(*s, 0, &o);
        o.ref_id = o.id;
        // Column 0 is the file's row number. ViewSource::find takes this id apart again: p/t/42 is
        // row 42 in the group p/t.
        o.id = id + "/" + std::to_string(s->int64(0));
        o.parent_id = id;
    }
    return page;
}

std::vector<media::MediaObject> ViewSource::search(const std::string &container_id,
                                                   const media::SearchCriteria &criteria,
                                                   const std::vector<media::SortKey> &sort, size_t offset,
                                                   size_t limit, size_t *total) const {
    const Impl &m = *impl_;
    std::vector<media::MediaObject> page;
    *total = 0;
    const Fixed *f = fixed(container_id);
    char tree = container_id.empty() ? 0 : container_id[0];
    bool kind_tree = (f != nullptr && f->tree != 0 && f->tree != 'f') ||
                     ((tree == 'm' || tree == 'v' || tree == 'p') && container_id.compare(1, 2, "0/") == 0);
    // The top container and the plain folder tree both go straight to the index, where f is known
    // as 0.
    if (container_id == "0" || container_id.compare(0, 2, "0/") == 0 || (f != nullptr && f->tree == 'f')) {
        page = m.index.search(container_id == "f" ? "0" : container_id, criteria, sort, offset, limit, total);
        for (media::MediaObject &o : page) m.in_tree('f', &o);
        return page;
    }
    // Elsewhere the index's own search, over one kind's files of the tree
    // or over the files of a view container and those below it.
    MediaIndex::SearchScope scope;
    if (kind_tree) {
        scope.folder = f != nullptr ? "0" : container_id.substr(1);
        // For videos and pictures both passes add the same kind, so the list may hold it twice.
        for (int which : {0, 1}) scope.kinds.push_back(static_cast<media::Kind>(tree_kinds(tree, which)));
        return m.index.search(scope, criteria, sort, offset, limit, total);
    }
    // Any id not handled above is taken as a group, without checking first that it exists.
    scope.group = container_id;
    page = m.index.search(scope, criteria, sort, offset, limit, total);
    for (media::MediaObject &o : page) m.in_tree('f', &o);
    return page;
}

// The trees of one kind share the number of the index's folder, which fits full_tree_updates,
// where a change to a folder is announced in each tree.
uint32_t ViewSource::update_id(const std::string &id) const {
    const Impl &m = *impl_;
    const Fixed *f = fixed(id);
    if (f != nullptr && f->tree != 0) return m.index.update_id("0");
    if (id.compare(0, 2, "0/") == 0) return m.index.update_id(id);
    if (!id.empty() && (id[0] == 'm' || id[0] == 'v' || id[0] == 'p') && id.compare(1, 2, "0/") == 0)
        return m.index.update_id(id.substr(1));
    std::unique_lock<std::mutex> hold;
    Reader &r = m.reader(&hold);
    sql::Use use(r.group);
    r.group.bind_text(1, id);
    if (r.group.step()) return static_cast<uint32_t>(r.group.int64(5));
    // Containers without a row in vgroups have no number of their own, so the system's number
    // stands in.
    return m.index.system_update_id();
}

}  // namespace views
}  // namespace server
