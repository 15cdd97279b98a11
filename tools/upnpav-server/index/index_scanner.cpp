/*
 * Keeps the index's SQLite rows in step with the media folders on disk. reconcile() compares a
 * folder's listing with its rows, and refresh() does so for named entries; both hand names to
 * entry(), which queues changed files for probing and pushes folders to visit onto the caller's
 * stack. stored() writes what a probe found. Row changes go through write(), which opens a batch
 * when needed; commit() closes it, raises the update id and tells the listeners. open() must come
 * first, as it prepares the shared statements. After a failed batch, retry() puts its work back on
 * the stack.
 */
#include "index_scanner.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "captions.h"
#include "folder_art.h"
#include "index_schema.h"
#include "media_probe.h"
#include "object_id.h"

namespace server {

namespace {

// A batch is committed after this many written rows or this long, so that
// what is scanned shows up soon and a kill loses little.
constexpr size_t kBatchRows = 500;
constexpr auto kBatchTime = std::chrono::milliseconds(250);
// The changed files a batch tells (the status page shows as many).
constexpr size_t kToldChanges = 20;

// The update uses the insert's numbering, so that one binder serves both.
const char kInsert[] =
    "INSERT INTO objects(parent, kind, id, name, path, tpath, size, mtime_ns, update_id, ext, cls, tkey, akey, "
    "rkey, title, artist, album, album_artist, genre, composer, publisher, comment, date, track, duration, art, "
    "width, height, nkey, stream) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
    "?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30)";
// A row probed again is up to date: reprobe goes back to 0.
const char kUpdate[] =
    "UPDATE objects SET size=?7, mtime_ns=?8, ext=?10, cls=?11, tkey=?12, akey=?13, rkey=?14, title=?15, "
    "artist=?16, album=?17, album_artist=?18, genre=?19, composer=?20, publisher=?21, comment=?22, date=?23, "
    "track=?24, duration=?25, art=?26, width=?27, height=?28, nkey=?29, stream=?30, reprobe=0 WHERE oid=?1";

// Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. Two writes within one
// second still differ where the file system keeps the finer time.
int64_t mtime_ns(const struct stat &st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// "/" is the one folder path that already ends in a slash: "/" and "a" give "/a", while "/m" and
// "a" give "/m/a".
std::string join(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Binds the text's sort key, or NULL when the text is empty. The key is stored in `keep`, which
// must stay unchanged until the statement has run, so keys bound to one statement each need a
// string of their own.
void bind_key(sql::Statement &s, int i, const std::string &text, std::string *keep) {
    if (text.empty()) {
        s.bind_null(i);
        return;
    }
    *keep = schema::sort_key(text);
    s.bind_blob(i, *keep);
}

}  // namespace

// Prepares the statements, empties the index if it was made for other folders, and gives every
// media folder a row, appended to `roots`. What it writes goes into one batch, committed at the
// end without a report to on_change_.
bool Scanner::open(std::vector<FolderRef> *roots, std::string *error) {
    struct {
        sql::Statement *s;
        const char *text;
    } statements[] = {
        {&begin_, "BEGIN IMMEDIATE"},
        {&commit_, "COMMIT"},
        {&rows_of_, "SELECT oid, kind, name, size, mtime_ns, tpath, reprobe FROM objects WHERE parent=?1"},
        {&insert_, kInsert},
        {&update_, kUpdate},
        {&delete_one_, "DELETE FROM objects WHERE oid=?1"},
        {&delete_tree_, "DELETE FROM objects WHERE tpath>=?1 AND tpath<?2"},
        {&folders_in_, "SELECT path FROM objects WHERE tpath>=?1 AND tpath<?2 AND kind=0"},
        {&count_children_,
         "UPDATE objects SET child_count=(SELECT count(*) FROM objects WHERE parent=?1), update_id=?2 "
         "WHERE oid=?1 AND id=?3"},
        {&row_of_id_, "SELECT oid, kind, name, size, mtime_ns, tpath, reprobe FROM objects WHERE id=?1"},
        {&delete_below_, "DELETE FROM objects WHERE tpath>?1 AND tpath<?2"},
        {&set_meta_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)"},
        {&path_of_, "SELECT path FROM objects WHERE oid=?1"},
        {&parent_of_, "SELECT p.oid, p.id FROM objects o JOIN objects p ON p.oid=o.parent WHERE o.oid=?1"},
        {&oid_of_, "SELECT oid FROM objects WHERE id=?1"},
        {&row_at_, "SELECT oid, kind, name, size, mtime_ns, tpath, reprobe FROM objects WHERE tpath=?1"},
        {&unreadable_at_, "SELECT 1 FROM unreadable WHERE tpath=?1 AND size=?2 AND mtime_ns=?3"},
        {&unreadable_put_, "INSERT OR REPLACE INTO unreadable(tpath, size, mtime_ns) VALUES(?1, ?2, ?3)"},
        {&unreadable_drop_, "DELETE FROM unreadable WHERE tpath>=?1 AND tpath<?2"},
        {&count_, "SELECT count(*) FROM objects"},
        {&meta_, "SELECT value FROM meta WHERE key=?1"},
        {&captions_in_, "SELECT video, name FROM captions WHERE folder=?1"},
        {&caption_put_, "INSERT OR IGNORE INTO captions(video, folder, name, path) VALUES(?1, ?2, ?3, ?4)"},
        {&caption_drop_, "DELETE FROM captions WHERE video=?1 AND name=?2"},
        {&videos_in_, "SELECT oid, name FROM objects WHERE parent=?1 AND kind=?2"},
        // A folder's cover is its tracks' album art where their tags hold none.
        {&cover_on_, "UPDATE objects SET art=?3 WHERE parent=?1 AND kind=?2 AND art=0"},
        {&cover_off_, "UPDATE objects SET art=0 WHERE parent=?1 AND art=?2"},
        {&cover_wanted_, "SELECT 1 FROM objects WHERE parent=?1 AND kind=?2 AND art=0 LIMIT 1"},
        {&cover_gone_, "SELECT 1 FROM objects WHERE parent=?1 AND art=?2 LIMIT 1"},
    };
    for (auto &s : statements)
        if (!s.s->prepare(db_, s.text, error)) return false;
    if (!views_.prepare(db_, error)) return false;

    // Which folders the rows were made for: ids depend on it.
    std::string layout;
    // One line for each folder, in order: real path, tab, label. Swapping two folders or changing
    // a label alters the text just as adding a folder does, and any difference empties the index.
    for (const IndexRoot &r : roots_) layout += r.real + '\t' + r.label + '\n';
    std::string stored;
    {
        sql::Use meta(meta_);
        meta_.bind_literal(1, "system_update_id");
        if (meta_.step()) counters_.system_update_id = static_cast<uint32_t>(meta_.int64(0));
        meta_.reset();
        meta_.bind_literal(1, "layout");
        if (meta_.step()) meta_.bytes(0, &stored);
    }
    if (stored != layout) {
        // An empty stored layout means that none was ever stored, so there is no start over to
        // tell of.
        if (!stored.empty()) log_("the media folders changed: the index starts over");
        if (!write() || !db_.exec("DELETE FROM objects; DELETE FROM unreadable", error)) {
            if (error->empty()) *error = "cannot empty the index: " + db_.message();
            commit(false);
            return false;
        }
        set_meta_.bind_literal(1, "layout");
        set_meta_.bind_blob(2, layout);
        ran(set_meta_, "cannot store the media folders");
    }

    // Several media folders hang below a root of their own.
    bool several = roots_.size() > 1;
    // A single media folder has no parent row and an empty tree path. Several become children of a
    // row with id "0", made first because their rows need its oid.
    FolderRef top;
    if (several) {
        top.id = "0";
        top.oid = find_or_insert(nullptr, "root", "", "", "0");
    }
    for (size_t i = 0; i < roots_.size(); ++i) {
        const IndexRoot &r = roots_[i];
        FolderRef ref;
        ref.root = i;
        ref.path = r.real;
        ref.rel = r.label;
        ref.id = media::object_id_for(r.label);
        ref.top = true;
        if (several) {
            // By title, the label breaking a tie in the order given.
            ref.tpath = '0' + schema::lower_ascii(r.name) + '\0' + r.label + '\0';
        }
        ref.oid = find_or_insert(several ? &top : nullptr, r.name, r.real, ref.tpath, ref.id);
        if (ref.oid == 0) {
            *error = "cannot store the media folder " + r.real + ": " + db_.message();
            return false;
        }
        roots->push_back(ref);
    }
    // Views still to be made from rows stored before: with this batch.
    if (views_.pending()) write();
    if (!commit(false)) {
        *error = "cannot write the index: " + db_.message();
        return false;
    }
    // commit() only adds the rows of its own batch to the counter; rows kept from an earlier run
    // are counted here.
    recount();
    return true;
}

// Returns the row number for an object id, inserting a folder row if there is none, or 0 on
// failure. A row that exists is taken as it stands. A new one is marked as touched together with
// its parent, so that the commit counts the children of both.
int64_t Scanner::find_or_insert(const FolderRef *parent, const std::string &name, const std::string &path,
                                const std::string &tpath, const std::string &id) {
    {
        sql::Use find(oid_of_);
        oid_of_.bind_text(1, id);
        if (oid_of_.step()) return oid_of_.int64(0);
    }
    if (!write()) return 0;
    sql::Use ins(insert_);
    if (parent) insert_.bind(1, parent->oid);
    insert_.bind(2, static_cast<int64_t>(media::Kind::Folder));
    insert_.bind_text(3, id);
    insert_.bind_blob(4, name);
    insert_.bind_blob(5, path);
    insert_.bind_blob(6, tpath);
    insert_.bind(7, 0);
    insert_.bind(8, 0);
    insert_.bind(9, 0);
    bind_info(insert_, media::Kind::Folder, name, media::MediaInfo());
    insert_.step();
    if (insert_.rc() != SQLITE_DONE) {
        broke("cannot store the folder " + path);
        return 0;
    }
    int64_t oid = sqlite3_last_insert_rowid(db_.get());
    ++batch_objects_;
    touched_.emplace(oid, id);
    if (parent) touch(*parent);
    return oid;
}

// To be called before each change: it opens a batch if none is open and counts one row towards its
// size. On false the caller must leave its change out, because the batch is lost or could not
// begin.
bool Scanner::write() {
    if (!writable()) return false;
    if (!in_batch_) {
        in_batch_ = true;  // a failed BEGIN is answered by commit() as any failure
        batch_rows_ = 0;
        batch_start_ = std::chrono::steady_clock::now();
        if (!begin_.run()) {
            broke("cannot begin a batch");
            return false;
        }
    } else if (sqlite3_get_autocommit(db_.get())) {
        // SQLite rolled the whole batch back (it may on a full disk or an
        // I/O error): what follows must not be written a statement at a
        // time, outside any batch.
        broke("the batch was rolled back");
        return false;
    }
    ++batch_rows_;
    return true;
}

// Marks the batch as lost. Only its first failure is logged, as later ones tend to follow from it,
// and a batch being done again logs none, so a lasting fault such as a full disk is not told at
// every attempt.
void Scanner::broke(const std::string &what) {
    if (!broken_ && !retrying_) log_(what + ": " + db_.message());
    broken_ = true;
}

bool Scanner::ran(sql::Statement &s, const char *what) {
    if (s.run()) return true;
    broke(what);
    return false;
}

// Notes a piece of work before it writes anything, so that retry() can ask for it again. Notes
// pile up while a batch is open, since one batch may span many folders. With no batch open and
// none failed, earlier work is already settled and its notes are dropped.
void Scanner::begin_work(const FolderRef &folder, bool recursive, const std::vector<std::string> &names) {
    if (!in_batch_ && !failed_) batch_work_.clear();
    // As it was asked: work cut short has not listed all its subfolders.
    batch_work_.push_back({folder, recursive, names});
    working_ = true;
}

// No open batch and no failure means that this work was committed or wrote nothing, so there is
// nothing to repeat. Otherwise its note stays until commit() settles the batch.
void Scanner::end_work() {
    working_ = false;
    if (!in_batch_ && !failed_) batch_work_.clear();
}

// Puts the lost batch's work back: notes A, B and C are pushed as C, B, A, so that A is taken
// first again. The notes are moved out, and each work notes itself afresh when it begins.
// retrying_ keeps broke() quiet meanwhile.
void Scanner::retry(std::vector<Work> *todo) {
    // The stack's last is done first: the batch's first work goes last.
    for (auto it = batch_work_.rbegin(); it != batch_work_.rend(); ++it) todo->push_back(std::move(*it));
    batch_work_.clear();
    failed_ = false;
    retrying_ = true;
}

// Either limit is enough: 500 rows after 50 ms, or 10 rows once 250 ms have passed. This only
// answers; the caller commits.
bool Scanner::due() const {
    return in_batch_ && (batch_rows_ >= kBatchRows || std::chrono::steady_clock::now() - batch_start_ >= kBatchTime);
}

// Ends the open batch. The child counts, the views and the new update id are written in the same
// transaction as the rows, so readers see them together. Returns false when the batch was lost and
// its work must go through retry(). With `report` false on_change_ is not called, but on_files_
// still is.
bool Scanner::commit(bool report) {
    if (!in_batch_) {
        if (!failed_) retrying_ = false;  // the batch done again wrote nothing
        return !failed_;
    }
    uint32_t sys = counters_.system_update_id.load();
    std::vector<ContainerUpdate> changed;
    if ((!touched_.empty() || views_.pending()) && writable() && !sqlite3_get_autocommit(db_.get())) {
        // One step for the whole batch, however many folders it touched: after 41, every one of
        // them gets 42. A batch that touched no folder and leaves no view pending keeps the old
        // id.
        ++sys;
        // The id as well as the row: a row of a rolled-back batch may have
        // left its number to another.
        for (const auto &t : touched_) {
            count_children_.bind(1, t.first);
            count_children_.bind(2, sys);
            count_children_.bind_text(3, t.second);
            if (!ran(count_children_, "cannot count a folder's children")) break;
            // No row changed means that the folder left the index after it was touched, so there
            // is no container to report.
            if (sqlite3_changes(db_.get()) > 0) changed.push_back({t.second, sys});
        }
        if (writable() && !views_.refresh(sys, &changed)) broke("cannot bring the views in line");
        set_meta_.bind_literal(1, "system_update_id");
        set_meta_.bind(2, sys);
        if (writable()) ran(set_meta_, "cannot store the system update id");
    }
    in_batch_ = false;
    if (writable() && !sqlite3_get_autocommit(db_.get())) {
        if (commit_.run()) {
            // What the batch touched is told only now that it is stored.
            touched_.clear();
            retrying_ = false;
            // stored() can commit halfway through a folder. The last note, the work in hand, is
            // then kept: the folder's remaining files go into the next batch, and if that one is
            // lost the folder must be visited again.
            if (working_ && !batch_work_.empty()) batch_work_.erase(batch_work_.begin(), batch_work_.end() - 1);
            else batch_work_.clear();
            counters_.objects += batch_objects_;
            batch_objects_ = 0;
            // Published after COMMIT, so that whoever sees the new id also finds the rows that
            // belong to it.
            counters_.system_update_id = sys;
            if (report && !changed.empty() && on_change_) on_change_(sys, changed);
            if (!changes_.empty() && on_files_) on_files_(changes_);
            changes_.clear();
            return true;
        }
        broke("cannot commit a batch");
    } else if (!broken_) {
        broke("the batch was rolled back");
    }
    // Readers keep the last committed state; the batch is done again by
    // retry(), and its folders are told then.
    if (!sqlite3_get_autocommit(db_.get())) db_.exec("ROLLBACK");
    // The rollback settles broken_, while failed_ stays set until retry() has taken the work back.
    // touched_ is deliberately not cleared: its folders still need their count and their new id.
    broken_ = false;
    failed_ = true;
    batch_objects_ = 0;
    changes_.clear();  // told again when the batch is done again
    recount();
    return false;
}

// Holds the latest 20 changes until commit() tells them, dropping the oldest first: of 25 changes,
// the first five are lost. Without a listener nothing is gathered.
void Scanner::changed(FileChange::What what, media::Kind kind, const std::string &path) {
    if (!on_files_) return;
    if (changes_.size() >= kToldChanges) changes_.erase(changes_.begin());
    changes_.push_back({what, kind, path, std::chrono::system_clock::now()});
}

// The counters are zeroed before `scanning` goes up, so that the flag is not raised over the last
// scan's numbers. The first progress line is due one full interval after the start, so a shorter
// scan logs none.
void Scanner::scan_begins(const char *what, std::chrono::milliseconds every) {
    auto now = std::chrono::steady_clock::now();
    scan_what_ = what;
    progress_every_ = every;
    scan_began_ = now;
    next_progress_ = now + every;
    counters_.found = 0;
    counters_.looked_at = 0;
    counters_.scan_began_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    counters_.scanning = true;
}

void Scanner::scan_ends() {
    counters_.last_scan_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - scan_began_).count();
    counters_.scanning = false;
}

// Called for each file looked at, but logs at most once an interval. The next line is timed from
// now rather than from when this one was due, so a file that took long does not bring several
// lines in a row.
void Scanner::tell_progress() {
    auto now = std::chrono::steady_clock::now();
    if (now < next_progress_) return;
    next_progress_ = now + progress_every_;
    MediaIndex::Progress p;
    p.scanning = true;
    p.found = counters_.found;
    p.done = counters_.looked_at;
    p.seconds = std::chrono::duration<double>(now - scan_began_).count();
    log_(std::string(scan_what_) + ": " + progress_text(p));
}

void Scanner::recount() {
    sql::Use count(count_);
    if (count_.step()) counters_.objects = static_cast<uint64_t>(count_.int64(0));
}

// The row number alone is not proof, since SQLite may give a deleted row's number to a new one;
// the stored path must match as well.
bool Scanner::still_indexed(const FolderRef &folder) {
    sql::Use use(path_of_);
    path_of_.bind(1, folder.oid);
    return path_of_.step() && path_of_.bytes(0) == folder.path;
}

// Goes by the name alone: it yields the kind, and the media folder's settings say whether that
// kind is shared, playlists going with audio. `kind` may have been set even when the answer is
// false.
bool Scanner::shareable(const IndexRoot &root, const char *name, media::Kind *kind) const {
    if (!media::media_kind(name, kind)) return false;
    switch (*kind) {
    case media::Kind::Audio:
    case media::Kind::Playlist: return root.audio;
    case media::Kind::Video: return root.video;
    case media::Kind::Image: return root.image;
    case media::Kind::Folder: break;
    }
    return false;
}

// Derives a subfolder's reference from its parent's: rel "Music" and name "Live" give
// "Music/Live", and an empty rel gives just "Live". The id comes from rel and the tree path
// extends the parent's, so both change when a folder is renamed. `top` stays false.
FolderRef Scanner::child_ref(const FolderRef &folder, int64_t oid, const std::string &name,
                             const std::string &path) const {
    FolderRef ref;
    ref.oid = oid;
    ref.root = folder.root;
    ref.path = path;
    ref.rel = folder.rel.empty() ? name : folder.rel + "/" + name;
    ref.id = media::object_id_for(ref.rel);
    ref.tpath = folder.tpath + schema::order_key(true, name);
    return ref;
}

// Binds parameters 10 to 30, which mean the same in kInsert and kUpdate; the caller binds the
// others. Without a title the file name supplies the title's sort key, while the title column
// itself stays empty.
void Scanner::bind_info(sql::Statement &s, media::Kind kind, const std::string &name,
                        const media::MediaInfo &info) {
    // The key texts live in members: bound blobs must outlive the step.
    bool item = kind != media::Kind::Folder;
    ext_ = item ? schema::extension(name) : std::string();
    s.bind_text(10, ext_);
    s.bind(11, schema::class_rank(kind));
    bind_key(s, 12, info.title.empty() ? name : info.title, &tkey_);
    bind_key(s, 13, info.album, &akey_);
    bind_key(s, 14, info.artist, &rkey_);
    s.bind_text(15, info.title);
    s.bind_text(16, info.artist);
    s.bind_text(17, info.album);
    s.bind_text(18, info.album_artist);
    s.bind_text(19, info.genre);
    s.bind_text(20, info.composer);
    s.bind_text(21, info.publisher);
    s.bind_text(22, info.comment);
    s.bind_text(23, info.date);
    s.bind(24, info.track);
    s.bind(25, info.duration_seconds);
    s.bind(26, info.album_art_kind);
    // A video's size is its stream's; a picture's, its header's.
    bool video = kind == media::Kind::Video;
    s.bind(27, video ? info.stream.width : info.width);
    s.bind(28, video ? info.stream.height : info.height);
    bind_key(s, 29, name, &nkey_);
    if (kind == media::Kind::Audio || kind == media::Kind::Video) {
        // The size is in the columns above.
        upnpav_media_info stream = info.stream;
        stream.width = stream.height = 0;
        stream_ = schema::stream_blob(stream);
        s.bind_blob(30, stream_);
    } else {
        s.bind_null(30);
    }
}

// Adds a row below `folder` and sets *oid; on false *oid is not set. The id and the tree path are
// derived as in child_ref(), so that the two agree on where a folder's children belong. A folder
// is stored with size 0.
bool Scanner::insert(const FolderRef &folder, media::Kind kind, const std::string &name, const std::string &path,
                     const struct stat &st, const media::MediaInfo &info, int64_t *oid) {
    std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
    std::string id = media::object_id_for(rel);
    std::string tpath = folder.tpath + schema::order_key(kind == media::Kind::Folder, name);
    for (bool again = true;; again = false) {
        if (!write()) return false;
        sql::Use use(insert_);
        insert_.bind(1, folder.oid);
        insert_.bind(2, static_cast<int64_t>(kind));
        insert_.bind_text(3, id);
        insert_.bind_blob(4, name);
        insert_.bind_blob(5, path);
        insert_.bind_blob(6, tpath);
        insert_.bind(7, kind == media::Kind::Folder ? 0 : static_cast<int64_t>(st.st_size));
        insert_.bind(8, mtime_ns(st));
        insert_.bind(9, 0);
        bind_info(insert_, kind, name, info);
        insert_.step();
        int rc = insert_.rc();
        if (rc == SQLITE_DONE) break;
        insert_.reset();
        // A clash is answered once, by removing the row that holds the id and inserting again. A
        // second clash, or one where no row has this id, skips this entry and leaves the batch
        // good; any other error loses the batch.
        if (rc == SQLITE_CONSTRAINT_UNIQUE && again && drop_stale(id, path)) continue;
        if (rc == SQLITE_CONSTRAINT_UNIQUE) log_("skipping " + path + ": its object id " + id + " is taken");
        else broke("cannot store " + path);
        return false;
    }
    *oid = sqlite3_last_insert_rowid(db_.get());
    ++batch_objects_;
    touch(folder);
    return true;
}

// Rewrites what the file itself gives. The parent, id, name and paths are not in kUpdate, so
// clients keep the same object id, and the parameters for them stay unbound.
void Scanner::update(int64_t oid, const std::string &name, media::Kind kind, const struct stat &st,
                     const media::MediaInfo &info) {
    if (!write()) return;
    sql::Use use(update_);
    update_.bind(1, oid);
    update_.bind(7, static_cast<int64_t>(st.st_size));
    update_.bind(8, mtime_ns(st));
    bind_info(update_, kind, name, info);
    ran(update_, "cannot update a row");
}

// A file is a single row; a folder is the range from its own tree path to the end of its subtree.
// Watches are dropped first, while the rows can still name the paths. Deleting a folder of three
// files lowers batch_objects_ by 4. Touching the parent is left to the caller.
void Scanner::remove(const Row &row) {
    if (!write()) return;
    if (row.kind != media::Kind::Folder) {
        delete_one_.bind(1, row.oid);
        if (ran(delete_one_, "cannot remove a row")) batch_objects_ -= sqlite3_changes(db_.get());
        return;
    }
    std::string end = schema::subtree_end(row.tpath);
    if (watch_) {
        sql::Use folders(folders_in_);
        folders_in_.bind_blob(1, row.tpath);
        folders_in_.bind_blob(2, end);
        while (folders_in_.step()) watch_->forget(folders_in_.bytes(0));
    }
    sql::Use use(delete_tree_);
    delete_tree_.bind_blob(1, row.tpath);
    delete_tree_.bind_blob(2, end);
    if (ran(delete_tree_, "cannot remove a folder's rows")) batch_objects_ -= sqlite3_changes(db_.get());
    forget_unreadable(row.tpath, end);
}

// Empties a media folder but keeps its row: delete_below_ starts after the folder's own tree path,
// where delete_tree_ would include it. folders_in_ does include it, so the folder's own watch is
// dropped along with those below.
void Scanner::drop_contents(const FolderRef &root) {
    if (!write()) return;
    std::string end = schema::subtree_end(root.tpath);
    if (watch_) {
        sql::Use folders(folders_in_);
        folders_in_.bind_blob(1, root.tpath);
        folders_in_.bind_blob(2, end);
        while (folders_in_.step()) watch_->forget(folders_in_.bytes(0));
    }
    {
        sql::Use use(delete_below_);
        delete_below_.bind_blob(1, root.tpath);
        delete_below_.bind_blob(2, end);
        if (ran(delete_below_, "cannot remove a folder's rows")) batch_objects_ -= sqlite3_changes(db_.get());
    }
    forget_unreadable(root.tpath, end);
    touch(root);
    changed(FileChange::What::Removed, media::Kind::Folder, root.path);
}

// The range is half open: `to` itself is not deleted. Callers pass the bounds of a subtree, or for
// one file its key and that key with a byte 1 appended.
void Scanner::forget_unreadable(const std::string &from, const std::string &to) {
    if (!write()) return;
    sql::Use use(unreadable_drop_);
    unreadable_drop_.bind_blob(1, from);
    unreadable_drop_.bind_blob(2, to);
    ran(unreadable_drop_, "cannot forget unreadable files");
}

bool Scanner::drop_stale(const std::string &id, const std::string &path) {
    Row row;
    {
        sql::Use use(row_of_id_);
        row_of_id_.bind_text(1, id);
        if (!row_of_id_.step()) return false;
        read_row(row_of_id_, &row);
    }
    // Rows no folder lists, left by a batch of an older version that went
    // on after SQLite had rolled it back.
    log_("replacing the stale row of object id " + id + " for " + path);
    remove(row);
    return writable();
}

// Finds the parent through the folder's own row, so it must be called before remove() deletes that
// row. A folder without a parent touches nothing.
void Scanner::touch_parent_of(const FolderRef &folder) {
    sql::Use use(parent_of_);
    parent_of_.bind(1, folder.oid);
    if (parent_of_.step()) touched_.emplace(parent_of_.int64(0), parent_of_.bytes(1));
}

namespace {

// Ends the scanner's note of the work in hand however the work returns.
template <typename F> struct AtEnd {
    F f;
    ~AtEnd() { f(); }
};
// The result must be kept in a named variable: as a temporary it would run `f` at the end of the
// same statement.
template <typename F> AtEnd<F> at_end(F f) { return AtEnd<F>{f}; }

}  // namespace

void Scanner::reconcile(const FolderRef &folder, bool recursive, std::vector<Work> *todo) {
    const IndexRoot &root = roots_[folder.root];
    begin_work(folder, recursive, {});
    auto done = at_end([this] { end_work(); });
    if (watch_) {
        // Before listing: whatever changes after the listing is reported.
        std::string why;
        if (!watch_->add(folder, &why) && !watch_refused_) {
            log_(why);
            watch_refused_ = true;
        }
    }

    names_.clear();
    DIR *dir = ::opendir(folder.path.c_str());
    if (dir == nullptr) {
        int err = errno;
        if (folder.path == root.real) {
            // An unmounted disk must not empty the index: keep what it held.
            log_("media folder " + folder.path + ": " + std::strerror(err));
            return;
        }
        // A folder may vanish between its parent's listing and this visit, so ENOENT goes
        // unlogged. Any other error is told, and the rows are removed in both cases.
        if (err != ENOENT) log_("skipping folder " + folder.path + ": " + std::strerror(err));
        Row row{folder.oid, media::Kind::Folder, 0, 0, folder.tpath};
        touch_parent_of(folder);
        remove(row);
        changed(FileChange::What::Removed, media::Kind::Folder, folder.path);
        return;
    }
    // The media files a scan finds, counted as each folder is listed; what
    // the listing calls a folder or a symbolic link is none.
    const bool counting = counters_.scanning;
    uint64_t files = 0;
    media::Kind kind;
    while (struct dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;  // hidden files, "." and ".."
        names_.emplace_back(e->d_name);
        if (counting && e->d_type != DT_DIR && e->d_type != DT_LNK && shareable(root, e->d_name, &kind)) ++files;
    }
    ::closedir(dir);
    counters_.found += files;

    rows_.clear();
    {
        sql::Use rows(rows_of_);
        rows_of_.bind(1, folder.oid);
        std::string name;
        while (rows_of_.step()) {
            rows_of_.bytes(2, &name);
            // entry() is given pointers to these values and pending_ holds on to them, so rows_
            // must keep its entries until store_probed() has run.
            read_row(rows_of_, &rows_[name]);
        }
    }
    // While this is set, entry() gathers files in pending_ to be probed together. The
    // store_probed() after the loop takes the last, partly filled group.
    deferring_ = true;
    for (const std::string &name : names_) {
        if (stopping_ || !writable()) {  // before anything is taken for gone
            deferring_ = false;
            // These files were not probed and their rows are as before, so the next visit finds
            // the same differences again.
            pending_.clear();
            return;
        }
        auto it = rows_.find(name);
        entry(folder, root, name, it == rows_.end() ? nullptr : &it->second, recursive, true, todo);
    }
    deferring_ = false;
    store_probed(folder);
    for (const auto &r : rows_) {
        // Not seen means gone from disk, no longer shared, or present but unreadable. This pass
        // must follow store_probed(), which is what marks the rows of the files just read.
        if (r.second.seen) continue;
        remove(r.second);
        changed(FileChange::What::Removed, r.second.kind, join(folder.path, r.first));
        touch(folder);
    }
    match_captions(folder, &names_);
    bool named = false;
    for (const std::string &name : names_) named = named || media::is_cover_name(name);
    // Looked at closer only where a name fits (a link is no cover).
    mark_cover(folder, named && !media::find_folder_cover(folder.path).empty());
}

// Only tracks with art 0 get the mark, so art found in a tag stays, and only rows holding
// kFolderArt lose it. The folder is touched when at least one row changed.
void Scanner::mark_cover(const FolderRef &folder, bool cover) {
    {
        // Read first: an unchanged folder opens no batch.
        sql::Statement &q = cover ? cover_wanted_ : cover_gone_;
        sql::Use use(q);
        q.bind(1, folder.oid);
        q.bind(2, cover ? static_cast<int64_t>(media::Kind::Audio) : static_cast<int64_t>(media::kFolderArt));
        if (!q.step()) return;
    }
    if (!write()) return;
    sql::Statement &s = cover ? cover_on_ : cover_off_;
    s.bind(1, folder.oid);
    if (cover) {
        s.bind(2, static_cast<int64_t>(media::Kind::Audio));
        s.bind(3, media::kFolderArt);
    } else {
        s.bind(2, media::kFolderArt);
    }
    if (ran(s, "cannot mark a folder's album art") && sqlite3_changes(db_.get()) > 0) touch(folder);
}

// Does for the given names what reconcile() does for a whole folder, without comparing the other
// entries. A name that is gone from disk leaves row.seen false, and its row is removed here.
void Scanner::refresh(const FolderRef &folder, const std::vector<std::string> &names, std::vector<Work> *todo) {
    const IndexRoot &root = roots_[folder.root];
    begin_work(folder, false, names);
    auto done = at_end([this] { end_work(); });
    for (const std::string &name : names) {
        if (!writable()) return;
        // The row, if any, under either key the name can have.
        Row row;
        bool found = false;
        // order_key() differs for folders and files, and what the name is on disk now need not be
        // what it was when its row was stored.
        for (bool is_folder : {false, true}) {
            sql::Use use(row_at_);
            std::string tpath = folder.tpath + schema::order_key(is_folder, name);
            row_at_.bind_blob(1, tpath);
            if (row_at_.step()) {
                read_row(row_at_, &row);
                found = true;
                break;
            }
        }
        // Not recursive: a known subfolder is left as it is. deferring_ is false here, so a
        // changed file is probed and stored before entry() returns, and the pointer to this local
        // row is not kept beyond the call.
        entry(folder, root, name, found ? &row : nullptr, false, false, todo);
        if (found && !row.seen) {
            remove(row);
            changed(FileChange::What::Removed, row.kind, join(folder.path, name));
            touch(folder);
        }
    }
    // A cover that came or went, or a track that came: the folder's tracks
    // are marked again.
    bool again = false;
    for (const std::string &name : names) {
        media::Kind kind;
        again = again || media::is_cover_name(name) ||
                (shareable(root, name.c_str(), &kind) && kind == media::Kind::Audio);
    }
    if (again && writable()) mark_cover(folder, !media::find_folder_cover(folder.path).empty());
    // A caption or a video came or went: the folder's ties are made again.
    for (const std::string &name : names) {
        media::Kind kind;
        if (media::caption_format(name) || (media::media_kind(name.c_str(), &kind) && kind == media::Kind::Video)) {
            match_captions(folder, nullptr);
            break;
        }
    }
}

// Ties caption files to videos of the same folder by comparing two sets, the ties the names call
// for and the ties stored. Only differences are written, so an unchanged folder opens no batch.
// `names` is the folder's listing, or null to have it read here.
void Scanner::match_captions(const FolderRef &folder, const std::vector<std::string> *names) {
    if (!writable() || stopping_) return;
    std::vector<std::string> listed;
    if (names == nullptr) {
        DIR *dir = ::opendir(folder.path.c_str());
        if (dir == nullptr) return;
        while (struct dirent *e = ::readdir(dir))
            if (e->d_name[0] != '.' && media::caption_format(e->d_name)) listed.emplace_back(e->d_name);
        ::closedir(dir);
        names = &listed;
    }
    // Regular files only, as for media: no link leads a caption elsewhere.
    std::vector<std::string> files;
    for (const std::string &name : *names) {
        struct stat st;
        if (media::caption_format(name) && ::lstat(join(folder.path, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(name);
    }
    std::set<std::pair<int64_t, std::string>> wanted, stored;
    // With no caption file `wanted` stays empty, and the ties stored for this folder are all
    // dropped below.
    if (!files.empty()) {
        sql::Use use(videos_in_);
        videos_in_.bind(1, folder.oid);
        videos_in_.bind(2, static_cast<int64_t>(media::Kind::Video));
        std::string video;
        while (videos_in_.step()) {
            videos_in_.bytes(1, &video);
            for (const std::string &caption : files)
                if (media::caption_belongs(caption, video)) wanted.emplace(videos_in_.int64(0), caption);
        }
    }
    {
        sql::Use use(captions_in_);
        captions_in_.bind(1, folder.oid);
        while (captions_in_.step()) stored.emplace(captions_in_.int64(0), captions_in_.bytes(1));
    }
    // If (7, "a.srt") is stored and (7, "b.srt") is wanted, the first loop drops the one and the
    // second adds the other. A tie in both sets costs no write.
    bool changed = false;
    for (const auto &tie : stored) {
        if (wanted.count(tie) != 0 || !write()) continue;
        sql::Use use(caption_drop_);
        caption_drop_.bind(1, tie.first);
        caption_drop_.bind_blob(2, tie.second);
        changed |= ran(caption_drop_, "cannot untie a caption");
    }
    for (const auto &tie : wanted) {
        if (stored.count(tie) != 0 || !write()) continue;
        std::string path = join(folder.path, tie.second);
        sql::Use use(caption_put_);
        caption_put_.bind(1, tie.first);
        caption_put_.bind(2, folder.oid);
        caption_put_.bind_blob(3, tie.second);
        caption_put_.bind_blob(4, path);
        changed |= ran(caption_put_, "cannot tie a caption");
    }
    // The videos' elements changed: their folder's update id says so.
    if (changed) touch(folder);
}

// Relies on the column order that rows_of_, row_of_id_ and row_at_ share; change one query and all
// three must follow. The name, column 2, is left to the caller. seen starts false, and a row on
// which it stays false is removed by reconcile() or refresh().
void Scanner::read_row(const sql::Statement &s, Row *row) {
    row->oid = s.int64(0);
    row->kind = static_cast<media::Kind>(s.int64(1));
    row->size = s.int64(3);
    row->mtime_ns = s.int64(4);
    s.bytes(5, &row->tpath);
    row->reprobe = s.int64(6) != 0;
    row->seen = false;
}

// Decides what one name on disk means for its row. Setting row->seen keeps the row; returning
// without it has the caller remove it, which is how gone, unshared, linked and unreadable files
// leave the index. `scan` is true from reconcile() and false from refresh().
void Scanner::entry(const FolderRef &folder, const IndexRoot &root, const std::string &name, Row *row,
                    bool recursive, bool scan, std::vector<Work> *todo) {
    std::string path = join(folder.path, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Gone: a row it had goes, and what was known of its contents.
        if (!scan) {
            std::string tpath = folder.tpath + schema::order_key(false, name);
            forget_unreadable(tpath, tpath + '\x01');
        }
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        store_probed(folder);  // the files before it are written first
        if (row && row->kind == media::Kind::Folder) {
            row->seen = true;
            if (recursive) todo->push_back({child_ref(folder, row->oid, name, path), true, {}});
            return;
        }
        if (row) {  // a file became a folder
            remove(*row);
            // The old row is already removed, so this keeps the caller from removing it again and
            // telling it as gone.
            row->seen = true;
        }
        int64_t oid;
        if (insert(folder, media::Kind::Folder, name, path, st, media::MediaInfo(), &oid)) {
            FolderRef sub = child_ref(folder, oid, name, path);
            touch(sub);  // its update id starts with this batch
            // A new folder is visited even when `recursive` is false, since none of its contents
            // have rows yet.
            todo->push_back({std::move(sub), true, {}});
        }
        return;
    }
    // Symbolic links, devices and sockets are not listed.
    media::Kind kind;
    if (!S_ISREG(st.st_mode) || !shareable(root, name.c_str(), &kind)) return;
    // Fires on every return below, so a skipped file counts as looked at just like a probed one. A
    // file that is only queued counts now, before it is read.
    auto looked_at = at_end([this, scan] {
        if (!scan || !counters_.scanning) return;
        ++counters_.looked_at;
        tell_progress();
    });
    // Equal kind, size and time are taken as equal content, and the file is not opened. A row
    // marked reprobe is read again all the same.
    if (row && row->kind == kind && row->size == static_cast<int64_t>(st.st_size) && row->mtime_ns == mtime_ns(st) &&
        !row->reprobe) {
        row->seen = true;
        if (scan) ++counters_.skipped;
        return;
    }
    std::string tpath = folder.tpath + schema::order_key(false, name);
    {
        // A file whose probe failed is not tried again until its size or time changes. seen stays
        // false here, so a row that the file still has is removed by the caller.
        sql::Use use(unreadable_at_);
        unreadable_at_.bind_blob(1, tpath);
        unreadable_at_.bind(2, static_cast<int64_t>(st.st_size));
        unreadable_at_.bind(3, mtime_ns(st));
        if (unreadable_at_.step()) {  // unchanged since the probes failed
            if (scan) ++counters_.skipped;
            return;
        }
    }
    ++counters_.probed;
    pending_.push_back({{kind, path, {}, {}, false}, name, std::move(tpath), st, row});
    // A folder's files are read together (media::probe_media_files); one
    // changed alone is stored at once.
    if (!deferring_ || pending_.size() >= kProbeTogether) store_probed(folder);
}

// Probes what is queued in one call, then stores the results in queue order. `jobs` points into
// pending_, which must therefore not grow or be cleared before the results are stored.
void Scanner::store_probed(const FolderRef &folder) {
    if (pending_.empty()) return;
    std::vector<media::ProbeJob *> jobs;
    jobs.reserve(pending_.size());
    for (Pending &p : pending_) jobs.push_back(&p.job);
    // The streams as libavformat reads them, audio files' too: TagLib's
    // audio properties say 2 channels for many a mono MP4 and leave the
    // AAC object type out.
    media::probe_media_files(jobs, true);
    for (Pending &p : pending_) stored(folder, &p);
    pending_.clear();
}

// Writes one probe's result: a failure goes to the unreadable table, a row of the same kind is
// updated, and anything else gets a new row. It may commit before it returns, so a caller cannot
// count on one batch for a whole folder.
void Scanner::stored(const FolderRef &folder, Pending *p) {
    const std::string &name = p->name, &path = p->job.path, &tpath = p->tpath;
    const struct stat &st = p->st;
    media::Kind kind = p->job.kind;
    const media::MediaInfo &info = p->job.info;
    Row *row = p->row;
    if (!p->job.ok) {
        log_("skipping " + path + ": " + p->job.why);
        if (!write()) return;
        sql::Use use(unreadable_put_);
        unreadable_put_.bind_blob(1, tpath);
        unreadable_put_.bind(2, static_cast<int64_t>(st.st_size));
        unreadable_put_.bind(3, mtime_ns(st));
        ran(unreadable_put_, "cannot store an unreadable file");
        return;  // a row it had goes
    }
    // The file can be read now, so a failure noted for it earlier no longer holds.
    forget_unreadable(tpath, tpath + '\x01');
    if (row && row->kind == kind) {
        update(row->oid, name, kind, st, info);
        touch(folder);
        changed(FileChange::What::Changed, kind, path);
    } else {
        // The name stood for a folder or for another kind of media: the old row goes, a folder's
        // with its whole subtree, and a new one is made. Listeners are told of one change, not of
        // a removal and an addition.
        if (row) remove(*row);
        int64_t oid;
        if (insert(folder, kind, name, path, st, info, &oid))
            changed(row ? FileChange::What::Changed : FileChange::What::Added, kind, path);
    }
    // The row was updated or replaced above, so the caller must not remove it as gone.
    if (row) row->seen = true;
    // A large folder is committed in parts: it shows up while it is read,
    // and a kill loses one batch at most.
    if (due()) commit();
}

}  // namespace server
