// The web service: every URL the library writes, and the device's own files
// (SCPDs, icons), served from plain requests.  Media and cached pictures go
// out from an open descriptor; the device's files from memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client_table.h"
#include "media_index.h"
#include "net/http.h"

namespace server {

class PictureCache;

// What a requested path resolves to.
struct WebTarget {
    int fd = -1;                         // the file to send (a media file or a cached copy), or
    const unsigned char *memory = nullptr;  // these bytes (the device's own files)
    uint64_t size = 0;
    std::string content_type;
    std::string content_features;        // contentFeatures.dlna.org, when the URL has a profile
    media::Kind kind = media::Kind::Folder;  // Folder: none of the media kinds
    std::string extension;               // of a media file, lower case: the client's MIME override
    bool caption = false;                // a caption file (text, any transfer mode)
    std::vector<std::string> captions;   // a video's caption files
    WebTarget() = default;
    WebTarget(WebTarget &&other) noexcept;
    WebTarget &operator=(WebTarget &&other) noexcept;
    WebTarget(const WebTarget &) = delete;
    WebTarget &operator=(const WebTarget &) = delete;
    ~WebTarget();
};

class WebService {
public:
    // `folders` are the media folders; index and cache outlive the service.
    WebService(const MediaIndex &index, PictureCache &cache, const std::vector<MediaFolder> &folders);

    // Maps a raw request path to what is sent, opened; false for anything
    // that is not a shared file reached through a URL we write, or one of
    // the device's files (the caller answers 404).  Thread-safe.
    bool resolve(const std::string &path, const std::string &client_info, WebTarget *out, std::string *why);
    // GET or HEAD of a resource: DLNA headers, ranges, as the client's kind
    // wants them (null: as for a generic client).
    HttpAnswer serve(const HttpRequest &request, const clients::ClientKind *kind = nullptr);
    // From now on nothing new is resolved.
    void stop() { stopping_ = true; }

private:
    bool folder_cover(const std::string &track, std::string *cached, std::string *why);
    bool open_confined(const std::string &file, const std::function<bool(const std::string &)> &known,
                       const char *unknown, std::string *real, WebTarget *out, std::string *why);
    bool open_media(const std::string &file, std::string *real, media::MediaObject *object, WebTarget *out,
                    std::string *why);
    bool open_caption(const std::string &file, WebTarget *out, std::string *why);

    const MediaIndex &index_;
    PictureCache &cache_;
    std::vector<std::string> roots_;  // the media folders' real paths
    std::atomic<bool> stopping_{false};
};

}  // namespace server
