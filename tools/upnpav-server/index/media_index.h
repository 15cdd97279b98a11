// The server's media index: every shareable file of the media folders in one
// SQLite database (WAL), scanned in the background, kept current by inotify,
// and the only truth about what may be served.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "object_source.h"

namespace server {

struct MediaFolder {
    std::string path;
    // Which kinds the folder shares ("A,DIR", "V,DIR", "P,DIR"); all by default.
    bool audio = true, video = true, image = true;
};

struct ContainerUpdate {
    std::string id;
    uint32_t update_id;
};

// A file that the index took in, read again or let go, once stored.
struct FileChange {
    enum class What { Added, Changed, Removed };
    What what = What::Added;
    media::Kind kind = media::Kind::Folder;  // Folder: a folder went, with all it held
    std::string path;
    std::chrono::system_clock::time_point at;
};

class MediaIndex : public media::ObjectSource {
public:
    struct Options {
        std::string db_path;
        std::vector<MediaFolder> folders;
        bool watch = true;  // inotify
        std::function<void(const std::string &)> log;  // one line per message
        // After each committed batch of changes (from the index's threads).
        // A batch raises the system update id by one and gives each folder
        // it changed that value as its update id; both persist.
        std::function<void(uint32_t system_update_id, const std::vector<ContainerUpdate> &)> on_change;
        // After each committed batch: its last few changed files, oldest first.
        std::function<void(const std::vector<FileChange> &)> on_files;
        // A scan tells how far it is this often.
        std::chrono::milliseconds progress_every{5000};
    };

    // Opens or creates the database; null with *error when it cannot.  A
    // database that exists in a folder that cannot be written is served as
    // it is (read_only()): nothing is scanned or watched then.
    static std::unique_ptr<MediaIndex> open(const Options &options, std::string *error);
    ~MediaIndex() override;

    // Starts the (incremental) scan and the watcher in the background;
    // returns at once. Requests are answered meanwhile from what is indexed.
    void start();
    void stop();
    bool scan_done() const;
    bool read_only() const;
    // Looks at every media folder again (an incremental scan), as at start.
    void rescan();
    // rescan() for every open index of the process (SIGHUP).
    static void rescan_all();

    // The indexed item whose stored file is `real_path` (already resolved
    // with realpath); false when the index does not hold it, and for folders.
    bool find_file(const std::string &real_path, media::MediaObject *out) const;
    // True when `real_path` (resolved) is a caption file tied to an indexed
    // video: the only captions served.
    bool is_caption(const std::string &real_path) const;
    uint32_t system_update_id() const;
    // The extensions of the stored files (lower case, without the dot), for
    // ConnectionManager's protocolInfo list.
    std::vector<std::string> stored_extensions() const;
    // Each distinct stream record of the audio and video files, with the
    // file's extension (as stored_extensions) and kind, for the profiles
    // ConnectionManager lists.
    void stream_records(
        const std::function<void(const std::string &ext, media::Kind kind, const upnpav_media_info &stream)> &each)
        const;

    struct Stats {
        uint64_t objects = 0;  // indexed
        uint64_t probed = 0;   // files read by the probes since open()
        uint64_t skipped = 0;  // unchanged files not probed again
    };
    Stats stats() const;

    // The scan in hand, or the last one.  Files are counted as folders are
    // listed: `found` grows while a scan goes down the tree.
    struct Progress {
        bool scanning = false;
        uint64_t found = 0, done = 0;
        double seconds = 0;  // since it began, or how long it took
    };
    Progress progress() const;

    // What the index holds, counted at most once a second and only when it
    // changed, on a connection of its own (no reader of Browse waits).
    struct Counts {
        uint64_t audio = 0, video = 0, image = 0, playlists = 0, folders = 0;
        uint64_t bytes = 0;  // the database file and its write-ahead log
    };
    Counts counts() const;

    // media::ObjectSource
    bool find(const std::string &id, media::MediaObject *out) const override;
    std::vector<media::MediaObject> children(const std::string &id, const std::vector<media::SortKey> &sort,
                                             size_t offset, size_t limit, size_t *total) const override;
    std::vector<media::MediaObject> search(const std::string &container_id, const media::SearchCriteria &criteria,
                                           const std::vector<media::SortKey> &sort, size_t offset, size_t limit,
                                           size_t *total) const override;
    uint32_t update_id(const std::string &id) const override;

    // Where a search looks: a folder of the tree and all below it, or the
    // files of a view container and of the containers below it.
    struct SearchScope {
        std::string folder;  // a tree id ("0", "0/Music"), or
        std::string group;   // a view container's id ("m/t", "m/a/...")
        // Folders and these kinds alone; empty: every kind.
        std::vector<media::Kind> kinds;
    };
    std::vector<media::MediaObject> search(const SearchScope &scope, const media::SearchCriteria &criteria,
                                           const std::vector<media::SortKey> &sort, size_t offset, size_t limit,
                                           size_t *total) const;

private:
    struct Impl;
    explicit MediaIndex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "120 of 5000 files found so far, 40 files/s, about 2 min left": the
// log's words and the status page's.
std::string progress_text(const MediaIndex::Progress &p);

}  // namespace server
