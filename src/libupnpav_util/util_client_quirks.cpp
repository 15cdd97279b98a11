// Client quirks keyed on the client description the media server received.
#include "libupnpav_util/upnpav_common.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// Sony clients announce their model version as a piece mv="1.7" of a
// ";"-separated description; those below 2.0 choke on DLNA.ORG_FLAGS and
// on the plain transport-stream profile.
int libupnpav_is_incompatible_sony_client(const char *client_info) {
    if (client_info == nullptr || std::strstr(client_info, "Sony") == nullptr) return 0;
    upnpav::ListPtr pieces(stringlist_split(client_info, ";"));
    for (stringlist *node = pieces.get(); node != nullptr; node = node->next) {
        char *piece = node->text;
        size_t len = std::strlen(piece);
        if (len < 3) continue;
        if (*piece == ' ') {
            ++piece;
            --len;
        }
        if (piece[0] != 'm' || piece[1] != 'v') continue;
        if (len < 5) continue;
        piece[len - 1] = '\0';  // the closing quote; the piece is the list's copy
        // Past mv=" ; a NaN compares false and so counts as compatible.
        double version = std::strtod(piece + 4, nullptr);
        return version < 2.0 ? 1 : 0;
    }
    return 0;
}

}  // extern "C"
