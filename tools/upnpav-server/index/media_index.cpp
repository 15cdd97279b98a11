#include "media_index.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "captions.h"
#include "folder_watch.h"
#include "huge_pages.h"
#include "index_scanner.h"
#include "index_schema.h"
#include "object_id.h"
#include "search_criteria.h"
#include "sql_criteria.h"
#include "sqlite_db.h"
#include "video_probe.h"

namespace server {

namespace {

using Clock = std::chrono::steady_clock;

// A folder whose entries changed is looked at once it has been quiet this
// long, or this long after its first change at the latest: a file being
// copied in is then seen whole, and within the 2 seconds a change may take.
constexpr auto kQuiet = std::chrono::milliseconds(200);
constexpr auto kAtLatest = std::chrono::milliseconds(1000);

// How often the folders are looked at again when they cannot be watched.
constexpr int kRescanMs = 10 * 60 * 1000;
// A batch that could not be written (a full disk) is tried again after
// this, doubling up to the longest: soon when space comes back, and not a
// busy loop while it does not.
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);
// How often a media folder that went away is looked for.
constexpr int kMissingMs = 1000;
// The counts of what the index holds are read again at most this often.
constexpr auto kCountsEvery = std::chrono::seconds(1);

// Readers: a Browse, a web server lookup and an event may read at once.
constexpr size_t kReaders = 2;
// Quiet this long after a request, the index gives its caches back.
constexpr int64_t kRestMs = 1000;
// The most values a search's statement binds.
constexpr int kSearchValues = 32766;
// Pages of a folder from this many rows on are read in the table's order.
constexpr size_t kLargePage = 256;
// Statements for sort orders kept per reader; others are prepared per call.
constexpr size_t kKeptOrders = 16;
// A search's pages within this many rows of its start are read with an
// OFFSET; past them from its ordered rows, kept for the snapshot.
constexpr size_t kShallowRows = 200;
// The most row ids kept per reader (4 bytes each).
constexpr size_t kOrderedRows = 1 << 18;

int64_t clamp(size_t n) { return n > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n); }

std::string base_name(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return path;
    return path.substr(slash + 1);
}

// The writer's connection.  The index only mirrors the folders: a file
// that is damaged or no database is put aside (PATH.broken) and the index
// starts afresh.
bool open_store(sql::Db &db, const std::string &path, const std::function<void(const std::string &)> &log,
                std::string *error) {
    if (db.open(path, sql::Db::Mode::Write, error) && schema::create(db, error)) return true;
    if (db.code() != SQLITE_NOTADB && db.code() != SQLITE_CORRUPT) return false;
    db.close();
    std::string aside = path + ".broken";
    if (::rename(path.c_str(), aside.c_str()) != 0) return false;
    for (const char *suffix : {"-wal", "-shm"}) ::unlink((path + suffix).c_str());
    log(*error + ": kept as " + aside + ", the index starts afresh");
    error->clear();
    return db.open(path, sql::Db::Mode::Write, error) && schema::create(db, error);
}

// An index that exists where nothing can be written (a read-only state
// folder): served as it is.
bool frozen_store(const std::string &path) {
    if (::access(path.c_str(), F_OK) != 0) return false;
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::access(path.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0;
}

// The distinct records of the probed audio and video rows, with the
// extension, the kind and the size a video keeps in width and height.
constexpr char kStreamQuery[] =
    "SELECT DISTINCT ext, kind, stream, width, height FROM objects WHERE kind IN (1, 2) AND stream IS NOT NULL";

// One read connection with its statements; used under its own mutex.
struct Reader {
    std::mutex lock;
    sql::Db db;
    sql::Statement begin, end, by_id, by_oid, by_path, folder, touch, update, extensions, captions, caption_at,
        streams;
    std::map<std::string, std::unique_ptr<sql::Statement>> children, children_oids;
    sql::Statement rows_between, captions_between;
    // Search statements by their text (the criteria's shape and the sort),
    // and the totals of the searches asked lately, by scope, criteria and
    // the snapshot they were counted in: a client paging through a search
    // has each page counted once.
    std::map<std::string, std::unique_ptr<sql::Statement>> criteria;
    struct Total {
        int64_t version;
        size_t count;
    };
    std::map<std::string, Total> totals;
    // The ordered row ids of whole answers, by scope, criteria and order,
    // with the snapshot they were read in; kOrderedRows at most in all.
    struct Ordered {
        int64_t version;
        std::vector<uint32_t> oids;
    };
    std::map<std::string, Ordered> ordered;
    size_t ordered_rows = 0;

    void keep_total(const std::string &key, int64_t version, size_t count) {
        if (version < 0) return;
        if (totals.size() >= kKeptOrders) totals.clear();
        totals[key] = {version, count};
    }
    // Those of older snapshots go first; then all, when the rows would not fit.
    Ordered *keep_ordered(const std::string &key, int64_t version, std::vector<uint32_t> oids) {
        for (auto it = ordered.begin(); it != ordered.end();) {
            if (it->second.version == version && it->first != key) {
                ++it;
                continue;
            }
            ordered_rows -= it->second.oids.size();
            it = ordered.erase(it);
        }
        if (ordered_rows + oids.size() > kOrderedRows || ordered.size() >= kKeptOrders) {
            ordered.clear();
            ordered_rows = 0;
        }
        ordered_rows += oids.size();
        Ordered &o = ordered[key];
        o.version = version;
        o.oids = std::move(oids);
        return &o;
    }

    bool open(const std::string &path, bool frozen, std::string *error) {
        children.clear();
        children_oids.clear();
        criteria.clear();
        totals.clear();
        ordered.clear();
        ordered_rows = 0;
        if (!db.open(path, frozen ? sql::Db::Mode::Frozen : sql::Db::Mode::Read, error)) return false;
        if (!add_sql_criteria_functions(db.get())) {
            *error = "cannot add the search functions: " + db.message();
            return false;
        }
        // The same bound on a search's values whatever SQLite was built
        // with: past it, the criteria are judged row by row.
        sqlite3_limit(db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, kSearchValues);
        const std::string cols = schema::kObjectColumns;
        const std::string with_parent = "SELECT " + cols + ", p.id FROM objects o LEFT JOIN objects p ON p.oid=o.parent";
        return begin.prepare(db, "BEGIN", error) && end.prepare(db, "COMMIT", error) &&
               by_id.prepare(db, (with_parent + " WHERE o.id=?1").c_str(), error) &&
               by_oid.prepare(db, (with_parent + " WHERE o.oid=?1").c_str(), error) &&
               rows_between.prepare(db, ("SELECT " + cols + " FROM objects o WHERE o.oid BETWEEN ?1 AND ?2").c_str(),
                                    error) &&
               by_path.prepare(db, (with_parent + " WHERE o.path=?1 AND o.kind<>0 LIMIT 1").c_str(), error) &&
               touch.prepare(db, "SELECT 1 FROM meta LIMIT 1", error) &&
               folder.prepare(db, "SELECT oid, kind, child_count, tpath FROM objects WHERE id=?1", error) &&
               update.prepare(db, "SELECT kind, update_id FROM objects WHERE id=?1", error) &&
               extensions.prepare(db, "SELECT DISTINCT ext FROM objects WHERE ext IS NOT NULL", error) &&
               streams.prepare(db, kStreamQuery, error) &&
               prepare_captions() && prepare_kept_counts();
    }

    // An index of an older layout served read-only keeps no counts: its
    // searches are counted then.
    sql::Statement kind_counts, group_count;
    bool has_kind_counts = false, has_group_count = false, has_kind_index = false;
    bool prepare_kept_counts() {
        std::string ignored;
        has_kind_counts = kind_counts.prepare(db, "SELECT kind, n FROM kind_counts", &ignored);
        has_group_count = group_count.prepare(db, "SELECT child_count FROM vgroups WHERE id=?1", &ignored);
        sql::Statement index;
        has_kind_index =
            index.prepare(db, "SELECT 1 FROM sqlite_master WHERE type='index' AND name='objects_kind'", &ignored) &&
            index.step();
        return true;
    }

    // The total of a search whose criteria hold for the rows of `kinds`
    // alone, where the index keeps it: the whole library (every row but
    // the root), or a fixed view container, whose files are those of its
    // kind's "all" container.
    bool kept_total(const std::string &folder, const std::string &group, uint32_t kinds, size_t *out) {
        if (group.empty()) {
            if (folder != "0" || !has_kind_counts) return false;
            sql::Use use(kind_counts);
            int64_t n = (kinds & 1u) ? -1 : 0;
            while (kind_counts.step()) {
                int64_t kind = kind_counts.int64(0);
                if (kind >= 0 && kind < 32 && (kinds >> kind & 1u)) n += kind_counts.int64(1);
            }
            if (kind_counts.rc() != SQLITE_DONE || n < 0) return false;
            *out = static_cast<size_t>(n);
            return true;
        }
        static const struct {
            const char *all;
            media::Kind kind;
            const char *within[4];
        } kViews[] = {
            {"m/t", media::Kind::Audio, {"m", "m/a", "m/b", "m/g"}},
            {"v/t", media::Kind::Video, {"v", nullptr, nullptr, nullptr}},
            {"p/t", media::Kind::Image, {"p", "p/d", nullptr, nullptr}},
        };
        for (const auto &v : kViews) {
            bool mine = group == v.all;
            for (const char *id : v.within) mine = mine || (id != nullptr && group == id);
            if (!mine) continue;
            if (!(kinds >> static_cast<int>(v.kind) & 1u)) {
                *out = 0;
                return true;
            }
            if (!has_group_count) return false;
            sql::Use use(group_count);
            group_count.bind_literal(1, v.all);
            if (!group_count.step()) return false;
            *out = static_cast<size_t>(std::max<int64_t>(group_count.int64(0), 0));
            return true;
        }
        return false;
    }

    // An index of an older version served read-only has no caption table:
    // its videos have no captions then.
    bool has_captions = false;
    bool prepare_captions() {
        std::string ignored;
        has_captions = captions.prepare(db, "SELECT path FROM captions WHERE video=?1", &ignored) &&
                       caption_at.prepare(db, "SELECT 1 FROM captions WHERE path=?1 LIMIT 1", &ignored) &&
                       captions_between.prepare(db, "SELECT video, path FROM captions WHERE video BETWEEN ?1 AND ?2",
                                                &ignored);
        return true;
    }

    // A video's caption files, in the order they are offered.
    void add_captions(int64_t oid, media::MediaObject *o) {
        o->captions.clear();
        if (o->kind != media::Kind::Video || !has_captions) return;
        sql::Use use(captions);
        captions.bind(1, oid);
        while (captions.step()) o->captions.push_back(captions.bytes(0));
        media::sort_captions(&o->captions);
    }

    // The statement of a query in a sort order, kept by the order's short
    // signature for the orders clients use; `sql` makes it on a miss.
    sql::Statement *sorted(std::map<std::string, std::unique_ptr<sql::Statement>> &kept,
                           const std::vector<media::SortKey> &sort, const std::function<std::string()> &sql,
                           std::unique_ptr<sql::Statement> *once) {
        std::string signature;
        for (const media::SortKey &k : sort) {
            signature += static_cast<char>('a' + k.field);
            signature += k.descending ? '-' : '+';
        }
        auto it = kept.find(signature);
        if (it != kept.end()) return it->second.get();
        auto s = std::make_unique<sql::Statement>();
        std::string error;
        if (!s->prepare(db, sql().c_str(), &error)) return nullptr;
        if (kept.size() >= kKeptOrders) {
            *once = std::move(s);
            return once->get();
        }
        return kept.emplace(signature, std::move(s)).first->second.get();
    }

    // A search statement, kept for the texts clients send again.
    sql::Statement *statement(const std::string &sql, std::unique_ptr<sql::Statement> *once) {
        auto it = criteria.find(sql);
        if (it != criteria.end()) return it->second.get();
        auto s = std::make_unique<sql::Statement>();
        std::string error;
        if (!s->prepare(db, sql.c_str(), &error)) return nullptr;
        if (criteria.size() >= kKeptOrders) {
            *once = std::move(s);
            return once->get();
        }
        return criteria.emplace(sql, std::move(s)).first->second.get();
    }

    // Identifies the snapshot of the open read transaction.
    int64_t version() {
        int v = 0;
        if (sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_DATA_VERSION, &v) != SQLITE_OK) return -1;
        return v;
    }
};

// A read transaction: the page and its total from one snapshot.  A read
// transaction left open would hold an old state, and the WAL, for good.
class Snapshot {
public:
    explicit Snapshot(Reader &r) : r_(r) {
        ok_ = r_.begin.run();
        if (!ok_ && !sqlite3_get_autocommit(r_.db.get()) && r_.db.exec("ROLLBACK")) ok_ = r_.begin.run();
    }
    ~Snapshot() {
        if (ok_ && !r_.end.run() && !sqlite3_get_autocommit(r_.db.get())) r_.db.exec("ROLLBACK");
    }
    bool ok() const { return ok_; }

private:
    Reader &r_;
    bool ok_;
};

class MediaIndexRegistry {
public:
    static std::mutex &lock() {
        static std::mutex m;
        return m;
    }
    static std::set<MediaIndex *> &open() {
        static std::set<MediaIndex *> s;
        return s;
    }
};

}  // namespace

struct MediaIndex::Impl {
    Options options;
    std::vector<IndexRoot> roots;
    std::vector<FolderRef> root_refs;
    IndexCounters counters;
    sql::Db writer;
    std::unique_ptr<FolderWatch> watch;
    std::unique_ptr<Scanner> scanner;
    Reader readers[kReaders];
    std::atomic<unsigned> next_reader{0};

    bool frozen = false;  // served as it is: no writer, no scanner
    // The index could not be written at open (a full disk): served as it
    // is until the worker can open the writer.
    std::atomic<bool> waiting_for_writer{false};
    std::thread worker;
    std::atomic<bool> stopping{false}, done{false}, rescan_asked{false};
    int wake = -1;

    mutable std::mutex ext_lock;
    uint32_t ext_at = UINT32_MAX;
    std::vector<std::string> ext_cache;

    // The counts' own connection, opened when first asked.
    std::mutex counts_lock;
    std::unique_ptr<sql::Db> counts_db;
    std::unique_ptr<sql::Statement> counts_query;
    bool counts_frozen = false;
    uint32_t counts_at = UINT32_MAX;
    Clock::time_point counts_when;
    Counts counts_cache;

    ~Impl() {
        if (wake >= 0) ::close(wake);
    }

    void log(const std::string &line) const {
        if (options.log) options.log(line);
    }

    // When the readers were last used, for giving their caches back once
    // the clients are quiet (kRestMs); 0 once given back.
    std::atomic<int64_t> last_read_ms{0};

    static int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }

    // An idle reader, held in *hold; when all are busy, one in turn.
    Reader &reader(std::unique_lock<std::mutex> *hold) {
        last_read_ms.store(now_ms(), std::memory_order_relaxed);
        for (Reader &r : readers) {
            std::unique_lock<std::mutex> l(r.lock, std::try_to_lock);
            if (l.owns_lock()) {
                *hold = std::move(l);
                return r;
            }
        }
        Reader &r = readers[next_reader++ % kReaders];
        *hold = std::unique_lock<std::mutex>(r.lock);
        return r;
    }

    void give_back_memory() {
        last_read_ms.store(0, std::memory_order_relaxed);
        for (Reader &r : readers) {
            std::lock_guard<std::mutex> l(r.lock);
            // A search's kept rows are remade by its next deep page.
            r.ordered.clear();
            r.ordered_rows = 0;
            if (r.db.get() != nullptr) sqlite3_db_release_memory(r.db.get());
        }
        {
            std::lock_guard<std::mutex> l(counts_lock);
            if (counts_db && counts_db->get() != nullptr) sqlite3_db_release_memory(counts_db->get());
        }
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }

    void wake_up() {
        uint64_t one = 1;
        if (::write(wake, &one, sizeof one) < 0) {
            // The counter cannot overflow here; the flags are set in any case.
        }
    }

    // The readers on the file as it is, and the counters from it.
    bool open_frozen(std::string *error) {
        for (Reader &r : readers) {
            std::lock_guard<std::mutex> hold(r.lock);
            if (!r.open(options.db_path, true, error)) return false;
        }
        Reader &r = readers[0];
        std::lock_guard<std::mutex> hold(r.lock);
        sql::Statement meta, count;
        if (!meta.prepare(r.db, "SELECT value FROM meta WHERE key='system_update_id'", error) ||
            !count.prepare(r.db, "SELECT count(*) FROM objects", error))
            return false;
        if (meta.step()) counters.system_update_id = static_cast<uint32_t>(meta.int64(0));
        if (count.step()) counters.objects = static_cast<uint64_t>(count.int64(0));
        return true;
    }

    // With the writer open: the watch and the scanner.
    bool open_scanner(std::string *error) {
        if (options.watch && !watch) {
            watch = std::make_unique<FolderWatch>();
            std::string why;
            if (!watch->open(&why)) {
                // Out of inotify instances: serve what the scans find.
                log(why + ": changes show after a restart only");
                watch.reset();
            }
        }
        Impl *p = this;
        scanner = std::make_unique<Scanner>(
            writer, roots, watch.get(), counters, stopping, [p](const std::string &line) { p->log(line); },
            [p](uint32_t sys, const std::vector<ContainerUpdate> &changed) {
                if (p->options.on_change) p->options.on_change(sys, changed);
            });
        if (options.on_files) scanner->on_files(options.on_files);
        root_refs.clear();
        return scanner->open(&root_refs, error);
    }

    // Until the writer opens (or stop()); false when stopped first.
    bool open_writer_later();

    void run();
};

bool MediaIndex::Impl::open_writer_later() {
    auto delay = std::chrono::milliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry));
    unsigned tries = 0;
    while (!stopping) {
        struct pollfd fd = {wake, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(delay.count())) > 0) {
            uint64_t pending;
            if (::read(wake, &pending, sizeof pending) < 0) {
                // Nothing pending after all.
            }
        }
        if (stopping) break;
        ++tries;
        delay = std::min(delay * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRetry));
        std::string why;
        if (!open_store(writer, options.db_path, [this](const std::string &l) { log(l); }, &why)) {
            writer.close();
            continue;
        }
        // The readers leave the file read as immutable before anything is
        // written to it.
        bool readers_ok = true;
        for (Reader &r : readers) {
            std::lock_guard<std::mutex> hold(r.lock);
            if (!r.open(options.db_path, false, &why)) {
                readers_ok = false;
                std::string again;
                r.open(options.db_path, true, &again);
            }
        }
        if (readers_ok && open_scanner(&why)) {
            log("the index can be written again, after " + std::to_string(tries) +
                " tries: the media folders are scanned");
            waiting_for_writer = false;
            return true;
        }
        scanner.reset();
        writer.close();
        if (!readers_ok) {
            // Back to the file as it is, all of them alike.
            std::string again;
            open_frozen(&again);
        }
    }
    return false;
}

MediaIndex::MediaIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    std::lock_guard<std::mutex> hold(MediaIndexRegistry::lock());
    MediaIndexRegistry::open().insert(this);
}

MediaIndex::~MediaIndex() {
    {
        std::lock_guard<std::mutex> hold(MediaIndexRegistry::lock());
        MediaIndexRegistry::open().erase(this);
    }
    stop();
}

void MediaIndex::rescan_all() {
    std::lock_guard<std::mutex> hold(MediaIndexRegistry::lock());
    for (MediaIndex *index : MediaIndexRegistry::open()) index->rescan();
}

void MediaIndex::rescan() {
    if (impl_->frozen) {
        impl_->log("the index is read-only: the media folders are not looked at again");
        return;
    }
    impl_->rescan_asked = true;
    impl_->wake_up();
}

bool MediaIndex::read_only() const { return impl_->frozen || impl_->waiting_for_writer; }

std::unique_ptr<MediaIndex> MediaIndex::open(const Options &options, std::string *error) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    if (options.folders.empty()) {
        *error = "no media folder";
        return nullptr;
    }
    std::vector<std::string> reals;
    for (const MediaFolder &f : options.folders) {
        char real[PATH_MAX];
        if (::realpath(f.path.c_str(), real) == nullptr) {
            *error = "media folder " + f.path + ": " + std::strerror(errno);
            return nullptr;
        }
        IndexRoot r;
        r.real = real;
        r.name = r.real == "/" ? r.real : base_name(r.real);
        r.audio = f.audio;
        r.video = f.video;
        r.image = f.image;
        impl->roots.push_back(r);
        reals.push_back(r.real);
    }
    if (impl->roots.size() > 1) {
        std::vector<std::string> labels = media::storage_labels(reals);
        for (size_t i = 0; i < labels.size() && i < impl->roots.size(); ++i) impl->roots[i].label = labels[i];
    }

    if (frozen_store(options.db_path)) {
        impl->frozen = true;
        if (!impl->open_frozen(error)) return nullptr;
        impl->done = true;
        impl->log("the state folder cannot be written: serving the index " + options.db_path +
                  " as it is, read-only, without scanning or watching the media folders");
        return std::unique_ptr<MediaIndex>(new MediaIndex(std::move(impl)));
    }
    if (!open_store(impl->writer, options.db_path, [&](const std::string &l) { impl->log(l); }, error)) {
        // A full disk may keep even the WAL's shared memory from being
        // made: the index there is served as it is until it can be written.
        int code = impl->writer.code();
        if ((code != SQLITE_FULL && code != SQLITE_IOERR) || ::access(options.db_path.c_str(), F_OK) != 0)
            return nullptr;
        std::string why = *error;
        impl->writer.close();
        if (!impl->open_frozen(error)) {
            *error = why;
            return nullptr;
        }
        error->clear();
        impl->waiting_for_writer = true;
        impl->log("the index cannot be written now (" + why + "): serving " + options.db_path +
                  " as it is until it can, trying again after 1 s, then less and less often");
    } else {
        if (!impl->open_scanner(error)) return nullptr;
        for (Reader &r : impl->readers)
            if (!r.open(options.db_path, false, error)) return nullptr;
    }
    impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<MediaIndex>(new MediaIndex(std::move(impl)));
}

void MediaIndex::start() {
    Impl &m = *impl_;
    if (m.frozen || m.worker.joinable()) return;
    uint64_t pending;
    if (::read(m.wake, &pending, sizeof pending) < 0) {
        // Nothing pending: no stop() came before.
    }
    m.stopping = false;
    m.worker = std::thread([&m] { m.run(); });
}

void MediaIndex::stop() {
    Impl &m = *impl_;
    if (!m.worker.joinable()) return;
    m.stopping = true;
    m.wake_up();
    m.worker.join();
}

bool MediaIndex::scan_done() const { return impl_->done; }

void MediaIndex::Impl::run() {
    if (waiting_for_writer && !open_writer_later()) return;
    auto started = Clock::now();
    uint64_t probed0 = counters.probed, skipped0 = counters.skipped;
    std::vector<Scanner::Work> todo;
    // Media folders that went away (moved, deleted, unmounted), and what
    // each one was when last seen: another folder mounted there is scanned.
    std::vector<bool> missing(root_refs.size(), false);
    std::vector<std::pair<dev_t, ino_t>> seen(root_refs.size());
    for (size_t i = 0; i < root_refs.size(); ++i) {
        struct stat st;
        if (::stat(root_refs[i].path.c_str(), &st) == 0) seen[i] = {st.st_dev, st.st_ino};
    }
    auto scan_all = [&] {
        for (size_t i = root_refs.size(); i-- > 0;)
            if (!missing[i]) todo.push_back({root_refs[i], true, {}});
    };
    scan_all();
    scanner->scan_begins("scan", options.progress_every);
    bool check_roots = false;
    auto look_at_roots = [&] {
        for (size_t i = 0; i < root_refs.size(); ++i) {
            const FolderRef &root = root_refs[i];
            struct stat st;
            bool there = ::stat(root.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            if (!there) {
                if (missing[i]) continue;
                log("media folder " + root.path + " is gone: its objects leave the index");
                scanner->drop_contents(root);
                // Gone once stored: a failed batch brings it here again.
                if (scanner->commit()) missing[i] = true;
                else check_roots = true;
                continue;
            }
            std::pair<dev_t, ino_t> now{st.st_dev, st.st_ino};
            if (!missing[i] && now == seen[i]) continue;
            log("media folder " + root.path + (missing[i] ? " is back" : " is another folder now") +
                ": it is looked at again");
            missing[i] = false;
            seen[i] = now;
            todo.push_back({root, true, {}});
        }
    };
    // Mounts and unmounts show as a priority event of the mount table.
    int mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);

    // Folders with changed entries, by path, until they are quiet.
    struct Dirty {
        FolderRef folder;
        std::set<std::string> names;
        Clock::time_point first, last;
    };
    std::unordered_map<std::string, Dirty> dirty;
    auto note = [&](const FolderRef &f, const char *name) {
        auto now = Clock::now();
        auto it = dirty.find(f.path);
        if (it == dirty.end()) it = dirty.emplace(f.path, Dirty{f, {}, now, now}).first;
        if (it->second.folder.oid != f.oid) it->second.folder = f;  // made anew at the same path
        it->second.names.insert(name);
        it->second.last = now;
    };
    bool scanning = true;
    const char *what = "scan";
    Clock::time_point next_rescan{};

    // Writing that failed is tried again at retry_at; until then changes
    // are only noted.
    Clock::duration backoff = kFirstRetry;
    Clock::time_point retry_at;
    unsigned failures = 0;
    auto failed = [&] {
        if (failures++ == 0)
            log("the index cannot be written now: the last state stays served, and writing is tried again "
                "after 1 s, then less and less often (every " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kLongestRetry).count()) +
                " s at most)");
        retry_at = Clock::now() + backoff;
        backoff = std::min<Clock::duration>(backoff * 2, kLongestRetry);
    };
    auto written = [&] {
        if (failures == 0) return;
        log("the index is written again, after " + std::to_string(failures) + " failed tries");
        failures = 0;
        backoff = kFirstRetry;
    };

    while (!stopping) {
        if (watch && !watch->read(note, [&](const FolderRef &) { check_roots = true; })) {
            log("too many changes at once: every folder is looked at again");
            scan_all();
        }
        if (rescan_asked.exchange(false)) {
            scan_all();
            check_roots = true;
            if (!scanning) {
                scanning = true;
                what = "rescan";
                started = Clock::now();
                probed0 = counters.probed;
                skipped0 = counters.skipped;
                scanner->scan_begins(what, options.progress_every);
            }
        }
        auto now = Clock::now();
        bool waiting = scanner->failed() && now < retry_at;
        if (scanner->failed() && !waiting) scanner->retry(&todo);
        if (!waiting) {
            if (check_roots) {
                check_roots = false;
                look_at_roots();
            }
            for (auto it = dirty.begin(); it != dirty.end();) {
                if (now - it->second.last >= kQuiet || now - it->second.first >= kAtLatest) {
                    Dirty &d = it->second;
                    todo.push_back(
                        {std::move(d.folder), false, std::vector<std::string>(d.names.begin(), d.names.end())});
                    it = dirty.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (!waiting && !todo.empty()) {
            Scanner::Work work = std::move(todo.back());
            todo.pop_back();
            if (!scanner->still_indexed(work.folder)) continue;
            if (work.names.empty()) scanner->reconcile(work.folder, work.recursive, &todo);
            else scanner->refresh(work.folder, work.names, &todo);
            if ((scanner->due() || scanner->broken()) && scanner->commit()) written();
            if (scanner->failed()) failed();
            continue;
        }
        if (!waiting) {
            if (scanner->commit()) written();
            if (scanner->failed()) {
                failed();
                continue;
            }
        }
        if (scanning && !waiting) {
            scanning = false;
            scanner->scan_ends();
            done = true;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
            log(std::string(what) + " done in " + std::to_string(ms) + " ms: " + std::to_string(counters.objects) +
                " objects, " + std::to_string(counters.probed - probed0) + " files read, " +
                std::to_string(counters.skipped - skipped0) + " unchanged");
            // What the scan read stays in the file; its cache and the heap
            // it grew go back to the system for the idle server, once what
            // the scan leaves behind is freed too (at rest, below).
            sqlite3_db_release_memory(writer.get());
            last_read_ms.store(now_ms(), std::memory_order_relaxed);
        }
        // Idle, with nothing waiting to settle: the video probe's libraries go
        // until the next video comes.
        if (dirty.empty()) media::release_video_probe();
        // Asked to watch but refused (no instance, or too few watches):
        // then the folders are looked at again now and then.
        bool rescans = options.watch && (!watch || scanner->watch_refused());
        bool any_missing = std::find(missing.begin(), missing.end(), true) != missing.end();
        struct pollfd fds[3] = {
            {wake, POLLIN, 0}, {watch ? watch->fd() : -1, POLLIN, 0}, {watch ? mounts : -1, POLLPRI, 0}};
        int timeout = -1;
        auto at_most = [&timeout](long ms) {
            int t = static_cast<int>(std::max(0L, std::min(ms, static_cast<long>(INT_MAX))));
            if (timeout < 0 || t < timeout) timeout = t;
        };
        if (!dirty.empty()) at_most(50);
        if (waiting)
            at_most(std::chrono::duration_cast<std::chrono::milliseconds>(retry_at - Clock::now()).count() + 1);
        if (any_missing && watch) at_most(kMissingMs);
        if (!rescans) next_rescan = {};
        else if (next_rescan == Clock::time_point{}) next_rescan = Clock::now() + std::chrono::milliseconds(kRescanMs);
        if (rescans)
            at_most(std::chrono::duration_cast<std::chrono::milliseconds>(next_rescan - Clock::now()).count() + 1);
        // A burst of requests leaves the readers' page caches full and the
        // heap grown by the answers: at rest they go back to the system.
        if (int64_t last = last_read_ms.load(std::memory_order_relaxed)) {
            int64_t quiet = now_ms() - last;
            if (quiet >= kRestMs) give_back_memory();
            else at_most(kRestMs - quiet);
        }
        int ready = ::poll(fds, 3, timeout);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            uint64_t pending;
            if (::read(wake, &pending, sizeof pending) < 0) {
                // Nothing pending after all.
            }
        }
        if (ready > 0 && (fds[2].revents & (POLLPRI | POLLERR))) check_roots = true;
        if (any_missing) check_roots = true;
        if (rescans && Clock::now() >= next_rescan) {
            next_rescan = {};
            scan_all();
        }
    }
    if (!scanner->failed()) scanner->commit();
    if (mounts >= 0) ::close(mounts);
}

bool MediaIndex::find(const std::string &id, media::MediaObject *out) const {
    std::unique_lock<std::mutex> hold;
    Reader &r = impl_->reader(&hold);
    sql::Use use(r.by_id);
    r.by_id.bind_text(1, id);
    if (!r.by_id.step()) return false;
    schema::read_object(r.by_id, 0, out);
    if (r.by_id.is_null(schema::kObjectColumnCount)) out->parent_id = "-1";
    else r.by_id.bytes(schema::kObjectColumnCount, &out->parent_id);
    r.add_captions(r.by_id.int64(0), out);
    return true;
}

bool MediaIndex::find_file(const std::string &real_path, media::MediaObject *out) const {
    std::unique_lock<std::mutex> hold;
    Reader &r = impl_->reader(&hold);
    sql::Use use(r.by_path);
    r.by_path.bind_blob(1, real_path);
    if (!r.by_path.step()) return false;
    schema::read_object(r.by_path, 0, out);
    r.by_path.bytes(schema::kObjectColumnCount, &out->parent_id);
    r.add_captions(r.by_path.int64(0), out);
    return true;
}

bool MediaIndex::is_caption(const std::string &real_path) const {
    std::unique_lock<std::mutex> hold;
    Reader &r = impl_->reader(&hold);
    if (!r.has_captions) return false;
    sql::Use use(r.caption_at);
    r.caption_at.bind_blob(1, real_path);
    return r.caption_at.step();
}

namespace {

// A large page of a folder: its row ids in the order asked, from the index
// alone, then its rows in the table's order.  Read in the index's order, each
// row is a seek to another page of the table, and a large folder's pages do
// not all fit the page cache: most seeks read a page again.  False (and
// nothing in *page) where the ids are too sparse for one pass over them.
bool large_page(Reader &r, int64_t folder_oid, const std::string &id, const std::vector<media::SortKey> &sort,
                size_t offset, size_t limit, std::vector<media::MediaObject> *page) {
    std::unique_ptr<sql::Statement> once;
    sql::Statement *ids = r.sorted(
        r.children_oids, sort,
        [&] {
            return "SELECT o.oid FROM objects o WHERE o.parent=?1" + schema::order_by(sort, false) +
                   " LIMIT ?2 OFFSET ?3";
        },
        &once);
    if (ids == nullptr) return false;
    std::vector<int64_t> oids;
    {
        sql::Use use(*ids);
        ids->bind(1, folder_oid);
        ids->bind(2, clamp(limit));
        ids->bind(3, clamp(offset));
        while (ids->step()) oids.push_back(ids->int64(0));
        if (ids->rc() != SQLITE_DONE || oids.empty()) return false;
    }
    auto range = std::minmax_element(oids.begin(), oids.end());
    int64_t low = *range.first, span = *range.second - low + 1;
    if (span > 2 * static_cast<int64_t>(oids.size())) return false;
    std::vector<int32_t> at(static_cast<size_t>(span), -1);
    for (size_t i = 0; i < oids.size(); ++i) at[static_cast<size_t>(oids[i] - low)] = static_cast<int32_t>(i);
    page->reserve(oids.size());
    media::prefer_huge_pages(page->data(), page->capacity() * sizeof(media::MediaObject));
    page->resize(oids.size());
    size_t found = 0;
    sql::Use use(r.rows_between);
    r.rows_between.bind(1, low);
    r.rows_between.bind(2, *range.second);
    while (r.rows_between.step()) {
        int32_t i = at[static_cast<size_t>(r.rows_between.int64(0) - low)];
        if (i < 0) continue;
        media::MediaObject &o = (*page)[static_cast<size_t>(i)];
        schema::read_object(r.rows_between, 0, &o);
        o.parent_id = id;
        ++found;
    }
    if (r.rows_between.rc() != SQLITE_DONE || found != oids.size()) {
        page->clear();
        return false;
    }
    // The videos' captions in one pass too, not one lookup a video.
    if (!r.has_captions) return true;
    sql::Use captions(r.captions_between);
    r.captions_between.bind(1, low);
    r.captions_between.bind(2, *range.second);
    std::vector<media::MediaObject *> with;
    while (r.captions_between.step()) {
        int32_t i = at[static_cast<size_t>(r.captions_between.int64(0) - low)];
        if (i < 0) continue;
        media::MediaObject &o = (*page)[static_cast<size_t>(i)];
        if (o.kind != media::Kind::Video) continue;
        if (o.captions.empty()) with.push_back(&o);
        o.captions.push_back(r.captions_between.bytes(1));
    }
    if (r.captions_between.rc() != SQLITE_DONE) {
        page->clear();
        return false;
    }
    for (media::MediaObject *o : with) media::sort_captions(&o->captions);
    return true;
}

}  // namespace

std::vector<media::MediaObject> MediaIndex::children(const std::string &id, const std::vector<media::SortKey> &sort,
                                                     size_t offset, size_t limit, size_t *total) const {
    std::vector<media::MediaObject> page;
    *total = 0;
    std::unique_lock<std::mutex> hold;
    Reader &r = impl_->reader(&hold);
    Snapshot snapshot(r);
    if (!snapshot.ok()) {
        impl_->log("cannot read the index: " + r.db.message());
        return page;
    }
    int64_t oid;
    {
        sql::Use use(r.folder);
        r.folder.bind_text(1, id);
        if (!r.folder.step() || r.folder.int64(1) != static_cast<int64_t>(media::Kind::Folder)) return page;
        oid = r.folder.int64(0);
        *total = static_cast<size_t>(r.folder.int64(2));
    }
    if (offset >= *total || limit == 0) return page;
    if (std::min(limit, *total - offset) >= kLargePage && large_page(r, oid, id, sort, offset, limit, &page))
        return page;
    std::unique_ptr<sql::Statement> once;
    sql::Statement *s = r.sorted(
        r.children, sort,
        [&] {
            return std::string("SELECT ") + schema::kObjectColumns + " FROM objects o WHERE o.parent=?1" +
                   schema::order_by(sort, false) + " LIMIT ?2 OFFSET ?3";
        },
        &once);
    if (s == nullptr) return page;
    sql::Use use(*s);
    s->bind(1, oid);
    s->bind(2, clamp(limit));
    s->bind(3, clamp(offset));
    page.reserve(std::min(limit, *total - offset));
    while (s->step()) {
        page.emplace_back();
        schema::read_object(*s, 0, &page.back());
        page.back().parent_id = id;
        r.add_captions(s->int64(0), &page.back());
    }
    if (s->rc() != SQLITE_DONE) {
        // Half a page with the whole total would be taken for the truth.
        impl_->log("cannot read the index: " + r.db.message());
        page.clear();
        *total = 0;
    }
    return page;
}

namespace {

// A search's scope as a condition on "objects o", with ?1 and ?2 bound by
// bind_scope().
struct ScopeSql {
    std::string where;
    std::string low, high;
    bool texts = false;  // view ids, not tree paths
    int64_t root = -1;   // the whole library: every row but this one
};

void bind_scope(sql::Statement &s, const ScopeSql &scope) {
    if (scope.root >= 0) {
        s.bind(1, scope.root);
        return;
    }
    if (!scope.texts) {
        s.bind_blob(1, scope.low);
        s.bind_blob(2, scope.high);
        return;
    }
    // View ids are texts, which a blob never equals.
    s.bind_text(1, scope.low);
    s.bind_text(2, scope.high);
}

std::string object_key(const SqlCriteria &c) {
    std::string key = c.where;
    for (const SqlCriteria::Value &v : c.values) {
        key += '\0';
        key += v.number ? std::to_string(v.n) : v.bytes;
    }
    return key;
}

void read_found(sql::Statement &s, Reader &r, std::vector<media::MediaObject> *page) {
    page->emplace_back();
    schema::read_object(s, 0, &page->back());
    s.bytes(schema::kObjectColumnCount, &page->back().parent_id);
    r.add_captions(s.int64(0), &page->back());
}

// Whether the rows of a search come in its order from an index of the
// kind: one kind in the whole library or a fixed view container, by title
// or as an album plays (class, track, title; the order clients without
// one of their own are given).
bool kind_ordered(const MediaIndex::SearchScope &scope, const SqlCriteria &c,
                  const std::vector<media::SortKey> &sort) {
    using F = media::SortKey::Field;
    bool one_kind = c.kinds_only && c.kinds != 0 && (c.kinds & (c.kinds - 1)) == 0;
    bool broad = scope.group.empty() ? scope.folder == "0" && scope.kinds.empty()
                                     : std::count(scope.group.begin(), scope.group.end(), '/') < 2;
    if (!one_kind || !broad) return false;
    if (sort.size() == 1) return sort[0].field == F::Title;
    return sort.size() == 3 && sort[0].field == F::Class && sort[1].field == F::Track && sort[2].field == F::Title &&
           !sort[0].descending && !sort[1].descending && !sort[2].descending;
}

// The criteria judged object by object, over the whole scope in order.
std::vector<media::MediaObject> judged(Reader &r, const ScopeSql &scope, const media::SearchCriteria &criteria,
                                       const std::vector<media::SortKey> &sort, size_t offset, size_t limit,
                                       size_t *total, const std::function<void(const std::string &)> &log) {
    std::vector<media::MediaObject> page;
    std::unique_ptr<sql::Statement> once;
    sql::Statement *s = r.statement(std::string("SELECT ") + schema::kObjectColumns +
                                        ", p.id FROM objects o LEFT JOIN objects p ON p.oid=o.parent WHERE " +
                                        scope.where + schema::order_by(sort, true),
                                    &once);
    *total = 0;
    if (s == nullptr) return page;
    sql::Use use(*s);
    bind_scope(*s, scope);
    media::MediaObject object;
    size_t matches = 0;
    while (s->step()) {
        schema::read_object(*s, 0, &object);
        s->bytes(schema::kObjectColumnCount, &object.parent_id);
        if (!criteria.matches(object)) continue;
        if (matches >= offset && matches - offset < limit) {
            r.add_captions(s->int64(0), &object);
            page.push_back(object);
        }
        ++matches;
    }
    if (s->rc() != SQLITE_DONE) {
        log("cannot read the index: " + r.db.message());
        page.clear();
        matches = 0;
    }
    *total = matches;
    return page;
}

}  // namespace

std::vector<media::MediaObject> MediaIndex::search(const std::string &container_id,
                                                   const media::SearchCriteria &criteria,
                                                   const std::vector<media::SortKey> &sort, size_t offset,
                                                   size_t limit, size_t *total) const {
    SearchScope scope;
    scope.folder = container_id;
    return search(scope, criteria, sort, offset, limit, total);
}

std::vector<media::MediaObject> MediaIndex::search(const SearchScope &in, const media::SearchCriteria &criteria,
                                                   const std::vector<media::SortKey> &sort, size_t offset,
                                                   size_t limit, size_t *total) const {
    std::vector<media::MediaObject> page;
    *total = 0;
    std::unique_lock<std::mutex> hold;
    Reader &r = impl_->reader(&hold);
    Snapshot snapshot(r);
    if (!snapshot.ok()) {
        impl_->log("cannot read the index: " + r.db.message());
        return page;
    }
    auto log = [this](const std::string &l) { impl_->log(l); };
    SqlCriteria c = sql_criteria(criteria, 3);
    ScopeSql scope;
    if (in.group.empty()) {
        // A subtree is one range of tree paths.
        sql::Use use(r.folder);
        r.folder.bind_text(1, in.folder);
        if (!r.folder.step() || r.folder.int64(1) != static_cast<int64_t>(media::Kind::Folder)) return page;
        r.folder.bytes(3, &scope.low);
        scope.high = schema::subtree_end(scope.low);
        // An artist's or album's key finds fewer rows than the range.
        scope.where = c.keyed ? "+o.tpath>?1 AND +o.tpath<?2" : "o.tpath>?1 AND o.tpath<?2";
        if (scope.low.empty()) {
            // The whole library is every row but the root, which any index
            // tells by its row id: the kind's, the order's or the key's
            // index decides, and may hold all the query reads.
            scope.root = r.folder.int64(0);
            scope.where = "o.oid<>?1";
        }
    } else {
        // The files of the container and of those below it, each once:
        // "m/a/X" holds "m/a/X/Y", and no other id starts with "m/a/X"
        // and a byte below '0'.
        scope.texts = true;
        scope.low = in.group;
        scope.high = in.group + "0";
        // A fixed container ("m/t", "m") holds most files of a kind: each
        // is tried in the order asked, and a page stops at its end.  A
        // group made from tags holds few: they are found first.
        bool broad = std::count(in.group.begin(), in.group.end(), '/') < 2;
        scope.where = broad ? "EXISTS (SELECT 1 FROM vmembers m WHERE m.oid=o.oid AND m.gid>=?1 AND m.gid<?2)"
                            : "o.oid IN (SELECT oid FROM vmembers WHERE gid>=?1 AND gid<?2)";
        // The snapshot begins with its first read.
        sql::Use use(r.touch);
        r.touch.step();
    }
    if (!in.kinds.empty()) {
        scope.where += c.keyed ? " AND +o.kind IN (0" : " AND o.kind IN (0";
        for (media::Kind k : in.kinds) scope.where += "," + std::to_string(static_cast<int>(k));
        scope.where += ")";
    }
    const std::string from =
        c.uses_parent ? " FROM objects o LEFT JOIN objects p ON p.oid=o.parent" : " FROM objects o";
    const std::string where = " WHERE " + scope.where + " AND " + c.where;
    const std::string order = schema::order_by(sort, true);
    const int limit_at = 3 + static_cast<int>(c.values.size());
    int64_t version = r.version();
    std::string key = scope.where;
    for (const std::string *v : {&scope.low, &scope.high}) key += '\0' + *v;
    key += '\0' + object_key(c);

    // Past the first pages, the ordered rows of the whole answer are kept
    // for the snapshot: a page is then a slice of them, read by row id,
    // where an OFFSET would step past every row before it.
    Reader::Ordered *rows = nullptr;
    auto kept = r.ordered.find(key + order);
    if (kept != r.ordered.end() && kept->second.version == version && version >= 0) rows = &kept->second;
    // A total known without counting: from this snapshot's pages before,
    // or kept by the index.
    bool total_known = false;
    size_t known_total = 0;
    auto known = r.totals.find(key);
    if (known != r.totals.end() && version >= 0 && known->second.version == version) {
        total_known = true;
        known_total = known->second.count;
    } else if (c.kinds_only) {
        uint32_t kinds = c.kinds;
        if (!in.kinds.empty()) {
            uint32_t shown = 1u;
            for (media::Kind k : in.kinds) shown |= 1u << static_cast<int>(k);
            kinds &= shown;
        }
        total_known = r.kept_total(in.folder, in.group, kinds, &known_total);
    }
    // A page that must be sorted, or whose total must be counted, reads
    // the whole answer anyway: its rows are kept then, and the next pages
    // are slices of them.  A first page in the order of an index, with
    // its total known, reads only itself.
    bool deep = limit > kShallowRows || offset > kShallowRows - limit;
    bool whole = deep || !(sort.empty() || kind_ordered(in, c, sort)) || !total_known;
    if (total_known && known_total > kOrderedRows) whole = false;
    if (rows == nullptr && whole && version >= 0) {
        std::unique_ptr<sql::Statement> once;
        // All of it is read: one kind's rows through the index of kind and
        // tree path, which follows the table, and sorted once, rather than
        // through an order's index with a row lookup each.
        bool one_kind = c.kinds_only && c.kinds != 0 && (c.kinds & (c.kinds - 1)) == 0 && !c.uses_parent &&
                        r.has_kind_index;
        const std::string all_from = one_kind && !sort.empty() ? " FROM objects o INDEXED BY objects_kind" : from;
        sql::Statement *s = r.statement("SELECT o.oid" + all_from + where + order, &once);
        if (s == nullptr) return judged(r, scope, criteria, sort, offset, limit, total, log);
        sql::Use use(*s);
        bind_scope(*s, scope);
        bind_sql_criteria(*s, c, 3);
        std::vector<uint32_t> oids;
        bool fits = true;
        size_t n = 0;
        while (s->step()) {
            ++n;
            int64_t oid = s->int64(0);
            if (!fits) continue;
            if (oid < 0 || oid > UINT32_MAX || oids.size() >= kOrderedRows) {
                fits = false;
                oids = std::vector<uint32_t>();
                continue;
            }
            oids.push_back(static_cast<uint32_t>(oid));
        }
        if (s->rc() != SQLITE_DONE) {
            impl_->log("cannot read the index: " + r.db.message());
            return page;
        }
        r.keep_total(key, version, n);
        if (fits) rows = r.keep_ordered(key + order, version, std::move(oids));
    }
    if (rows != nullptr) {
        *total = rows->oids.size();
        for (size_t i = offset; i < *total && i - offset < limit; ++i) {
            sql::Use use(r.by_oid);
            r.by_oid.bind(1, rows->oids[i]);
            if (!r.by_oid.step()) {
                impl_->log("cannot read the index: " + r.db.message());
                page.clear();
                *total = 0;
                return page;
            }
            read_found(r.by_oid, r, &page);
        }
        return page;
    }

    // The first pages: their rows are chosen from the indexes alone, and
    // only they are read and joined to their parents.
    std::string select = std::string("SELECT ") + schema::kObjectColumns +
                         ", p.id FROM objects o LEFT JOIN objects p ON p.oid=o.parent WHERE o.oid IN (SELECT o.oid" +
                         from + where + order + " LIMIT ?" + std::to_string(limit_at) + " OFFSET ?" +
                         std::to_string(limit_at + 1) + ")" + order;
    std::unique_ptr<sql::Statement> once;
    sql::Statement *s = r.statement(select, &once);
    if (s == nullptr) {
        // More than SQLite takes in one statement (a client's thousands of
        // relations): the criteria are judged here instead.
        return judged(r, scope, criteria, sort, offset, limit, total, log);
    }
    // Counted by a whole read that did not fit, when not known before.
    known = r.totals.find(key);
    if (total_known) {
        *total = known_total;
    } else if (known != r.totals.end() && version >= 0 && known->second.version == version) {
        *total = known->second.count;
    } else {
        std::unique_ptr<sql::Statement> count_once;
        sql::Statement *n = r.statement("SELECT count(*)" + from + where, &count_once);
        if (n == nullptr) return judged(r, scope, criteria, sort, offset, limit, total, log);
        sql::Use use(*n);
        bind_scope(*n, scope);
        bind_sql_criteria(*n, c, 3);
        if (!n->step()) {
            impl_->log("cannot read the index: " + r.db.message());
            return page;
        }
        *total = static_cast<size_t>(n->int64(0));
        r.keep_total(key, version, *total);
    }
    if (offset >= *total || limit == 0) return page;
    sql::Use use(*s);
    bind_scope(*s, scope);
    bind_sql_criteria(*s, c, 3);
    s->bind(limit_at, clamp(limit));
    s->bind(limit_at + 1, clamp(offset));
    page.reserve(std::min(limit, *total - offset));
    while (s->step()) read_found(*s, r, &page);
    if (s->rc() != SQLITE_DONE) {
        impl_->log("cannot read the index: " + r.db.message());
        page.clear();
        *total = 0;
    }
    return page;
}

uint32_t MediaIndex::update_id(const std::string &id) const {
    uint32_t system = impl_->counters.system_update_id;
    std::unique_lock<std::mutex> hold;
    Reader &r = impl_->reader(&hold);
    sql::Use use(r.update);
    r.update.bind_text(1, id);
    if (r.update.step() && r.update.int64(0) == static_cast<int64_t>(media::Kind::Folder))
        return static_cast<uint32_t>(r.update.int64(1));
    return system;
}

uint32_t MediaIndex::system_update_id() const { return impl_->counters.system_update_id; }

std::vector<std::string> MediaIndex::stored_extensions() const {
    Impl &m = *impl_;
    uint32_t now = m.counters.system_update_id;
    {
        std::lock_guard<std::mutex> hold(m.ext_lock);
        if (m.ext_at == now) return m.ext_cache;
    }
    std::vector<std::string> found;
    {
        std::unique_lock<std::mutex> hold;
        Reader &r = m.reader(&hold);
        sql::Use use(r.extensions);
        while (r.extensions.step()) found.push_back(r.extensions.bytes(0));
    }
    std::lock_guard<std::mutex> hold(m.ext_lock);
    m.ext_cache = found;
    m.ext_at = now;
    return found;
}

void MediaIndex::stream_records(
    const std::function<void(const std::string &, media::Kind, const upnpav_media_info &)> &each) const {
    std::unique_lock<std::mutex> hold;
    Reader &r = impl_->reader(&hold);
    sql::Use use(r.streams);
    std::string ext, blob;
    while (r.streams.step()) {
        r.streams.bytes(0, &ext);
        media::Kind kind = static_cast<media::Kind>(r.streams.int64(1));
        r.streams.bytes(2, &blob);
        upnpav_media_info stream = schema::stream_of_blob(blob);
        if (stream.container == UPNPAV_CONTAINER_UNKNOWN) continue;
        if (kind == media::Kind::Video) {
            stream.width = static_cast<uint32_t>(r.streams.int64(3));
            stream.height = static_cast<uint32_t>(r.streams.int64(4));
        }
        each(ext, kind, stream);
    }
}

MediaIndex::Stats MediaIndex::stats() const {
    Stats s;
    s.objects = impl_->counters.objects;
    s.probed = impl_->counters.probed;
    s.skipped = impl_->counters.skipped;
    return s;
}

MediaIndex::Progress MediaIndex::progress() const {
    const IndexCounters &c = impl_->counters;
    Progress p;
    p.scanning = c.scanning;
    p.found = c.found;
    p.done = c.looked_at;
    int64_t ms = p.scanning ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                  Clock::now().time_since_epoch()).count() - c.scan_began_ms
                            : c.last_scan_ms.load();
    p.seconds = static_cast<double>(std::max<int64_t>(ms, 0)) / 1000;
    return p;
}

MediaIndex::Counts MediaIndex::counts() const {
    Impl &m = *impl_;
    std::lock_guard<std::mutex> hold(m.counts_lock);
    uint32_t now = m.counters.system_update_id;
    auto when = Clock::now();
    bool fresh = m.counts_at == now || (m.counts_at != UINT32_MAX && when - m.counts_when < kCountsEvery);
    bool frozen = m.frozen || m.waiting_for_writer;
    if (!fresh) {
        // A file read as immutable while the index could not be written is
        // opened again once it can.
        if (!m.counts_query || frozen != m.counts_frozen) {
            m.counts_query.reset();
            m.counts_db = std::make_unique<sql::Db>();
            std::string error;
            auto query = std::make_unique<sql::Statement>();
            if (m.counts_db->open(m.options.db_path, frozen ? sql::Db::Mode::Frozen : sql::Db::Mode::Read, &error) &&
                query->prepare(*m.counts_db, "SELECT kind, count(*) FROM objects GROUP BY kind", &error)) {
                m.counts_query = std::move(query);
                m.counts_frozen = frozen;
            } else {
                m.log("cannot count what the index holds: " + error);
            }
        }
        if (m.counts_query) {
            Counts c;
            sql::Use use(*m.counts_query);
            while (m.counts_query->step()) {
                uint64_t n = static_cast<uint64_t>(m.counts_query->int64(1));
                switch (static_cast<media::Kind>(m.counts_query->int64(0))) {
                case media::Kind::Audio: c.audio = n; break;
                case media::Kind::Video: c.video = n; break;
                case media::Kind::Image: c.image = n; break;
                case media::Kind::Playlist: c.playlists = n; break;
                case media::Kind::Folder: c.folders = n; break;
                }
            }
            if (m.counts_query->rc() == SQLITE_DONE) {
                m.counts_cache = c;
                m.counts_at = now;
                m.counts_when = when;
            }
        }
    }
    Counts out = m.counts_cache;
    out.bytes = 0;
    for (const char *suffix : {"", "-wal"}) {
        struct stat st;
        if (::stat((m.options.db_path + suffix).c_str(), &st) == 0) out.bytes += static_cast<uint64_t>(st.st_size);
    }
    return out;
}

namespace {

std::string rate_text(double per_second) {
    char text[32];
    snprintf(text, sizeof text, per_second >= 10 ? "%.0f" : "%.1f", per_second);
    return text;
}

std::string duration_text(double seconds) {
    long s = std::max(1L, static_cast<long>(seconds + 0.5));
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min" + (s % 60 ? " " + std::to_string(s % 60) + " s" : "");
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

}  // namespace

std::string progress_text(const MediaIndex::Progress &p) {
    std::string text = std::to_string(p.done) + " of " + std::to_string(p.found) + " files";
    if (p.scanning) text += " found so far";
    if (p.done == 0 || p.seconds <= 0) return text;
    double rate = static_cast<double>(p.done) / p.seconds;
    text += ", " + rate_text(rate) + " files/s";
    if (p.scanning && p.found > p.done)
        text += ", about " + duration_text(static_cast<double>(p.found - p.done) / rate) + " left";
    return text;
}

}  // namespace server
