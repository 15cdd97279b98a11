// Measures the index on a folder (make-many.sh makes one): the first scan,
// a restart with nothing changed, the resident memory, pages of the largest
// folder's children, and how soon a file copied in or removed shows.
//   bench_upnpav_index MEDIA_DIR DB_PATH
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "media_index.h"
#include "search_criteria.h"
#include "views.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// VmRSS, VmHWM and RssAnon (the heap, without mapped libraries) of this
// process, in kB.
std::string memory() {
    std::ifstream status("/proc/self/status");
    std::string line, out;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0 || line.rfind("RssAnon:", 0) == 0)
            out += line + "  ";
    return out;
}

// Opens the index and times it until scan_done(), which is polled every 2 ms, so the figure is no
// finer than that. The clock starts before open(), so opening the database counts too. Returns
// null when the index cannot be opened, with the reason on stderr; `what` labels the printed line.
std::unique_ptr<server::MediaIndex> scan(const std::string &media, const std::string &db, const char *what) {
    server::MediaIndex::Options o;
    o.db_path = db;
    o.folders.push_back({media});
    std::string error;
    auto t0 = Clock::now();
    auto index = server::MediaIndex::open(o, &error);
    if (!index) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    index->start();
    while (!index->scan_done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto s = index->stats();
    std::printf("%-8s %8.0f ms  objects %lu  probed %lu  skipped %lu  %s\n", what, ms_since(t0),
                static_cast<unsigned long>(s.objects), static_cast<unsigned long>(s.probed),
                static_cast<unsigned long>(s.skipped), memory().c_str());
    return index;
}

// The folder below the root with the most children.
std::string largest(const server::MediaIndex &index, size_t *count) {
    // The root itself is the first candidate, and only folders directly below it are compared.
    // With three folders there of 10, 900 and 40 children, *count starts at 3 and ends at 900,
    // with the second folder's id returned.
    size_t total = 0;
    auto top = index.children("0", {}, 0, 100000, &total);
    std::string id = "0";
    *count = total;
    for (const auto &o : top)
        if (o.kind == media::Kind::Folder && o.child_count > *count) {
            *count = o.child_count;
            id = o.id;
        }
    return id;
}

// Times listings of the largest folder, then searches from the root. The listings are averages
// over `reps` calls, the first call included.
void pages(const server::MediaIndex &index) {
    size_t count = 0;
    std::string id = largest(index, &count);
    struct {
        const char *what;
        std::vector<media::SortKey> sort;
        // A limit of `count` asks for the whole folder in one call. The runs of 50 start at offset
        // 900, so they come back short when the folder has fewer than 950 children.
        size_t offset, limit;
    } runs[] = {
        {"all children, no sort", {}, 0, count},
        {"all children, -dc:title", {{media::SortKey::Title, true}}, 0, count},
        {"all children, +upnp:album,+track", {{media::SortKey::Album, false}, {media::SortKey::Track, false}}, 0, count},
        {"50 at offset 900, no sort", {}, 900, 50},
        {"50 at offset 900, +dc:date", {{media::SortKey::Date, false}}, 900, 50},
    };
    const int reps = 50;
    for (const auto &r : runs) {
        size_t total = 0, got = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < reps; ++i) got = index.children(id, r.sort, r.offset, r.limit, &total).size();
        std::printf("children of %s (%zu): %-36s %zu objects  %7.3f ms\n", id.c_str(), total, r.what, got,
                    ms_since(t0) / reps);
    }
    // Searches as clients send them, a page of 50: the first page (its
    // total counted), then the same page again and the pages through the
    // whole answer, as a client pages.
    const struct {
        const char *what, *criteria;
    } searches[] = {
        {"all audio", "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false"},
        {"title contains", "upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"-042\""},
        {"artist =", "upnp:class derivedfrom \"object.item.audioItem\" and upnp:artist = \"artist 03\""},
        {"album =", "upnp:class = \"object.item.audioItem.musicTrack\" and upnp:album = \"album 07\""},
    };
    for (const auto &q : searches) {
        std::string error;
        auto criteria = media::SearchCriteria::parse(q.criteria, &error);
        size_t total = 0;
        auto t0 = Clock::now();
        // Timed by itself, so that a cost paid only once for a query shows beside the average of
        // the repeats.
        size_t got = index.search("0", *criteria, {}, 0, 50, &total).size();
        double first = ms_since(t0);
        t0 = Clock::now();
        for (int i = 0; i < reps; ++i) index.search("0", *criteria, {}, 0, 50, &total);
        double again = ms_since(t0) / reps;
        size_t pages = 0;
        t0 = Clock::now();
        // Steps through the answer 50 at a time: a total of 120 gives offsets 0, 50 and 100, three
        // pages. The ceiling of 2000 pages bounds the time a huge answer can take.
        for (size_t at = 0; at < total && pages < 2000; at += 50, ++pages) index.search("0", *criteria, {}, at, 50, &total);
        // An empty answer has no pages, and nothing to divide by.
        double paged = pages ? ms_since(t0) / pages : 0;
        // A page in the middle, as a client asks for it after a jump.
        t0 = Clock::now();
        for (int i = 0; i < reps; ++i) index.search("0", *criteria, {}, total / 2, 50, &total);
        double deep = ms_since(t0) / reps;
        std::printf("search %-15s %zu of %zu: first page %7.3f ms, again %7.3f ms, each of %zu pages %7.3f ms, "
                    "a page at %zu %7.3f ms\n",
                    q.what, got, total, first, again, pages, paged, total / 2, deep);
    }
}

// Searches inside view containers: all tracks, and the first artist.
void view_searches(const server::MediaIndex &index, const std::string &db) {
    std::string error;
    auto views = server::views::ViewSource::open(index, db, &error);
    // Without the views this part is left out, and the remaining measurements still run.
    if (!views) return;
    size_t total = 0;
    // One child is enough, as only its id is used; with no artist at all, "m" is searched in its
    // place.
    auto artists = views->children("m/a", {}, 0, 1, &total);
    auto criteria = media::SearchCriteria::parse(
        "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false", &error);
    for (const std::string &id : {std::string("m/t"), artists.empty() ? std::string("m") : artists[0].id}) {
        auto t0 = Clock::now();
        views->search(id, *criteria, {}, 0, 50, &total);
        double first = ms_since(t0);
        const int reps = 20;
        t0 = Clock::now();
        // The jump goes to the middle of the total that the first search returned: 301 matches put
        // it at offset 150.
        for (int i = 0; i < reps; ++i) views->search(id, *criteria, {}, total / 2, 50, &total);
        std::printf("search all audio in %s (%zu): first page %7.3f ms, a page at %zu %7.3f ms\n", id.c_str(), total,
                    first, total / 2, ms_since(t0) / reps);
    }
}

// A file copied into the largest folder: how long until a Browse lists it.
void watched(const server::MediaIndex &index) {
    size_t count = 0;
    std::string id = largest(index, &count);
    size_t total = 0;
    auto first = index.children(id, {}, count - 1, 1, &total);
    // The last child is the file to copy. When it is a folder, or nothing came back, there is
    // nothing to measure with.
    if (first.empty() || first[0].kind == media::Kind::Folder) return;
    std::string from = first[0].path;
    // The copy lands beside its source, so it is this folder's child count that moves.
    std::string to = from.substr(0, from.find_last_of('/')) + "/~bench added.mp3";
    auto t0 = Clock::now();
    {
        // The streams close at the end of this block, so the copy is fully written before the
        // polling starts. The clock is already running: the time to copy is part of the result.
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        out << in.rdbuf();
    }
    // Waits for the total to leave `count`, for ten seconds at most. A printed figure of about
    // 10000 ms therefore means that the change was not seen in time.
    while (total == count && ms_since(t0) < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        index.children(id, {}, 0, 0, &total);
    }
    std::printf("a file copied in is listed after %.0f ms\n", ms_since(t0));
    t0 = Clock::now();
    ::unlink(to.c_str());
    // The total coming back to `count` is the sign that the removal was indexed; the same
    // ten-second limit holds.
    while (total != count && ms_since(t0) < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        index.children(id, {}, 0, 0, &total);
    }
    std::printf("a file removed is gone after %.0f ms\n", ms_since(t0));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MEDIA_DIR DB_PATH (the database is made afresh)\n", argv[0]);
        return 2;
    }
    std::string media = argv[1], db = argv[2];
    // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes.
    // All three files go, so that the first scan starts from nothing; one that does not exist is
    // no matter.
    for (const char *suffix : {"", "-wal", "-shm"}) ::unlink((db + suffix).c_str());
    std::printf("%s\n", memory().c_str());
    {
        // This scope closes the first index before the same database is opened again, so that the
        // second scan is a restart on stored rows.
        auto index = scan(media, db, "first");
        if (!index) return 1;
        pages(*index);
    }
    auto index = scan(media, db, "restart");
    if (!index) return 1;
    pages(*index);
    view_searches(*index, db);
    watched(*index);
    std::printf("after pages: %s\n", memory().c_str());
    return 0;
}
