// The index's writer: brings the rows of one folder in line with the disk
// (new, changed and vanished entries), probes what is new or changed, and
// commits in batches, raising the update ids of the folders it changed.
// Runs on the index's worker thread alone, on its own connection.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "folder_watch.h"
#include "media_index.h"
#include "media_probe.h"
#include "sqlite_db.h"
#include "views.h"

namespace server {

// A media folder as the index keeps it.
struct IndexRoot {
    std::string real;   // realpath of the folder
    std::string name;   // its base name: the title of its folder object
    std::string label;  // the first segment of its objects' paths ("" for a lone folder)
    bool audio = true, video = true, image = true;
};

struct IndexCounters {
    std::atomic<uint64_t> objects{0}, probed{0}, skipped{0};
    std::atomic<uint32_t> system_update_id{0};
    // The scan in hand (read by the status page): media files listed and
    // looked at, when it began and how long the last one took.
    std::atomic<bool> scanning{false};
    std::atomic<uint64_t> found{0}, looked_at{0};
    std::atomic<int64_t> scan_began_ms{0}, last_scan_ms{0};
};

class Scanner {
public:
    struct Work {
        FolderRef folder;
        bool recursive;  // also look at the subfolders the index has already
        std::vector<std::string> names;  // only these entries (none: the whole folder)
    };
    using Log = std::function<void(const std::string &)>;
    using OnChange = std::function<void(uint32_t, const std::vector<ContainerUpdate> &)>;

    // `stopping` cuts a folder's listing short (what is left is looked at
    // on the next start).
    Scanner(sql::Db &db, const std::vector<IndexRoot> &roots, FolderWatch *watch, IndexCounters &counters,
            const std::atomic<bool> &stopping, Log log, OnChange on_change)
        : db_(db), roots_(roots), watch_(watch), counters_(counters), stopping_(stopping), log_(std::move(log)),
          on_change_(std::move(on_change)) {}

    // Prepares the statements and finds or makes the rows of the media
    // folders (and of the root above several); a database made for other
    // folders is emptied first.  *roots gets one folder per media folder.
    bool open(std::vector<FolderRef> *roots, std::string *error);

    // Lists the folder and brings its rows in line; subfolders to look at
    // next go onto *todo.
    void reconcile(const FolderRef &folder, bool recursive, std::vector<Work> *todo);
    // The same for some entries of the folder only.
    void refresh(const FolderRef &folder, const std::vector<std::string> &names, std::vector<Work> *todo);
    // False when the folder's row is gone (deleted or renamed meanwhile).
    bool still_indexed(const FolderRef &folder);

    // The objects below a media folder leave the index (it was moved away
    // or unmounted); the folder's own row stays.
    void drop_contents(const FolderRef &root);

    // A scan of every folder begins (`what`: "scan", "rescan") or ends: the
    // files it finds are counted, and told every `every` at least.
    void scan_begins(const char *what, std::chrono::milliseconds every);
    void scan_ends();
    // Told the last few files each committed batch changed.
    void on_files(std::function<void(const std::vector<FileChange> &)> f) { on_files_ = std::move(f); }

    // True once the system refused to watch a folder.
    bool watch_refused() const { return watch_refused_; }
    // True when the open batch should be committed now.
    bool due() const;
    // Commits the open batch, if any, raises the update ids and reports
    // the changed folders (when `report`).  False when the batch could not
    // be written (a full disk, an I/O error): it is rolled back whole, and
    // nothing is written until retry().
    bool commit(bool report = true);
    // True after a failed batch, until retry().
    bool failed() const { return failed_; }
    // True when the open batch can no longer be committed: commit() now.
    bool broken() const { return broken_; }
    // Puts the work of the rolled-back batch back onto *todo (next to be
    // done) and allows writing again.  What it touched stays to be told.
    void retry(std::vector<Work> *todo);

private:
    struct Row {
        int64_t oid = 0;
        media::Kind kind = media::Kind::Folder;
        int64_t size = 0, mtime_ns = 0;
        std::string tpath;
        bool reprobe = false;  // the file is read again though unchanged (a new column to fill)
        bool seen = false;
    };

    // Opens the batch if none is open; false when nothing may be written
    // (the batch is broken, or waits for retry()).
    bool write();
    bool writable() const { return !broken_ && !failed_; }
    // A write failed: the batch cannot be committed.
    void broke(const std::string &what);
    // Runs a write statement to its end; a failure breaks the batch.
    bool ran(sql::Statement &s, const char *what);
    // The work being done, kept with the batch until it commits.
    void begin_work(const FolderRef &folder, bool recursive, const std::vector<std::string> &names);
    void end_work();
    void recount();
    void changed(FileChange::What what, media::Kind kind, const std::string &path);
    void tell_progress();
    static void read_row(const sql::Statement &s, Row *row);
    // One entry against its row (null: none); marks the row seen when it
    // stays.  `scan` counts an unchanged file as skipped.
    void entry(const FolderRef &folder, const IndexRoot &root, const std::string &name, Row *row, bool recursive,
               bool scan, std::vector<Work> *todo);
    // A file to be read, and where its row goes once it is.
    struct Pending {
        media::ProbeJob job;
        std::string name, tpath;
        struct stat st;
        Row *row;
    };
    static constexpr size_t kProbeTogether = 32;
    // Reads the pending files and stores them, in the listing's order.
    void store_probed(const FolderRef &folder);
    void stored(const FolderRef &folder, Pending *p);
    int64_t find_or_insert(const FolderRef *parent, const std::string &name, const std::string &path,
                           const std::string &tpath, const std::string &id);
    bool shareable(const IndexRoot &root, const char *name, media::Kind *kind) const;
    FolderRef child_ref(const FolderRef &folder, int64_t oid, const std::string &name,
                        const std::string &path) const;
    bool insert(const FolderRef &folder, media::Kind kind, const std::string &name, const std::string &path,
                const struct stat &st, const media::MediaInfo &info, int64_t *oid);
    void update(int64_t oid, const std::string &name, media::Kind kind, const struct stat &st,
                const media::MediaInfo &info);
    void remove(const Row &row);
    // A row that holds the object id a new entry needs: it goes.
    bool drop_stale(const std::string &id, const std::string &path);
    void touch(const FolderRef &folder) { touched_.emplace(folder.oid, folder.id); }
    void touch_parent_of(const FolderRef &folder);
    // Forgets the files of [from, to) the probes could not read.
    void forget_unreadable(const std::string &from, const std::string &to);
    // The folder's tracks without a picture of their own get its cover as
    // album art, or lose it when it has none.
    void mark_cover(const FolderRef &folder, bool cover);
    void bind_info(sql::Statement &s, media::Kind kind, const std::string &name, const media::MediaInfo &info);
    // Ties the caption files of a folder (`names`: its listing; null: listed
    // here) to its videos, and unties those gone; the folder is touched when
    // a tie changed.
    void match_captions(const FolderRef &folder, const std::vector<std::string> *names);

    sql::Db &db_;
    const std::vector<IndexRoot> &roots_;
    FolderWatch *watch_;
    IndexCounters &counters_;
    const std::atomic<bool> &stopping_;
    Log log_;
    OnChange on_change_;
    std::function<void(const std::vector<FileChange> &)> on_files_;
    bool watch_refused_ = false;
    std::vector<FileChange> changes_;  // of the open batch, the last few
    const char *scan_what_ = "scan";
    std::chrono::milliseconds progress_every_{5000};
    std::chrono::steady_clock::time_point scan_began_, next_progress_;

    sql::Statement begin_, commit_, rows_of_, insert_, update_, delete_one_, delete_tree_, folders_in_,
        count_children_, set_meta_, path_of_, row_of_id_, delete_below_, parent_of_, oid_of_, row_at_, unreadable_at_, unreadable_put_, unreadable_drop_, count_, meta_,
        captions_in_, caption_put_, caption_drop_, videos_in_, cover_on_, cover_off_,
        cover_wanted_, cover_gone_;
    views::ViewWriter views_;
    bool in_batch_ = false;
    bool broken_ = false, failed_ = false, working_ = false;
    bool retrying_ = false;  // a failed batch is being done again: its failures were told
    // Work done in the open batch (whole or in part), to be done again when
    // the batch is rolled back.
    std::vector<Work> batch_work_;
    size_t batch_rows_ = 0;
    int64_t batch_objects_ = 0;  // rows the open batch added (less those it removed)
    std::chrono::steady_clock::time_point batch_start_;
    std::unordered_map<int64_t, std::string> touched_;  // folder row -> object id

    // Kept between folders, so that listing one allocates little.
    std::vector<std::string> names_;
    std::unordered_map<std::string, Row> rows_;
    std::vector<Pending> pending_;
    bool deferring_ = false;  // a folder's listing: its files are read together
    std::string ext_, nkey_, tkey_, akey_, rkey_, stream_;
};

}  // namespace server
