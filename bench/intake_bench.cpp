// The request road before the writers: reading and checking the Browse
// arguments, reading the Filter, and reading requested URLs back.
#include "bench_data.h"
#include "bench_measure.h"
#include "bench_registry.h"

#include "libupnpav.h"

#include <cstdlib>

namespace bench {
namespace {

// What clients send: the wildcard, and a list like the one a common
// control point asks for.
const char kFilterList[] =
    "dc:title,dc:creator,upnp:class,upnp:genre,upnp:album,upnp:artist,upnp:artist@role,"
    "upnp:albumArtURI,upnp:albumArtURI@dlna:profileID,upnp:originalTrackNumber,dc:date,"
    "res,res@protocolInfo,res@size,res@duration,res@bitrate,res@resolution,@childCount,@refID";

// Returns 0 because footprint expects a byte count and this writes no output; report then leaves
// out the output rate. The request is freed on each call, as footprint aborts when live bytes
// remain.
size_t read_request(BrowseArgs &args) {
    UPNPAV_REQ *req = nullptr;
    if (UPNPAV_REQ_read(args.head(), kUserAgent, 0, 5000, &req, nullptr) != 0) std::abort();
    int check = UPNPAV_REQ_check_action_args("Browse", req, nullptr);
    // Keeps the compiler from discarding the otherwise unused result.
    benchmark::DoNotOptimize(check);
    UPNPAV_REQ_free(req);
    return 0;
}

// The argument list is built once, outside the loop, so only reading, checking and freeing are
// timed. footprint makes its two runs before timing starts.
void BM_RequestRead(benchmark::State &state) {
    BrowseArgs args("*");
    Footprint fp = footprint([&] { return read_request(args); });
    for (auto _ : state) read_request(args);
    report(state, 1, fp);
}

size_t read_filter(const char *filter) {
    upnpav_filter_values *values = upnpav_read_filter_values(filter);
    // Reads a field of the result, so the filter reader has to return a struct here, not null.
    benchmark::DoNotOptimize(values->res);
    upnpav_filter_values_free(values);
    return 0;
}

void BM_Filter(benchmark::State &state, const char *filter) {
    Footprint fp = footprint([&] { return read_filter(filter); });
    for (auto _ : state) read_filter(filter);
    report(state, 1, fp);
}

enum class Reader { kRegular, kScaleImage, kExtractAlbumArt };

size_t read_url(Reader reader, const char *path) {
    // result starts as a failure, so a Reader value without a case aborts below instead of timing
    // an empty call. kind stays null for the two readers that do not fill it.
    int pn = 0, ci = 0, w = 0, h = 0, result = 1;
    char *rest = nullptr, *kind = nullptr;
    switch (reader) {
    case Reader::kRegular: result = libupnpav_get_params_from_url_regular(path, &pn, &ci, &rest); break;
    case Reader::kScaleImage:
        result = libupnpav_get_params_from_url_scaleimage(path, &w, &h, &pn, &ci, &rest);
        break;
    case Reader::kExtractAlbumArt:
        result = libupnpav_get_params_from_url_extractalbumart(path, &kind, &pn, &ci, &rest);
        break;
    }
    if (result != 0) std::abort();
    benchmark::DoNotOptimize(pn);
    // Both texts go back to the slab on every call; otherwise the footprint check would find bytes
    // left behind.
    release(rest);
    release(kind);
    return 0;
}

// The path is kept as a pointer, not copied, so it must outlive registration; the string literals
// used below do.
void BM_UrlReader(benchmark::State &state, Reader reader, const char *path) {
    Footprint fp = footprint([&] { return read_url(reader, path); });
    for (auto _ : state) read_url(reader, path);
    report(state, 1, fp);
}

}  // namespace

// Arguments after the function are forwarded to it on each run. Every path must be one its reader
// accepts, since read_url aborts on a failure. The %20 sequences stand for spaces, so the readers
// get escaped input.
void register_intake() {
    add("intake/request_read_check", BM_RequestRead);
    add("intake/filter_star", BM_Filter, "*");
    add("intake/filter_list", BM_Filter, kFilterList);
    add("url_reader/regular", BM_UrlReader, Reader::kRegular,
                                 "/AUDIO/DLNA-1-0/media/usb1/Music/Artist%207/Album%2071/01%20-%20Track%20852.mp3");
    add("url_reader/scaleimage", BM_UrlReader, Reader::kScaleImage,
                                 "/SCALEIMAGE/1280/960/DLNA-17-1/media/usb1/Pictures/Holiday%202003/IMG_0312.JPG");
    add("url_reader/extractalbumart", BM_UrlReader, Reader::kExtractAlbumArt,
                                 "/EXTRACTALBUMART/mp3/DLNA-14-0/media/usb1/Music/Artist%207/Album%2071/"
                                 "01%20-%20Track%20852.jpg");
}

}  // namespace bench
