// The server's settings: command-line flags and the same keys in an
// optional key=value file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "media_index.h"

namespace server {

struct Settings {
    std::vector<MediaFolder> folders;
    std::string name = "upnpav media server";
    std::string interface;  // serve this interface's IPv4 address ...
    std::string address;    // ... or this address (neither: loopback)
    unsigned port = 0;      // 0: 49152 or the first free one above
    std::string state_dir;  // default_state_dir() when empty
    std::string db;         // <state_dir>/media.db when empty
    std::string log;        // empty: standard error
    unsigned max_count = 500;
    // Whole Browse and Search answers kept for clients that ask again (0:
    // none kept).
    size_t answer_cache_bytes = 8u << 20;
    // The root lists the views (music by artist, album, genre; photos by
    // date) and the folders; false: the folder tree alone, as it was.
    bool full_tree = true;
    // The user's client kinds (--clients FILE) and pins (client=ADDRESS,KIND,
    // repeatable), checked against the table when the server starts; `where`
    // ("FILE:LINE" or "--client") names the pin in messages.
    std::string clients_table;
    struct ClientPin {
        std::string value, where;
    };
    std::vector<ClientPin> client_pins;
    bool debug = false;
    bool help = false;
    bool version = false;
};

// Fills *s from argv (and the --config file it names, whose keys the flags
// given on the command line override); false with a message in *error.
bool parse_settings(int argc, char **argv, Settings *s, std::string *error);

// $STATE_DIRECTORY (a systemd service's), else $XDG_STATE_HOME/upnpav-server,
// or ~/.local/state/upnpav-server.
std::string default_state_dir();

extern const char kUsage[];

}  // namespace server
