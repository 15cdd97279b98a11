// The element of an internet radio station: a music track whose only
// resource is the station's stream, relayed through the server or direct.
#include "libupnpav_contenttype/url_prefix.h"
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_xml/xml_builder.h"
#include "libupnpav_xml/xml_item_frame.h"
#include "libupnpav_xml/xml_media.h"
#include "libupnpav_xml/xml_property.h"
#include "libupnpav_xml/xml_resource.h"

namespace {

constexpr char kMusicTrack[] = "object.item.audioItem.musicTrack";
constexpr char kStationMime[] = "audio/mpeg";

// Relayed through the server under /ST/AUDIO/DLNA-{pn}-{ci}/, the station
// URL less its "http://"; the element never has size or duration.
void relayed_resource(upnpav::ResourceText &out, const upnpav::ProtocolInfo &protocol_info,
                      const upnpav::DlnaParams &params, const char *escaped_url, const char *ipaddr,
                      const char *port, const char *duration, const char *user_agent, clog2file *log) {
    out.clear();
    if (!protocol_info.made()) return;
    upnpav::UrlPrefix prefix;
    upnpav::format_prefix_default(prefix, "AUDIO", params.profile_id, params.ci, 1);
    upnpav_filter_values res_only{};
    res_only.res = 1;
    upnpav::format_resource_audio_video(out, protocol_info.c_str(), nullptr, escaped_url, 2, prefix.c_str(), nullptr,
                                        ipaddr, port, duration, &res_only, user_agent, log);
}

}  // namespace

extern "C" char *libupnpav_xml_create_stations_item_tag(const upnp_audio_item *item,
                                                        const char *ipaddr, const char *port,
                                                        const char *user_agent, clog2file *log) {
    if (item == nullptr) return nullptr;
    const char *path = item->path;
    if (path == nullptr) return nullptr;

    upnpav::DlnaParams params;
    if (ipaddr != nullptr) {
        params = upnpav::DlnaParams::audio(path, user_agent);
        if (params.profile_id == DLNA_PROFILE_NONE) params.profile_id = DLNA_PROFILE_MP3;
    } else {
        params.profile_id = DLNA_PROFILE_MP3;
        params.flags = libupnpav_get_dlna_resource_flags_for_audio_video();
    }
    upnpav::ProtocolInfo protocol_info;
    protocol_info.make(kStationMime, params);

    // The relayed URL carries the station URL escaped for both levels, so a
    // query's ampersand stays intact in the answer.
    upnpav::ResourceText res;
    if (ipaddr != nullptr) {
        upnpav::ElementBuilder escaped_url;
        if (!escaped_url.add_escaped(path)) return nullptr;
        relayed_resource(res, protocol_info, params, escaped_url.c_str(), ipaddr, port, item->duration, user_agent,
                         log);
    }

    const char *id = item->id;
    const char *parent_id = item->parent_id;
    if (id == nullptr || parent_id == nullptr) return nullptr;
    const char *title = item->title;
    const char *artist = item->artist;

    upnpav::ElementBuilder b;
    upnpav::item_open(b, id, parent_id, nullptr, nullptr);
    upnpav::item_title_class(b, title != nullptr ? title : "unknown", kMusicTrack,
                             upnpav::TitleLayout::kSpaced);
    if (!upnpav::is_empty(artist)) {
        // Written whatever the client's filter says.
        b.add_property_escaping(PROPERTY_ACTOR, artist, nullptr);
        b.add_property_escaping(PROPERTY_ALBUM_ARTIST, artist, nullptr);
    }
    if (ipaddr != nullptr) {
        res.add_to(b);
    } else if (protocol_info.made()) {
        b.add_text(" &lt;res protocolInfo=&quot;");
        b.add_text(protocol_info.c_str());
        b.add_text("&quot; &gt;");
        b.add_escaped(path);
        b.add_text("&lt;/res&gt;");
    }
    upnpav::item_close(b);
    return b.take();
}
