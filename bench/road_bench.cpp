// Whole Browse answers of 1000 objects, side by side with the peer writing
// the same tracks and with the limit: copying the answer's bytes once.
#include "bench_data.h"
#include "bench_measure.h"
#include "bench_registry.h"
#include "bench_write.h"
#ifdef UPNPAV_BENCH_PEER
#include "peer_gupnp_av.h"
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench {
namespace {

struct Road {
    const char *name;
    int type;  // of the folder's objects, or Folder::kMixed
    std::unique_ptr<Folder> folder;
    std::unique_ptr<BrowseArgs> args;
};

void BM_Browse(benchmark::State &state, Road *road) {
    Footprint fp = footprint([&] { return browse(*road->args, *road->folder); });
    for (auto _ : state) benchmark::DoNotOptimize(browse(*road->args, *road->folder));
    report(state, kObjects, fp);
}

void BM_Memcpy(benchmark::State &state, size_t size) {
    std::vector<char> from(size, 'x'), to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    Footprint fp;
    fp.out_bytes = size;
    report(state, kObjects, fp);
}

#ifdef UPNPAV_BENCH_PEER
// Our element text holds every value escaped once more than the DIDL-Lite
// document the peer writes; undo that level for the values handed to it.
std::string unescape(const std::string &s) {
    static const struct {
        const char *ref;
        char c;
    } kRefs[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool matched = false;
        for (const auto &r : kRefs) {
            size_t n = std::strlen(r.ref);
            if (s.compare(i, n, r.ref) == 0) {
                out += r.c;
                i += n;
                matched = true;
                break;
            }
        }
        if (!matched) out += s[i++];
    }
    return out;
}

// The text between `open` (from `from` on) and `close`; aborts when absent.
std::string between(const std::string &text, const char *open, const char *close, size_t from = 0) {
    size_t a = text.find(open, from);
    size_t b = a == std::string::npos ? a : text.find(close, a + std::strlen(open));
    if (b == std::string::npos) {
        std::fprintf(stderr, "peer: no %s...%s in %s\n", open, close, text.c_str());
        std::abort();
    }
    a += std::strlen(open);
    return text.substr(a, b - a);
}

// The peer writes what our music-track writer wrote: the same texts, and
// the protocolInfo, URL and album-art URL taken from our elements.
std::vector<PeerTrack> peer_tracks(const Folder &folder, const upnpav_filter_values *filter) {
    std::vector<PeerTrack> tracks;
    int i = 0;
    for (const Object &o : folder.objects()) {
        char *element = write_object(o, filter);
        if (element == nullptr) std::abort();
        std::string text = element;
        release(element);
        PeerTrack t;
        t.values = track_values(i++);
        t.protocol_info = unescape(between(text, "&lt;res protocolInfo=&quot;", "&quot;"));
        size_t res = text.find("&lt;res ");
        t.res_url = unescape(between(text, "&gt;", "&lt;/res&gt;", text.find("&gt;", res)));
        std::string art = between(text, "&lt;upnp:albumArtURI", "&lt;/upnp:albumArtURI&gt;");
        t.album_art_url = unescape(art.substr(art.find("&gt;") + 4));
        tracks.push_back(t);
    }
    return tracks;
}

void BM_Peer(benchmark::State &state, PeerWriter *peer) {
    Footprint fp;
    fp.out_bytes = peer->write();
    for (auto _ : state) benchmark::DoNotOptimize(peer->write());
    report(state, kObjects, fp);
}
#endif

}  // namespace

void register_roads() {
    // Kept for the whole run; the benchmarks point at them.
    static Road roads[] = {{"music_tracks", UPNPAV_OBJECT_AUDIO, nullptr, nullptr},
                           {"videos", UPNPAV_OBJECT_VIDEO, nullptr, nullptr},
                           {"music_tracks_with_info", kTrackWithInfo, nullptr, nullptr},
                           {"videos_with_info", kVideoWithInfo, nullptr, nullptr},
                           {"photos_4000x3000", UPNPAV_OBJECT_IMAGE, nullptr, nullptr},
                           {"mixed_folder", Folder::kMixed, nullptr, nullptr}};
    for (Road &road : roads) {
        road.folder.reset(new Folder(road.type, kObjects));
        road.args.reset(new BrowseArgs("*"));
        size_t size = browse(*road.args, *road.folder);
        std::string name = road.name;
        add("browse/" + name, BM_Browse, &road);
#ifdef UPNPAV_BENCH_PEER
        if (road.type == UPNPAV_OBJECT_AUDIO) {
            upnpav_filter_values *all = upnpav_read_filter_values("*");
            static std::vector<PeerTrack> tracks = peer_tracks(*road.folder, all);
            upnpav_filter_values_free(all);
            static PeerWriter peer(tracks);
            add("peer_gupnp_av/" + name, BM_Peer, &peer);
        }
#endif
        add("memcpy/" + name, BM_Memcpy, size);
    }
}

}  // namespace bench
