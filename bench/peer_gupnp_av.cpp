/*
 * Renders a fixed set of tracks with GUPnP-AV's DIDL-Lite writer, so that the cost can be timed.
 * The constructor parses the protocolInfo texts ahead of time and leaves one pointer per track, in
 * track order. write() walks the tracks and those pointers by the same index, builds a new
 * document on each call and escapes it. The tracks are held by reference, so the caller's vector
 * must outlive the writer and keep its length and order.
 */
#include "peer_gupnp_av.h"

#include <libgupnp-av/gupnp-av.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace bench {

PeerWriter::PeerWriter(const std::vector<PeerTrack> &tracks) : tracks_(tracks) {
    std::map<std::string, void *> parsed;
    for (const PeerTrack &t : tracks_) {
        // Indexing the map inserts a null for a new text, so null here means not parsed yet, and
        // the reference stores the result back. Texts A, A, B cost two parses and give the
        // pointers a, a, b.
        void *&info = parsed[t.protocol_info];
        if (info == nullptr) {
            GError *error = nullptr;
            info = gupnp_protocol_info_new_from_string(t.protocol_info.c_str(), &error);
            if (info == nullptr) {
                std::fprintf(stderr, "peer: protocolInfo %s refused\n", t.protocol_info.c_str());
                std::abort();
            }
        }
        protocol_infos_.push_back(info);
    }
}

PeerWriter::~PeerWriter() {
    // Tracks with equal texts share one object and one reference to it, so each distinct pointer
    // is released once, however often the vector repeats it.
    std::map<void *, bool> seen;
    for (void *info : protocol_infos_)
        if (!seen[info]) {
            seen[info] = true;
            g_object_unref(info);
        }
}

size_t PeerWriter::write(std::string *result) {
    GUPnPDIDLLiteWriter *writer = gupnp_didl_lite_writer_new(nullptr);
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const PeerTrack &t = tracks_[i];
        const TrackValues &v = t.values;
        GUPnPDIDLLiteItem *item = gupnp_didl_lite_writer_add_item(writer);
        GUPnPDIDLLiteObject *o = GUPNP_DIDL_LITE_OBJECT(item);
        gupnp_didl_lite_object_set_id(o, v.id.c_str());
        gupnp_didl_lite_object_set_parent_id(o, v.parent_id.c_str());
        gupnp_didl_lite_object_set_restricted(o, FALSE);
        gupnp_didl_lite_object_set_title(o, v.title.c_str());
        gupnp_didl_lite_object_set_upnp_class(o, "object.item.audioItem.musicTrack");
        GUPnPDIDLLiteContributor *artist = gupnp_didl_lite_object_add_artist(o);
        gupnp_didl_lite_contributor_set_name(artist, v.artist.c_str());
        // The add calls hand the caller a reference of its own. Dropping it leaves the element in
        // the writer's document.
        g_object_unref(artist);
        gupnp_didl_lite_object_set_album(o, v.album.c_str());
        gupnp_didl_lite_object_set_genre(o, v.genre.c_str());
        gupnp_didl_lite_object_set_track_number(o, static_cast<int>(v.track_number));
        gupnp_didl_lite_object_set_date(o, v.date.c_str());
        gupnp_didl_lite_object_set_album_art(o, t.album_art_url.c_str());
        GUPnPDIDLLiteResource *res = gupnp_didl_lite_object_add_resource(o);
        gupnp_didl_lite_resource_set_protocol_info(res, static_cast<GUPnPProtocolInfo *>(protocol_infos_[i]));
        gupnp_didl_lite_resource_set_size64(res, static_cast<gint64>(v.size));
        gupnp_didl_lite_resource_set_duration(res, v.duration_seconds);
        gupnp_didl_lite_resource_set_uri(res, t.res_url.c_str());
        g_object_unref(res);
        g_object_unref(item);
    }
    char *document = gupnp_didl_lite_writer_get_string(writer);
    // The one level of escaping the document needs to be the SOAP Result.
    char *escaped = g_markup_escape_text(document, -1);
    // Measured after escaping, so a "<" of the document counts as the four bytes of "&lt;".
    size_t length = std::strlen(escaped);
    if (result != nullptr) *result = escaped;
    g_free(escaped);
    g_free(document);
    g_object_unref(writer);
    return length;
}

}  // namespace bench
