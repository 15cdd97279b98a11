/*
 * Turns records into element texts and joins them into a whole Browse answer. write_object maps
 * one object to its library writer, and the other two functions loop over a folder with it:
 * write_folder only counts bytes and drops each text, while browse starts from the request
 * arguments and collects the elements in a list. Each element is released as soon as it has been
 * counted or copied, so one element text is held at a time.
 */
#include "bench_write.h"

#include "bench_measure.h"

#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// A typical probe's findings: an MP3 track and an H.264/AAC film.
upnpav_media_info track_streams() {
    // The empty braces zero the whole struct, so fields not named below, such as the video ones,
    // hold zero.
    upnpav_media_info m{};
    m.container = UPNPAV_CONTAINER_MP3;
    m.audio_codec = UPNPAV_AUDIO_MP3;
    m.sample_rate = 44100;
    m.channels = 2;
    m.bitrate = 320000;
    return m;
}
upnpav_media_info video_streams() {
    upnpav_media_info m{};
    m.container = UPNPAV_CONTAINER_MP4;
    m.video_codec = UPNPAV_VIDEO_H264;
    m.audio_codec = UPNPAV_AUDIO_AAC;
    m.video_profile = UPNPAV_H264_HIGH;
    m.video_level = 40;
    m.width = 1920;
    m.height = 1080;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.bitrate = 8000000;
    m.sample_rate = 48000;
    m.channels = 2;
    return m;
}
// Filled once at program start, so the timed loops only pass a pointer and never pay for building
// them.
const upnpav_media_info kTrackStreams = track_streams();
const upnpav_media_info kVideoStreams = video_streams();

}  // namespace

// The casts trust o.type to match the record, which Folder guarantees by choosing maker and type
// together. The item and station writers take no filter, so it has no effect on those objects.
char *write_object(const Object &o, const upnpav_filter_values *filter) {
    switch (o.type) {
    case UPNPAV_OBJECT_CONTAINER:
        return libupnpav_xml_create_container_tag(static_cast<upnp_container *>(o.record), filter, nullptr);
    case UPNPAV_OBJECT_ITEM: return libupnpav_xml_create_item_tag(static_cast<const upnp_item *>(o.record));
    case UPNPAV_OBJECT_AUDIO:
        return libupnpav_xml_create_audio_item_tag(static_cast<upnp_audio_item *>(o.record), kIpAddr, kPort,
                                                   filter, kUserAgent, 0, nullptr);
    case kStation:
        return libupnpav_xml_create_stations_item_tag(static_cast<upnp_audio_item *>(o.record), kIpAddr, kPort,
                                                      kUserAgent, nullptr);
    case UPNPAV_OBJECT_VIDEO:
        return libupnpav_xml_create_video_item_tag(static_cast<upnp_video_item *>(o.record), kIpAddr, kPort,
                                                   filter, kUserAgent, nullptr, 0, nullptr);
    case kStream:
        return libupnpav_xml_create_streaming_video_item_tag(static_cast<upnp_video_item *>(o.record), kIpAddr,
                                                             kPort, "rtsp-rtp-udp", kUserAgent, nullptr, nullptr,
                                                             nullptr);
    case UPNPAV_OBJECT_IMAGE:
        return libupnpav_xml_create_image_item_tag_msrv4(static_cast<upnp_image_item *>(o.record), kIpAddr, kPort,
                                                         filter, kUserAgent, nullptr);
    case kTcloudPhoto:
        return libupnpav_xml_create_image_item_tag_tcloud(static_cast<upnp_image_item *>(o.record), kIpAddr, kPort,
                                                          filter, kUserAgent, nullptr);
    case kHidrivePhoto:
        return libupnpav_xml_create_image_item_tag_hidrive(static_cast<upnp_image_item *>(o.record), kIpAddr,
                                                           kPort, filter, kUserAgent, nullptr);
    case kTrackWithInfo:
        return libupnpav_xml_create_audio_item_tag_with_info(static_cast<upnp_audio_item *>(o.record), &kTrackStreams,
                                                             kIpAddr, kPort, filter, kUserAgent, 0, nullptr);
    case kVideoWithInfo:
        return libupnpav_xml_create_video_item_tag_with_info(static_cast<upnp_video_item *>(o.record), &kVideoStreams,
                                                             kIpAddr, kPort, filter, kUserAgent, nullptr, 0, nullptr);
    // Reached only for a type without a writer. A mixed folder does not get here, because its
    // objects carry their resolved types.
    default: return nullptr;
    }
}

size_t write_folder(const Folder &folder, const upnpav_filter_values *filter) {
    size_t bytes = 0;
    for (const Object &o : folder.objects()) {
        char *element = write_object(o, filter);
        if (element == nullptr) std::abort();
        // Counts the text without its terminating zero. The length must be taken before the
        // release on the next line.
        bytes += std::strlen(element);
        release(element);
    }
    return bytes;
}

// The order matters: the filter comes out of the read request, the elements need the filter, and
// the join needs the complete list. Any failed step aborts, so a benchmark never times a partial
// answer.
size_t browse(BrowseArgs &args, const Folder &folder, char **result) {
    UPNPAV_REQ *req = nullptr;
    if (UPNPAV_REQ_read(args.head(), kUserAgent, 0, 5000, &req, nullptr) != 0) std::abort();
    if (UPNPAV_REQ_check_action_args("Browse", req, nullptr) != 0) std::abort();
    upnpav_filter_values *filter = upnpav_read_filter_values(req->filter);

    stringlist *list = nullptr;
    // Stage 0 adds the opening document tag and stage 2, set after the loop, the closing one. The
    // value is set explicitly before each call, so it does not matter what the first call leaves
    // in it.
    int stage = 0;
    libupnpav_xml_add_didl_tag(&list, &stage);
    for (const Object &o : folder.objects()) {
        char *element = write_object(o, filter);
        if (element == nullptr) std::abort();
        stringlist_append_string(&list, element);  // the list keeps its own copy
        release(element);
    }
    stage = 2;
    libupnpav_xml_add_didl_tag(&list, &stage);
    // The joined text is separate from the list, so the list can be freed below while the text is
    // still in use.
    char *text = libupnpav_xml_create_browse_response(list);
    if (text == nullptr) std::abort();
    size_t length = std::strlen(text);

    stringlist_free(&list);
    upnpav_filter_values_free(filter);
    UPNPAV_REQ_free(req);
    // With a result pointer the caller becomes the owner and must release the text; without one it
    // is dropped here. The length was taken earlier, so it stays valid either way.
    if (result != nullptr)
        *result = text;
    else
        release(text);
    return length;
}

}  // namespace bench
