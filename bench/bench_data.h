// The objects of one folder as a media server's database would fill them,
// and the Browse request that lists them.  Every record comes from the
// platform allocator, so the library's release functions can take it back.
#ifndef UPNPAV_BENCH_DATA_H
#define UPNPAV_BENCH_DATA_H

#include "libupnpav.h"

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

constexpr int kObjects = 1000;
extern const char kIpAddr[];
extern const char kPort[];
extern const char kUserAgent[];

// A slab copy of a text (NULL stays NULL).
char *dup(const char *text);
char *dupf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Texts of track i, shared with the peer benchmark so that both write the
// same values.
struct TrackValues {
    std::string id, parent_id, title, artist, album, genre, date, path, duration;
    unsigned track_number;
    unsigned long long size;
    unsigned duration_seconds;
};
TrackValues track_values(int i);

upnp_audio_item *make_track(int i);
// An internet radio station: its stream URL in `path`.
upnp_audio_item *make_station(int i);
upnp_video_item *make_video(int i);
// A video stream fetched over RTSP: its host and path in `path`.
upnp_video_item *make_stream(int i);
// A local JPEG photo of 4000 x 3000.
upnp_image_item *make_photo(int i);
// A photo of 4000 x 3000 in a cloud store; the hidrive writer drops the
// first three characters of its ids.
upnp_image_item *make_cloud_photo(int i, bool hidrive);
upnp_container *make_container(int i);
upnp_item *make_item(int i);

// Writers that share a record type with another one.
enum { kStation = 100, kStream = 101, kTcloudPhoto = 102, kHidrivePhoto = 103 };
// Tracks and videos written with what a probe found in their streams.
enum { kTrackWithInfo = 104, kVideoWithInfo = 105 };

// One object of a folder, by its response-entry type or one of the above.
struct Object {
    int type;  // UPNPAV_OBJECT_* or k*
    void *record;
};

// The objects of one folder; releases them with the library's functions.
class Folder {
public:
    static constexpr int kMixed = 0;
    // `type`: that of Object for a folder of one kind, or kMixed.
    Folder(int type, int count);
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    const std::vector<Object> &objects() const { return objects_; }

private:
    std::vector<Object> objects_;
};

// The argument list of a Browse of one folder, as a SOAP layer hands it
// over.  The reader decodes values in place; these hold no entity, so the
// list can be read again and again.
class BrowseArgs {
public:
    explicit BrowseArgs(const char *filter);
    BrowseArgs(const BrowseArgs &) = delete;
    BrowseArgs &operator=(const BrowseArgs &) = delete;
    action_argument *head() { return &nodes_[0]; }

private:
    static constexpr int kArgs = 6;
    std::vector<std::string> names_, values_;
    action_argument nodes_[kArgs];
};

}  // namespace bench

#endif
