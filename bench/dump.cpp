// --dump=DIR writes every answer and every writer's elements for a spread of
// records and filters into DIR, one file each: two builds compared with
// cmp must agree byte for byte, which is the rule for speed work.
#include "bench_data.h"
#include "bench_measure.h"
#include "bench_registry.h"
#include "bench_write.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {
namespace {

// Twenty rounds of the ten photo sizes. In the mixed folder, photos take positions 120 to 169, so
// each size still occurs five times there.
constexpr int kDumped = 200;

// Photo sizes that walk every branch of the ladder of scaled copies.
constexpr uint32_t kSizes[][2] = {{4000, 3000}, {3000, 4000}, {1920, 1080}, {512, 1024}, {1280, 960},
                                  {2000, 1},    {160, 120},   {48, 48},     {0, 0},      {640, 480}};

// Changes records in place before anything is written. The index counts all objects, not just
// those changed, so a record's values follow from its position in the folder.
void vary(const Folder &folder) {
    int i = 0;
    for (const Object &o : folder.objects()) {
        if (o.type == UPNPAV_OBJECT_IMAGE || o.type == kTcloudPhoto || o.type == kHidrivePhoto) {
            auto *p = static_cast<upnp_image_item *>(o.record);
            p->width = kSizes[i % 10][0];
            p->height = kSizes[i % 10][1];
        }
        if (o.type == UPNPAV_OBJECT_AUDIO) {
            auto *t = static_cast<upnp_audio_item *>(o.record);
            // Replaces the fixed 1 from make_track with 0, 1 and 2 in turn. The three cycles
            // overlap: track 35 gets kind 2, an art URI and a ref_id, while track 36 gets kind 0
            // and neither text.
            t->album_art_kind = static_cast<uint32_t>(i % 3);
            // Must be a slab copy, because the folder's destructor releases it along with the
            // record.
            if (i % 7 == 0) t->album_art_uri = dupf("http://art.example/cover?id=%d&size=large", i);
            if (i % 5 == 0) t->ref_id = dupf("9$%d", i);
        }
        ++i;
    }
}

// Binary mode keeps line ends untranslated, so files can be compared byte for byte. The directory
// must already exist, as fopen does not create it.
FILE *open_or_die(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return f;
}

}  // namespace

void dump_outputs(const char *dir) {
    const struct {
        const char *name;
        int type;
    } kinds[] = {{"container", UPNPAV_OBJECT_CONTAINER}, {"item", UPNPAV_OBJECT_ITEM},
                 {"music_track", UPNPAV_OBJECT_AUDIO},   {"radio_station", kStation},
                 {"video", UPNPAV_OBJECT_VIDEO},          {"streaming_video", kStream},
                 {"photo", UPNPAV_OBJECT_IMAGE},          {"tcloud_photo", kTcloudPhoto},
                 {"hidrive_photo", kHidrivePhoto},        {"mixed", Folder::kMixed}};
    // The position becomes part of the file name, so photo.2.txt holds the third filter's output;
    // reordering the list would make dumps of two builds incomparable. The null entry passes no
    // filter at all. Ten kinds with five filters and one Browse answer each give 60 files.
    const char *filters[] = {"*", nullptr, "res,res@size,res@duration,dc:date,upnp:artist",
                             "upnp:albumArtURI,res@resolution,@refID,@childCount",
                             "upnp:albumArtURI@dlna:profileID,res#,@searchable"};
    for (const auto &kind : kinds) {
        Folder folder(kind.type, kDumped);
        vary(folder);
        for (size_t k = 0; k < sizeof filters / sizeof filters[0]; ++k) {
            FILE *out = open_or_die(std::string(dir) + "/" + kind.name + "." + std::to_string(k) + ".txt");
            upnpav_filter_values *filter = filters[k] != nullptr ? upnpav_read_filter_values(filters[k]) : nullptr;
            for (const Object &o : folder.objects()) {
                char *element = write_object(o, filter);
                // A null element is recorded as text instead of aborting as write_folder does, so
                // a writer that starts or stops giving null shows up as a difference.
                std::fprintf(out, "%s\n", element != nullptr ? element : "(null)");
                release(element);
            }
            upnpav_filter_values_free(filter);
            std::fclose(out);
        }
        // The whole answer is written once per kind, with the wildcard filter, from the same
        // varied records as the single elements.
        BrowseArgs args("*");
        char *result = nullptr;
        browse(args, folder, &result);
        FILE *out = open_or_die(std::string(dir) + "/" + kind.name + ".browse.txt");
        std::fputs(result, out);
        std::fclose(out);
        release(result);
    }
}

}  // namespace bench
