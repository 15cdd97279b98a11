// One ContentDirectory action answered the way a media server does it with
// the library: arguments through the request reader and its checks, the
// Filter through the filter reader, one record and one element writer call
// per object, and the document assembled from the element texts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <libupnpav.h>

#include "media_tree.h"

namespace browse {

struct Server {
    std::string ip = "127.0.0.1";
    std::string port = "49152";
    unsigned max_count = 500;
    bool no_limit = false;
    bool numbered_urls = false;
    const char *user_agent = nullptr;   // null: the client sent none
    const char *client_info = nullptr;
    clog2file *log = nullptr;
};

struct Answer {
    int error = 0;               // 0, or the UPnP error code of the refusal
    std::string error_detail;    // why, in words
    bool search = false;         // a SearchResponse rather than a BrowseResponse
    std::string result;          // the Result text, escaped once
    unsigned number_returned = 0;
    unsigned total_matches = 0;
    unsigned update_id = 0;
};

using Args = std::vector<std::pair<std::string, std::string>>;
using Warn = std::function<void(const std::string &)>;

Answer answer_action(const MediaTree &tree, const std::string &action, const Args &args,
                     const Server &server, const Warn &warn);

// The allocator tag of every block the tool itself allocates.
extern const char kToolModule[];

}  // namespace browse
