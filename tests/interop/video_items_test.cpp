// Stored videos and RTSP streams, as a control point reads them.
#include "writer_fixture.h"

namespace {

using interop::ExpectedObject;
using interop::ExpectedRes;
using interop::Filter;
using interop::kIp;
using interop::kPort;
using interop::new_record;
using interop::UrlBack;
using upnpav_test::dup;

constexpr uint32_t kAvFlags = DLNA_FLAGS_AUDIO_VIDEO;
// Handed to the writer as client info for one video only; it changes the profile chosen for a
// transport stream and the form of the fourth field.
constexpr const char *kOldSony =
    "av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KDL-40EX500\"; mv=\"1.7\";";

// Title and duration stay unset. The stored-video writer is then expected to give the file name
// and "0:00:00.000".
upnp_video_item *video(const char *id, const char *path, uint64_t size) {
    auto *v = new_record<upnp_video_item>();
    v->id = dup(id);
    v->parent_id = dup("v");
    v->path = dup(path);
    v->size = size;
    return v;
}

class VideoItemsInterop : public interop::WriterInterop {
protected:
    // Frees the record once the text exists, so each call needs a record of its own. A nonzero
    // numbered asks for the URL with the file size in front.
    char *write(upnp_video_item *v, const upnpav_filter_values *filter, const char *client = nullptr,
                int numbered = 0) {
        char *e = libupnpav_xml_create_video_item_tag(v, kIp, kPort, filter, nullptr, client, numbered,
                                                      log_.handle());
        libupnpav_free_upnp_video_item(v);
        return e;
    }
    // Uses port 554 instead of the server's kPort, since the URL points at a stream and not at the
    // HTTP server. It frees the record too.
    char *stream(upnp_video_item *v, const char *protocol) {
        char *e = libupnpav_xml_create_streaming_video_item_tag(v, kIp, "554", protocol, nullptr, nullptr,
                                                                nullptr, log_.handle());
        libupnpav_free_upnp_video_item(v);
        return e;
    }
};

TEST_F(VideoItemsInterop, VideosPlainNumberedAndForAnOldSony) {
    Filter all("*");
    const std::string mp4 = "/video/Holiday 2019.mp4";
    // Makes a fresh record on each call, because write() releases the one it gets; the two items
    // differ only in their id.
    auto holiday = [&](const char *id) {
        upnp_video_item *v = video(id, mp4.c_str(), 734003200);
        v->ref_id = dup("42");
        v->title = dup("Holiday");
        v->duration = dup("1:02:03.000");
        return v;
    };
    upnp_video_item *ts_sony = video("v3", "/video/news.ts", 100);
    // The same file as ts_sony, so any difference between the two results comes from the client
    // info alone.
    upnp_video_item *ts = video("v4", "/video/news.ts", 100);
    // The backslashes must come out as slashes in the URL, and the title must still be cut to
    // "film.mkv".
    upnp_video_item *mkv = video("v5", "\\video\\film.mkv", 200);

    interop::Browse b = answer({write(holiday("v1"), all), write(holiday("v2"), all, nullptr, 1),
                                write(ts_sony, all, kOldSony), write(ts, all), write(mkv, all)});

    const char *cls = "object.item.videoItem";
    auto expected_holiday = [&](const char *id, const std::string &prefix) {
        ExpectedObject o = interop::expected_item(id, "v", "Holiday", cls);
        o.ref_id = "42";
        ExpectedRes r = interop::file_res(prefix, mp4, "video/mp4", "MPEG4_P2_MP4_SP_AAC", 11, 0, kAvFlags);
        r.size = 734003200;
        r.duration = "1:02:03.000";
        o.res = {r};
        return o;
    };
    ExpectedObject e1 = expected_holiday("v1", "/VIDEO/DLNA-11-0");
    ExpectedObject e2 = expected_holiday("v2", "/734003200/VIDEO/DLNA-11-0");
    // file_res knows only the plain form, so the size in the prefix is added to the expected
    // read-back here.
    e2.res[0].back->form = UrlBack::Numbered;
    e2.res[0].back->number = 734003200;

    // The old Sony gets the ISO transport stream and no DLNA.ORG_FLAGS.
    ExpectedObject e3 = interop::expected_item("v3", "v", "news.ts", cls);
    ExpectedRes r3 = interop::file_res("/VIDEO/DLNA-10-0", "/video/news.ts", "video/mpeg", "MPEG_TS_SD_EU_ISO", 10,
                                       0, 0);
    // Replaces the fourth field file_res composed; the profile number in the URL, 10, has to match
    // the ISO name.
    r3.fourth = interop::dlna_fourth_sony("MPEG_TS_SD_EU_ISO", 0);
    r3.size = 100;
    r3.duration = "0:00:00.000";
    e3.res = {r3};

    ExpectedObject e4 = interop::expected_item("v4", "v", "news.ts", cls);
    ExpectedRes r4 = interop::file_res("/VIDEO/DLNA-9-0", "/video/news.ts", "video/mpeg", "MPEG_TS_SD_EU", 9, 0,
                                       kAvFlags);
    r4.size = 100;
    r4.duration = "0:00:00.000";
    e4.res = {r4};

    ExpectedObject e5 = interop::expected_item("v5", "v", "film.mkv", cls);
    // No profile fits Matroska: the URL says DLNA-0-0, and the null name makes file_res expect a
    // res without DLNA parameters.
    ExpectedRes r5 = interop::file_res("/VIDEO/DLNA-0-0", "/video/film.mkv", "video/x-matroska", nullptr, 0, 0, 0);
    r5.size = 200;
    r5.duration = "0:00:00.000";
    e5.res = {r5};

    interop::expect_objects({e1, e2, e3, e4, e5}, b);
}

TEST_F(VideoItemsInterop, RtspStreams) {
    // The path has no leading slash; the writer puts one between port and path.
    upnp_video_item *cam = video("r1", "live/cam1", 0);
    upnp_video_item *query = video("r2", "live/cam 2?a=1&b=2", 0);
    query->title = dup("Cam 2");

    interop::Browse b = answer({stream(cam, "rtsp-rtp-udp"), stream(query, "rtsp-rtp-udp")});

    // The writer puts video/mp4 into the fourth field behind an empty third:
    // the peer reads no MIME type at all.
    auto rtsp = [](const std::string &uri) {
        // Starts from a res with an empty MIME type, then swaps in the protocol and the fourth
        // field that the writer really produces.
        ExpectedRes r = interop::plain_res(uri, "");
        r.protocol = "rtsp-rtp-udp";
        r.fourth = "video/mp4";
        return r;
    };
    // Without a title a stream is called "unknown", not after the last part of its path as a
    // stored video is.
    ExpectedObject e1 = interop::expected_item("r1", "v", "unknown", "object.item.videoItem.movie");
    e1.res = {rtsp("rtsp://192.168.1.20:554/live/cam1")};
    // A blank stays a blank: no URL parser takes that URL.
    ExpectedObject e2 = interop::expected_item("r2", "v", "Cam 2", "object.item.videoItem.movie");
    // The ampersand must survive the XML round trip as a plain "&". Unlike the path of a stored
    // file, this one is not escaped.
    e2.res = {rtsp("rtsp://192.168.1.20:554/live/cam 2?a=1&b=2")};
    e2.res[0].url_parses = false;

    interop::expect_objects({e1, e2}, b);
}

}  // namespace
