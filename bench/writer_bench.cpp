// Each element writer alone, over 1000 records of its kind, with the filter
// "*": ns, output bytes and allocator calls per element.
#include "bench_data.h"
#include "bench_measure.h"
#include "bench_registry.h"
#include "bench_write.h"

#include <memory>

namespace bench {
namespace {

// One benchmark: the name it reports under, the kind of its records, and the records, which stay
// null until registration fills them.
struct WriterCase {
    const char *name;
    int type;
    std::unique_ptr<Folder> folder;
};

// The filter is read once, outside the timed loop, and freed after the last write that uses it.
// The footprint comes from a separate pass before the loop, so measuring it does not add to the
// times.
void BM_Writer(benchmark::State &state, WriterCase *c) {
    upnpav_filter_values *all = upnpav_read_filter_values("*");
    Footprint fp = footprint([&] { return write_folder(*c->folder, all); });
    for (auto _ : state) benchmark::DoNotOptimize(write_folder(*c->folder, all));
    report(state, kObjects, fp);
    upnpav_filter_values_free(all);
}

}  // namespace

void register_writers() {
    // Static because each benchmark is registered with a pointer to its case, which must stay
    // valid after this function returns.
    static WriterCase cases[] = {
        {"writer/container", UPNPAV_OBJECT_CONTAINER, nullptr},
        {"writer/item", UPNPAV_OBJECT_ITEM, nullptr},
        {"writer/music_track", UPNPAV_OBJECT_AUDIO, nullptr},
        {"writer/radio_station", kStation, nullptr},
        {"writer/video", UPNPAV_OBJECT_VIDEO, nullptr},
        {"writer/music_track_with_info", kTrackWithInfo, nullptr},
        {"writer/video_with_info", kVideoWithInfo, nullptr},
        {"writer/streaming_video", kStream, nullptr},
        {"writer/photo_4000x3000", UPNPAV_OBJECT_IMAGE, nullptr},
        {"writer/tcloud_photo", kTcloudPhoto, nullptr},
        {"writer/hidrive_photo", kHidrivePhoto, nullptr},
    };
    for (WriterCase &c : cases) {
        // Building the records at registration keeps that work out of the timings.
        c.folder.reset(new Folder(c.type, kObjects));
        add(c.name, BM_Writer, &c);
    }
}

}  // namespace bench
