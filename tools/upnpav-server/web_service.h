// The web service: libupnp's virtual-directory callbacks for every URL the
// library writes, and for the device's own files (SCPDs, icons).
#pragma once

#include <cstdint>
#include <string>

#include "media_index.h"

namespace server {

class PictureCache;

// What a requested path resolves to.
struct WebTarget {
    std::string file;            // the file to send (a media file or a cached copy)
    std::string memory;          // or these bytes (the device's own files)
    bool in_memory = false;
    uint64_t size = 0;
    int64_t mtime = 0;
    std::string content_type;
    std::string extra_headers;   // DLNA headers, CRLF-terminated lines
};

// Maps a request path (as libupnp hands it over) to what is sent; false for
// anything that is not a shared file reached through a URL we write: the
// caller answers 404.  Thread-safe.
bool resolve_request(const MediaIndex &index, PictureCache &cache, const std::string &path, WebTarget *out,
                     std::string *why);

// Installs the callbacks and the URL prefixes; `index` and `cache` outlive
// the stack.
bool web_service_start(const MediaIndex *index, PictureCache *cache, std::string *error);
// From now on every transfer ends at its next read and nothing new is
// resolved: the stack can stop without waiting for a client's whole stream.
void web_service_stop();

}  // namespace server
