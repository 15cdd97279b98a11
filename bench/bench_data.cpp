/*
 * Builds numbered test records and a Browse argument list for the benchmarks. Each maker derives
 * its texts and numbers from the index i, so the same index gives the same record in every run.
 * Folder picks a maker for each object by type and keeps the record beside that type; its
 * destructor turns the benchmark's own types back into library types and releases the records
 * through the library. BrowseArgs links nodes that point into strings it owns, so the list lives
 * exactly as long as the object.
 */
#include "bench_data.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace bench {

const char kIpAddr[] = "192.168.178.20";
const char kPort[] = "49200";
const char kUserAgent[] = "Linux/4.9 UPnP/1.0 DLNADOC/1.50 SmartTV/2.0";

namespace {

constexpr char kTag[] = "bench";

// One title in five carries markup characters, as real tags do.
std::string title_of(const char *word, int i) {
    // snprintf cuts at the buffer's size, so a long word shortens the title instead of
    // overrunning. For word Track, i = 10 gives Track 10 (Live & "Unplugged") and i = 11 gives
    // plain Track 11.
    char buf[96];
    if (i % 5 == 0)
        std::snprintf(buf, sizeof buf, "%s %d (Live & \"Unplugged\")", word, i);
    else
        std::snprintf(buf, sizeof buf, "%s %d", word, i);
    return buf;
}

}  // namespace

char *dup(const char *text) { return slab_dstrdup(text, kTag, __LINE__); }

// Formats on the stack first, then copies to the slab, because buf ends with the call. Text beyond
// 511 characters is cut off by vsnprintf.
char *dupf(const char *format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return dup(buf);
}

// Depends on i alone. For i = 852: artist 21, which gets the band suffix as 21 % 3 is 0, album 71,
// track number 1, genre Pop, date 1972-01-13 and duration 0:06:54.000.
TrackValues track_values(int i) {
    TrackValues v;
    // 40 is not a multiple of 12, so an album can span two artists: tracks 36 to 47 are album 3,
    // but 36 to 39 belong to artist 0 and the rest to artist 1.
    int artist = i / 40, album = i / 12;
    char buf[256];
    v.id = "1$4$" + std::to_string(i);
    v.parent_id = "1$4";
    v.title = title_of("Track", i);
    v.artist = "Artist " + std::to_string(artist) + (artist % 3 == 0 ? " & The Band" : "");
    v.album = "Album " + std::to_string(album);
    v.genre = i % 2 ? "Rock" : "Pop";
    // The day stays within 1 to 28, so the date is valid in every month, February included.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 1970 + i % 50, 1 + i % 12, 1 + i % 28);
    v.date = buf;
    std::snprintf(buf, sizeof buf, "/media/usb1/Music/Artist %d/Album %d/%02d - Track %d.mp3", artist, album,
                  i % 12 + 1, i);
    v.path = buf;
    // Ranges from 150 to 449 seconds, so the hour field below is 0. For i = 852, 5964 % 300 is
    // 264, giving 414 seconds.
    v.duration_seconds = 150 + (i * 7) % 300;
    std::snprintf(buf, sizeof buf, "%u:%02u:%02u.000", v.duration_seconds / 3600, v.duration_seconds / 60 % 60,
                  v.duration_seconds % 60);
    v.duration = buf;
    v.track_number = static_cast<unsigned>(i % 12 + 1);
    // i is widened before the multiplication, so the product is not limited to the range of int.
    v.size = 3000000ull + static_cast<unsigned long long>(i) * 7919u;
    return v;
}

// The strings in v end with this function, so each text gets its own slab copy that the record can
// own. album_art_uri and ref_id are not assigned here; the dump adds them to some tracks.
upnp_audio_item *make_track(int i) {
    TrackValues v = track_values(i);
    auto *t = static_cast<upnp_audio_item *>(slab_dcalloc(1, sizeof(upnp_audio_item), kTag, __LINE__));
    t->upnp_class = dup("object.item.audioItem.musicTrack");
    t->parent_id = dup(v.parent_id.c_str());
    t->id = dup(v.id.c_str());
    t->path = dup(v.path.c_str());
    t->size = v.size;
    t->title = dup(v.title.c_str());
    t->album = dup(v.album.c_str());
    t->genre = dup(v.genre.c_str());
    t->track_number = v.track_number;
    t->date = dup(v.date.c_str());
    t->artist = dup(v.artist.c_str());
    t->duration = dup(v.duration.c_str());
    t->album_art_kind = 1;  // a JPEG picture embedded in the file
    return t;
}

upnp_audio_item *make_station(int i) {
    auto *t = static_cast<upnp_audio_item *>(slab_dcalloc(1, sizeof(upnp_audio_item), kTag, __LINE__));
    t->upnp_class = dup("object.item.audioItem.audioBroadcast");
    t->parent_id = dup("6");
    t->id = dupf("6$%d", i);
    t->path = dupf("http://stream%d.radio.example/live/channel%d.mp3?format=mp3&bitrate=128", i % 7, i);
    t->title = dup(title_of("Radio", i).c_str());
    // Odd stations have an artist and even ones have none, so the writer meets both cases.
    t->artist = i % 2 ? dupf("Station %d", i) : nullptr;
    return t;
}

upnp_video_item *make_video(int i) {
    auto *v = static_cast<upnp_video_item *>(slab_dcalloc(1, sizeof(upnp_video_item), kTag, __LINE__));
    v->upnp_class = dup("object.item.videoItem");
    v->parent_id = dup("2$7");
    v->id = dupf("2$7$%d", i);
    // Every third episode is a ts file, the others mp4: i = 75 gives Series 3, Episode 75.ts.
    v->path = dupf("/media/usb1/Video/Series %d/Episode %d.%s", i / 20, i, i % 3 ? "mp4" : "ts");
    v->size = 700000000ull + static_cast<unsigned long long>(i) * 104729u;
    v->title = dup(title_of("Episode", i).c_str());
    // Minutes run from 20 to 59 and seconds from 0 to 59, so nothing carries into the hour: i = 75
    // gives 0:55:15.000.
    v->duration = dupf("0:%02d:%02d.000", 20 + i % 40, i % 60);
    return v;
}

upnp_video_item *make_stream(int i) {
    auto *v = static_cast<upnp_video_item *>(slab_dcalloc(1, sizeof(upnp_video_item), kTag, __LINE__));
    v->upnp_class = dup("object.item.videoItem.movie");
    v->parent_id = dup("7");
    v->id = dupf("7$%d", i);
    // The path has no scheme; write_object passes the protocol as a separate argument.
    v->path = dupf("camera%d.local:554/stream/main", i % 4);
    v->title = dup(title_of("Camera", i).c_str());
    return v;
}

upnp_image_item *make_photo(int i) {
    auto *p = static_cast<upnp_image_item *>(slab_dcalloc(1, sizeof(upnp_image_item), kTag, __LINE__));
    p->upnp_class = dup("object.item.imageItem.photo");
    p->parent_id = dup("3$2");
    p->id = dupf("3$2$%d", i);
    // A hundred photos share a folder and a year: i = 312 gives Holiday 2003 and IMG_0312.JPG.
    p->path = dupf("/media/usb1/Pictures/Holiday %d/IMG_%04d.JPG", 2000 + i / 100, i);
    p->size = 4000000ull + static_cast<unsigned long long>(i) * 1009u;
    p->title = dupf("IMG_%04d", i);
    p->description = i % 4 == 0 ? dup("Beach & sunset") : nullptr;
    // Local photos carry a time of day as well, while cloud photos have the bare date, so both
    // date forms reach the writers.
    p->date = dupf("%04d-%02d-%02dT10:%02d:00", 2000 + i / 100, 1 + i % 12, 1 + i % 28, i % 60);
    p->width = 4000;
    p->height = 3000;
    return p;
}

upnp_image_item *make_cloud_photo(int i, bool hidrive) {
    auto *p = static_cast<upnp_image_item *>(slab_dcalloc(1, sizeof(upnp_image_item), kTag, __LINE__));
    p->upnp_class = dup("object.item.imageItem.photo");
    p->parent_id = dup(hidrive ? "hd:8" : "8");
    // The two stores use different id forms: i = 5 gives hd:8$5 for hidrive, which is 8$5 without
    // its first three characters, and T100005 for the other.
    p->id = hidrive ? dupf("hd:8$%d", i) : dupf("T%d", 100000 + i);
    p->path = dupf("/cloud/%s/Camera Roll/IMG_%04d.JPG", hidrive ? "hidrive" : "tcloud", i);
    p->size = 3500000ull + static_cast<unsigned long long>(i) * 1013u;
    p->title = dupf("IMG_%04d", i);
    p->date = dupf("%04d-%02d-%02d", 2010 + i / 100, 1 + i % 12, 1 + i % 28);
    p->width = 4000;
    p->height = 3000;
    return p;
}

upnp_container *make_container(int i) {
    auto *c = static_cast<upnp_container *>(slab_dcalloc(1, sizeof(upnp_container), kTag, __LINE__));
    c->parent_id = dup("0");
    c->id = dupf("4$%d", i);
    c->upnp_class = dup(i % 2 ? "object.container.storageFolder" : "object.container.album.musicAlbum");
    c->title = dup(title_of("Folder", i).c_str());
    // Runs from 0 to 49, so every fiftieth container, starting with the first, reports no
    // children.
    c->child_count = static_cast<uint32_t>(i % 50);
    return c;
}

upnp_item *make_item(int i) {
    auto *it = static_cast<upnp_item *>(slab_dcalloc(1, sizeof(upnp_item), kTag, __LINE__));
    it->upnp_class = dup("object.item.playlistItem");
    it->parent_id = dup("5");
    it->id = dupf("5$%d", i);
    it->title = dup(title_of("Playlist", i).c_str());
    return it;
}

// A count of 0 leaves the folder empty and never reaches the division below. A negative count is
// not allowed, as the cast would turn it into a huge reservation.
Folder::Folder(int folder_type, int count) {
    objects_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int type = folder_type;
        if (folder_type == kMixed) {
            // A folder of a real library: a few subfolders and playlists
            // first, then tracks, photos and videos.
            static const int kShare[][2] = {{50, UPNPAV_OBJECT_CONTAINER},
                                            {50, UPNPAV_OBJECT_ITEM},
                                            {500, UPNPAV_OBJECT_AUDIO},
                                            {250, UPNPAV_OBJECT_IMAGE},
                                            {150, UPNPAV_OBJECT_VIDEO}};
            // Scales the index to 0 to 999, so the shares hold for any count. With 200 objects, i
            // = 150 gives 750; taking off 50, 50 and 500 leaves 150, which is below 250, so it is
            // a photo. The shares add up to 1000, so one always matches and kMixed never reaches
            // the switch.
            int at = (i * 1000 / count) % 1000;
            for (const auto &share : kShare) {
                if (at < share[0]) {
                    type = share[1];
                    break;
                }
                at -= share[0];
            }
        }
        void *record = nullptr;
        switch (type) {
        case UPNPAV_OBJECT_CONTAINER: record = make_container(i); break;
        case UPNPAV_OBJECT_ITEM: record = make_item(i); break;
        case UPNPAV_OBJECT_IMAGE: record = make_photo(i); break;
        case UPNPAV_OBJECT_VIDEO:
        case kVideoWithInfo: record = make_video(i); break;
        case kStation: record = make_station(i); break;
        case kStream: record = make_stream(i); break;
        case kTcloudPhoto: record = make_cloud_photo(i, false); break;
        case kHidrivePhoto: record = make_cloud_photo(i, true); break;
        // Plain tracks and kTrackWithInfo both end here, as they share a record type.
        default: record = make_track(i); break;
        }
        // Keeps the detailed type, not the library's: write_object chooses the writer by it.
        objects_.push_back(Object{type, record});
    }
}

// The k* types exist only in the benchmarks, so each is first mapped to the library type with the
// same record struct; kHidrivePhoto becomes UPNPAV_OBJECT_IMAGE, for instance. A new k* type needs
// a mapping here as well as a case in the constructor.
Folder::~Folder() {
    for (const Object &o : objects_) {
        int type = o.type;
        if (type == kStation) type = UPNPAV_OBJECT_AUDIO;
        if (type == kStream || type == kVideoWithInfo) type = UPNPAV_OBJECT_VIDEO;
        if (type == kTrackWithInfo) type = UPNPAV_OBJECT_AUDIO;
        if (type == kTcloudPhoto || type == kHidrivePhoto) type = UPNPAV_OBJECT_IMAGE;
        UPNPAV_RESPONSE_ENTRY entry{0, type, nullptr};
        // The entry itself must be a slab block too.
        auto *e = static_cast<UPNPAV_RESPONSE_ENTRY *>(slab_dmalloc(sizeof entry, kTag, __LINE__));
        *e = entry;
        // The entry takes the record over, and the release call then gets both. The pointers in
        // objects_ must not be used after this.
        e->object = o.record;
        UPNPAV_RESPONSE_ENTRY_free(e);
    }
}

// The filter must not be null, since a std::string is built from it. Both lists need exactly kArgs
// texts in matching order, because the loop pairs them by position.
BrowseArgs::BrowseArgs(const char *filter)
    : names_{"ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"},
      values_{"1$4", "BrowseDirectChildren", filter, "0", "1000", "+dc:title"} {
    for (int i = 0; i < kArgs; ++i) {
        nodes_[i].next = i + 1 < kArgs ? &nodes_[i + 1] : nullptr;
        // Points at the string's own writable characters, since the reader decodes in place. The
        // vectors must not grow or change afterwards, or the nodes would dangle; this is also why
        // copying is deleted.
        nodes_[i].name = &names_[static_cast<size_t>(i)][0];
        nodes_[i].value = &values_[static_cast<size_t>(i)][0];
    }
}

}  // namespace bench
