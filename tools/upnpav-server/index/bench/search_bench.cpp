// Measures the Searches clients send over a scanned folder, through the full
// tree as the server answers them: the first page after a change (a file
// added or removed, its batch committed) at the start and in the middle of
// the answer, and the same page again.
//   bench_upnpav_search MEDIA_DIR DB_PATH [CHANGE_DIR]
// The database is kept between runs; CHANGE_DIR (default: MEDIA_DIR) gets a
// copy of its first track and loses it again, one change a measurement.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "media_index.h"
#include "search_criteria.h"
#include "views.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Change {
    const server::MediaIndex &index;
    std::string from, to;
    bool added = false;

    // One commit: the copy comes or goes, and the index has stored it.
    bool next() {
        uint32_t before = index.system_update_id();
        if (added) {
            ::unlink(to.c_str());
        } else {
            std::ifstream in(from, std::ios::binary);
            std::ofstream out(to, std::ios::binary);
            out << in.rdbuf();
        }
        added = !added;
        for (int i = 0; i < 30000 && index.system_update_id() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The views are refreshed in the same batch.
        return index.system_update_id() != before;
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MEDIA_DIR DB_PATH [CHANGE_DIR]\n", argv[0]);
        return 2;
    }
    server::MediaIndex::Options o;
    o.db_path = argv[2];
    o.folders.push_back({argv[1]});
    std::string error;
    auto t0 = Clock::now();
    auto index = server::MediaIndex::open(o, &error);
    if (!index) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    index->start();
    while (!index->scan_done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::printf("scan %.0f ms, %lu objects\n", ms_since(t0), static_cast<unsigned long>(index->stats().objects));
    auto views = server::views::ViewSource::open(*index, o.db_path, &error);
    if (!views) return 1;

    size_t total = 0;
    auto all = media::SearchCriteria::parse("upnp:class derivedfrom \"object.item.audioItem\"", &error);
    auto first = index->search("0", *all, {}, 0, 1, &total);
    if (first.empty()) return 1;
    std::string track = first[0].path;
    std::string dir = argc > 3 ? argv[3] : argv[1];
    Change change{*index, track, dir + "/~bench change.mp3"};

    const char *audio = "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false";
    const struct {
        const char *what, *container, *criteria;
    } searches[] = {
        {"audio, no refID", "0", audio},
        {"Xbox 4: audio", "0",
         "(upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false) and upnp:class derivedfrom "
         "\"object.item.audioItem\""},
        {"video, no refID", "0", "upnp:class derivedfrom \"object.item.videoItem\" and @refID exists false"},
        {"image, no refID", "0", "upnp:class derivedfrom \"object.item.imageItem\" and @refID exists false"},
        {"audio", "0", "upnp:class derivedfrom \"object.item.audioItem\""},
        {"audio in m/t", "m/t", audio},
        {"audio in m", "m", audio},
        {"title contains", "0", "upnp:class = \"object.item.audioItem.musicTrack\" and dc:title contains \"-042\""},
        {"artist =", "0", "upnp:class = \"object.item.audioItem.musicTrack\" and upnp:artist = \"Artist 03\""},
        {"album =", "0", "upnp:class = \"object.item.audioItem.musicTrack\" and upnp:album = \"Album 07\""},
    };
    const struct {
        const char *what, *text;
    } sorts[] = {
        {"none", ""},
        {"+dc:title", "+dc:title"},
        {"forced", "+upnp:class,+upnp:originalTrackNumber,+dc:title"},
    };
    const int reps = 20;
    std::printf("%-16s %-4s %-10s %8s | %9s %9s | %9s %9s  (ms)\n", "search", "in", "sort", "total", "first@0",
                "again@0", "first@mid", "again@mid");
    for (const auto &q : searches) {
        auto criteria = media::SearchCriteria::parse(q.criteria, &error);
        if (!criteria) return 1;
        for (const auto &s : sorts) {
            std::vector<media::SortKey> sort;
            media::parse_sort_criteria(s.text, &sort, &error);
            double at[2][2] = {};
            for (int mid = 0; mid < 2; ++mid) {
                if (!change.next()) std::fprintf(stderr, "no commit seen\n");
                size_t offset = mid ? total / 2 : 0;
                auto t = Clock::now();
                views->search(q.container, *criteria, sort, offset, 50, &total);
                at[mid][0] = ms_since(t);
                if (mid == 0) offset = 0;
                t = Clock::now();
                for (int i = 0; i < reps; ++i) views->search(q.container, *criteria, sort, offset, 50, &total);
                at[mid][1] = ms_since(t) / reps;
            }
            std::printf("%-16s %-4s %-10s %8zu | %9.3f %9.3f | %9.3f %9.3f\n", q.what, q.container, s.what, total,
                        at[0][0], at[0][1], at[1][0], at[1][1]);
            std::fflush(stdout);
        }
    }
    if (change.added) change.next();
    return 0;
}
