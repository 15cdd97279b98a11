// The peer: GUPnP-AV's DIDL-Lite writer producing the same music tracks.
#ifndef UPNPAV_BENCH_PEER_GUPNP_AV_H
#define UPNPAV_BENCH_PEER_GUPNP_AV_H

#include "bench_data.h"

#include <string>
#include <vector>

namespace bench {

// The values of one track as our writer wrote them, for the peer to write.
struct PeerTrack {
    TrackValues values;
    std::string protocol_info, res_url, album_art_url;
};

// Writes the tracks as one DIDL-Lite document, then escapes it once so that
// it can be the text of the SOAP Result, as ours is.  Returns its length.
class PeerWriter {
public:
    explicit PeerWriter(const std::vector<PeerTrack> &tracks);
    ~PeerWriter();
    PeerWriter(const PeerWriter &) = delete;
    PeerWriter &operator=(const PeerWriter &) = delete;
    size_t write(std::string *result = nullptr);

private:
    const std::vector<PeerTrack> &tracks_;
    // One parsed protocolInfo per distinct text, made before the timing:
    // the peer's best case.
    std::vector<void *> protocol_infos_;
};

}  // namespace bench

#endif
