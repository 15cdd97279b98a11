// The profile chooser on any media record and client description, and the
// video writer that announces it: a profile only for content of a container
// DLNA knows, a fourth field that fits, and a res that reads back the
// record's numbers.
#include "fuzz_media.h"

#include <cstring>

using namespace upnpav_fuzz;

// Works in three steps on the same info and client text: choose a profile, build the fourth field
// from it, then have the video writer produce an element. The first two are checked directly, the
// last by parsing the element.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    InputScope scope(data);
    upnpav_media_info info{};
    // Short input yields fewer bytes than asked for, and the rest of info stays zero. The raw copy
    // lets fields hold values outside their named constants. The guard avoids a memcpy from a
    // possibly null pointer.
    std::vector<uint8_t> raw = data.ConsumeBytes<uint8_t>(sizeof info);
    if (!raw.empty()) std::memcpy(&info, raw.data(), raw.size());
    FuzzFilter filter(data);
    PickedText client(data, kClientInfos);

    dlna_format_profile_id pn = libupnpav_choose_dlna_profile(&info, client.get());
    const char *name = libupnpav_dlna_profile_name(pn);
    FUZZ_CHECK(name != nullptr);
    FUZZ_CHECKF(pn <= DLNA_PROFILE_LAST, "profile %u", pn);
    // Profile 0 stands for no match. Its name may be empty but not NULL, since strstr reads it
    // below.
    FUZZ_CHECKF(pn == 0 || name[0] != '\0', "profile %u has no name", pn);
    const uint8_t c = info.container;
    // A container byte outside this list must give profile 0. If the chooser learns a new
    // container, it has to be added here too.
    const bool known = c == UPNPAV_CONTAINER_MP4 || c == UPNPAV_CONTAINER_MPEG_TS || c == UPNPAV_CONTAINER_MPEG_PS ||
                       c == UPNPAV_CONTAINER_ASF || c == UPNPAV_CONTAINER_MP3 || c == UPNPAV_CONTAINER_ADTS ||
                       c == UPNPAV_CONTAINER_WAV || c == UPNPAV_CONTAINER_AC3 || c == UPNPAV_CONTAINER_JPEG ||
                       c == UPNPAV_CONTAINER_PNG || c == UPNPAV_CONTAINER_GIF;
    FUZZ_CHECKF(pn == 0 || known, "profile %u for container %u", pn, c);
    const bool ts = std::strstr(name, "_TS_") != nullptr;
    FUZZ_CHECKF(!ts || c == UPNPAV_CONTAINER_MPEG_TS, "%s outside a transport stream", name);

    // Starts as NULL so that a call which stores nothing is noticed. NULL is accepted only while
    // allocations are being refused.
    char *fourth = nullptr;
    libupnpav_get_resource_string_for_media_params(client.get(), pn, 0, 0, &fourth);
    FUZZ_CHECK(fourth != nullptr || scope.refusing());
    if (fourth != nullptr) {
        FUZZ_CHECK(std::strlen(fourth) < 127);  // never cut
        FUZZ_CHECK(pn == 0 || std::strstr(fourth, name) != nullptr);
        slab_cbcontext_free(fourth, "fuzz", __LINE__);
    }

    auto *item = static_cast<upnp_video_item *>(slab_dcalloc(1, sizeof(upnp_video_item), "fuzz", __LINE__));
    if (item == nullptr) return 0;
    // The record's texts are fixed and plain, so info, filter and client are what vary. Each copy
    // may itself be refused, which is why the NULL branch below looks at these three fields.
    item->id = slab_dstrdup("v1", "fuzz", __LINE__);
    item->parent_id = slab_dstrdup("v", "fuzz", __LINE__);
    item->path = slab_dstrdup("/media/film.mp4", "fuzz", __LINE__);
    item->size = 1000;
    char *element = libupnpav_xml_create_video_item_tag_with_info(item, &info, "192.168.1.2", "8200", filter.get(),
                                                                  nullptr, client.get(), 0, null_log());
    if (element == nullptr) {
        FUZZ_CHECK(scope.refusing() || item->id == nullptr || item->parent_id == nullptr || item->path == nullptr);
    } else {
        ParsedElement parsed(element);
        const upnpav_filter_values *f = filter.get();
        xmlNode *res = parsed.find("res");
        // An element without res is fine when there is no filter or its res flag is clear.
        bool want_res = f != nullptr && f->res != 0;
        FUZZ_CHECK(res != nullptr || !want_res || scope.refusing());
        if (res != nullptr && !scope.refusing()) {
            uint32_t width = info.width, height = info.height, bitrate = info.bitrate;
            std::string resolution = parsed.attr("res", "resolution");
            // Both dimensions must be nonzero: 1920 and 1080 give "1920x1080", while 1920 and 0
            // must give no resolution, which is compared as an empty string.
            bool asked = f->res_resolution != 0 && width != 0 && height != 0;
            FUZZ_CHECK(resolution == (asked ? std::to_string(width) + "x" + std::to_string(height) : ""));
            std::string rate = parsed.attr("res", "bitrate");
            // The attribute carries an eighth of info.bitrate, rounded down: 128000 is written as
            // "16000". A bitrate of 7 gives 0, and the attribute must then be left out.
            asked = f->res_bitrate != 0 && bitrate / 8 != 0;
            FUZZ_CHECK(rate == (asked ? std::to_string(bitrate / 8) : ""));
        }
        slab_cbcontext_free(element, "fuzz", __LINE__);
    }
    // The record is still owned here whether or not the writer produced an element, so both paths
    // end in this call.
    libupnpav_free_upnp_video_item(item);
    return 0;
}
