#include "web_service.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <libupnpav.h>

#include "device.h"
#include "folder_art.h"
#include "log.h"
#include "net/rules.h"
#include "captions.h"
#include "picture_cache.h"
#include "records.h"
#include "url_target.h"

namespace server {

namespace {

constexpr const char *kModule = "upnpav-server";

WebTarget &take(WebTarget &to, WebTarget &from) {
    if (&to == &from) return to;
    if (to.fd >= 0) ::close(to.fd);
    to.fd = from.fd;
    from.fd = -1;
    to.memory = from.memory;
    to.size = from.size;
    to.content_type = std::move(from.content_type);
    to.content_features = std::move(from.content_features);
    to.kind = from.kind;
    to.extension = std::move(from.extension);
    to.caption = from.caption;
    to.captions = std::move(from.captions);
    return to;
}

media::Kind kind_of_segment(const std::string &seg) {
    if (seg == "AUDIO") return media::Kind::Audio;
    if (seg == "VIDEO") return media::Kind::Video;
    if (seg == "IMAGE") return media::Kind::Image;
    return media::Kind::Folder;
}

// Content-Type and contentFeatures of a resource, from the library's typing
// of the file and the profile and conversion indicator of the URL (the same
// values its protocolInfo carried).  `streams` for an audio or video file
// whose element came from its stream record: its profile may be any of the
// library's, and content of none still has OP, CI and FLAGS.  The typing
// keeps no state: no lock.
void describe(const std::string &typed_name, int profile, int ci, const std::string &client_info, WebTarget *t,
              bool streams = false) {
    char *mime = nullptr, *upnp_class = nullptr;
    if (libupnpav_get_mimetype_by_filename(typed_name.c_str(), &mime, &upnp_class, 0) == 0 && mime != nullptr)
        t->content_type = mime;
    slab_cbcontext_free(mime, kModule, __LINE__);
    slab_cbcontext_free(upnp_class, kModule, __LINE__);
    uint32_t pn = profile > 0 ? static_cast<uint32_t>(profile) : 0, conv = ci > 0 ? static_cast<uint32_t>(ci) : 0;
    const char *info = client_info.empty() ? nullptr : client_info.c_str();
    char *fourth = nullptr;
    if (streams) {
        libupnpav_get_resource_string_for_media_params(info, pn, conv, DLNA_FLAGS_AUDIO_VIDEO, &fourth);
        if (const char *own = media::profile_mime(pn)) t->content_type = own;
    } else {
        libupnpav_get_resource_string_for_dlna_params(info, pn, conv, 0, &fourth);
    }
    if (fourth != nullptr) t->content_features = fourth;
    slab_cbcontext_free(fourth, kModule, __LINE__);
}

// A file of ours (the picture cache's): opened as it is.
bool open_plain(const std::string &path, WebTarget *t) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (t->fd >= 0) ::close(t->fd);
    t->fd = fd;
    t->size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool refuse(std::string *why, const std::string &text) {
    *why = text;
    return false;
}

}  // namespace

WebTarget::WebTarget(WebTarget &&other) noexcept { take(*this, other); }
WebTarget &WebTarget::operator=(WebTarget &&other) noexcept { return take(*this, other); }
WebTarget::~WebTarget() {
    if (fd >= 0) ::close(fd);
}

WebService::WebService(const MediaIndex &index, PictureCache &cache, const std::vector<MediaFolder> &folders)
    : index_(index), cache_(cache) {
    for (const MediaFolder &f : folders) {
        char buf[PATH_MAX];
        if (::realpath(f.path.c_str(), buf) != nullptr) roots_.emplace_back(buf);
    }
}

// A clean path the client named: its real path inside a media folder,
// which `known` must accept (the index holds it), opened beneath the
// folder as a regular file.
bool WebService::open_confined(const std::string &file, const std::function<bool(const std::string &)> &known,
                               const char *unknown, std::string *real, WebTarget *out, std::string *why) {
    for (const std::string &root : roots_) {
        if (!media::path_inside(file, root)) continue;
        if (media::real_path_beneath(root, file, real) != media::UrlRefusal::None)
            return refuse(why, "not a file inside the media folder");
        if (!known(*real)) return refuse(why, unknown);
        int fd = media::open_beneath(root, *real);
        struct stat st;
        if (fd < 0) return refuse(why, std::string("cannot open it: ") + strerror(errno));
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return refuse(why, "not a regular file");
        }
        out->fd = fd;
        out->size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    return refuse(why, "not inside a media folder");
}

bool WebService::open_media(const std::string &file, std::string *real, media::MediaObject *object,
                            WebTarget *out, std::string *why) {
    return open_confined(
        file, [&](const std::string &r) { return index_.find_file(r, object); }, "not an indexed file", real, out,
        why);
}

// A caption is served only when the index ties it to a video it holds:
// no other text file of the media folders is reached this way.
bool WebService::open_caption(const std::string &file, WebTarget *out, std::string *why) {
    std::string format, real;
    if (!media::caption_format(file, &format)) return refuse(why, "not a caption file");
    if (!open_confined(
            file, [&](const std::string &r) { return index_.is_caption(r); }, "not the caption of an indexed video",
            &real, out, why))
        return false;
    out->caption = true;
    // The text goes as stored; its charset is named only where its bytes
    // tell it.  A large file is judged by its start.
    constexpr size_t kJudged = 1u << 20;
    std::string head(static_cast<size_t>(std::min<uint64_t>(out->size, kJudged)), '\0');
    ssize_t got = head.empty() ? 0 : ::pread(out->fd, &head[0], head.size(), 0);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::string charset = media::caption_charset(head, head.size() == out->size);
    out->content_type = media::caption_mime(format);
    if (!charset.empty()) out->content_type += "; charset=" + charset;
    return true;
}

// The cover of a track's folder, confined to the track's media folder as
// the track is, fitted to the thumbnail's size.
bool WebService::folder_cover(const std::string &track, std::string *cached, std::string *why) {
    std::string cover = media::find_folder_cover(track.substr(0, track.rfind('/')));
    if (cover.empty()) return refuse(why, "the folder holds no cover");
    for (const std::string &root : roots_) {
        if (!media::path_inside(track, root)) continue;
        std::string real;
        if (media::real_path_beneath(root, cover, &real) != media::UrlRefusal::None)
            return refuse(why, "the cover is not a file inside the media folder");
        // Read by its path, as the cache reads every picture: this open
        // refuses one that a link took out of the folder meanwhile.
        int fd = media::open_beneath(root, real);
        if (fd < 0) return refuse(why, std::string("cannot open the cover: ") + strerror(errno));
        ::close(fd);
        return cache_.fitted(real, cached, why);
    }
    return refuse(why, "not inside a media folder");
}

bool WebService::resolve(const std::string &request, const std::string &client_info, WebTarget *out,
                         std::string *why) {
    if (stopping_) return refuse(why, "stopping");
    std::string path = request.substr(0, request.find_first_of("?#"));
    if (path.compare(0, sizeof kDeviceDir - 1, kDeviceDir) == 0 && path.size() > sizeof kDeviceDir &&
        path[sizeof kDeviceDir - 1] == '/') {
        size_t size = 0;
        if (!device_file(path.substr(sizeof kDeviceDir), &out->memory, &size, &out->content_type))
            return refuse(why, "no such device file");
        out->size = size;
        return true;
    }

    media::UrlRequest url;
    size_t before = log_debug_enabled() ? slab_live_blocks(nullptr) : 0;
    media::UrlRefusal refusal = media::read_url(path, &url);
    if (log_debug_enabled())
        log_debug("GET " + path + ": slab_live_blocks " + std::to_string(before) + " -> " +
                  std::to_string(slab_live_blocks(nullptr)));
    if (refusal != media::UrlRefusal::None) return refuse(why, "not a URL this server writes");
    // The stored paths are absolute and clean: any other spelling names
    // nothing we wrote.
    if (!url.was_clean) return refuse(why, "not a path as this server writes it");

    std::string real;
    media::MediaObject object;
    switch (url.form) {
    case media::UrlForm::AlbumArt: {
        std::string cached, mime;
        WebTarget audio;
        if (!open_media(url.file, &real, &object, &audio, why)) return false;
        if (object.kind == media::Kind::Video) {
            if (!cache_.thumbnail(real, object, &cached, why)) return false;
            mime = "image/jpeg";
        } else if (object.kind != media::Kind::Audio) {
            return refuse(why, "not an indexed audio or video file");
        } else if (object.info.album_art_kind == media::kFolderArt) {
            if (!folder_cover(real, &cached, why)) return false;
            mime = "image/jpeg";
        } else if (!cache_.album_art(real, object, &cached, &mime, why)) {
            return false;
        }
        if (!open_plain(cached, out)) return refuse(why, "the album art could not be kept");
        describe(url.written, url.profile, url.ci, std::string(), out);
        if (!mime.empty()) out->content_type = mime;
        out->kind = media::Kind::Image;
        return true;
    }
    case media::UrlForm::Scaled: {
        std::string cached;
        WebTarget original;
        if (!open_media(url.file, &real, &object, &original, why)) return false;
        if (object.kind != media::Kind::Image) return refuse(why, "not an indexed picture");
        if (!cache_.scaled(real, object, url.width, url.height, &cached, why)) return false;
        if (!open_plain(cached, out)) return refuse(why, "the scaled copy could not be kept");
        describe(real, url.profile, url.ci, std::string(), out);
        out->content_type = picture_cache_mime(real);
        out->kind = media::Kind::Image;
        return true;
    }
    case media::UrlForm::Stored:
        if (url.segment == media::kCaptionSegment) return open_caption(url.file, out, why);
        if (!open_media(url.file, &real, &object, out, why)) return false;
        if (object.kind != kind_of_segment(url.segment)) return refuse(why, "the URL's kind is not the file's");
        // Only the video writer heeds the client's description (an old
        // Sony's protocolInfo): the headers say what the listing said.
        describe(real, url.profile, url.ci, object.kind == media::Kind::Video ? client_info : std::string(), out,
                 object.info.stream.container != UPNPAV_CONTAINER_UNKNOWN);
        out->kind = object.kind;
        out->extension = media::lower_extension(real);
        out->captions = std::move(object.captions);
        return true;
    default: return refuse(why, "a URL form this server does not write");
    }
}

HttpAnswer WebService::serve(const HttpRequest &request, const clients::ClientKind *kind) {
    if (request.method != "GET" && request.method != "HEAD") {
        HttpAnswer a = http_status(405);
        a.header("Allow", "GET, HEAD");
        return a;
    }
    WebTarget t;
    std::string why;
    if (!resolve(request.path, request.headers.get("X-AV-Client-Info"), &t, &why)) {
        log_debug("404 " + request.path + ": " + why);
        return http_status(404);
    }
    HttpAnswer a;
    a.header("Content-Type", kind != nullptr && !t.extension.empty() ? kind->mime_for(t.extension, t.content_type)
                                                                     : t.content_type);
    if (t.memory != nullptr) {
        a.static_body = t.memory;
        a.static_size = static_cast<size_t>(t.size);
        return a;
    }

    // The DLNA transfer modes: Streaming for sound and video, Interactive
    // for pictures, Background for any.
    const bool pictures = t.kind == media::Kind::Image;
    std::string mode = request.headers.get("transferMode.dlna.org");
    if (t.caption) {
        // Text: whatever mode a client names for it.
        if (mode.empty() || (strcasecmp(mode.c_str(), "Interactive") != 0 &&
                             strcasecmp(mode.c_str(), "Background") != 0 &&
                             strcasecmp(mode.c_str(), "Streaming") != 0))
            mode = "Interactive";
    } else if (mode.empty()) {
        mode = pictures ? "Interactive" : "Streaming";
    } else if (strcasecmp(mode.c_str(), "Background") == 0) {
        mode = "Background";
    } else if (strcasecmp(mode.c_str(), pictures ? "Interactive" : "Streaming") == 0) {
        mode = pictures ? "Interactive" : "Streaming";
    } else {
        log_debug("406 " + request.path + ": transferMode " + mode);
        return http_status(406);
    }
    // Time-based seek is not offered (DLNA.ORG_OP=01).
    if (request.headers.has("TimeSeekRange.dlna.org")) return http_status(406);
    const std::string *features = request.headers.find("getcontentFeatures.dlna.org");
    if (features != nullptr && *features != "1") return http_status(400);
    // A client that chokes on DLNA gets plain HTTP.
    if (kind == nullptr || !kind->has(clients::kNoDlna)) {
        if (!t.content_features.empty()) a.header("contentFeatures.dlna.org", t.content_features);
        a.header("transferMode.dlna.org", mode);
    }
    a.header("Accept-Ranges", "bytes");
    // Samsung's sets ask with the video where its caption is.
    if (kind != nullptr && kind->has(clients::kCaptionSamsung) && !t.captions.empty() &&
        request.headers.get("getCaptionInfo.sec") == "1" && !request.local.empty())
        a.header("CaptionInfo.sec",
                 media::caption_url(request.local, std::to_string(request.local_port), t.captions[0]));

    ByteRange part;
    part.length = t.size;
    const std::string *range = request.headers.find("Range");
    if (range != nullptr) {
        switch (read_range(*range, t.size, &part)) {
        case RangeRead::Whole: part = ByteRange{0, t.size}; break;
        case RangeRead::Part:
            a.status = 206;
            a.header("Content-Range", "bytes " + std::to_string(part.first) + "-" +
                                          std::to_string(part.first + part.length - 1) + "/" +
                                          std::to_string(t.size));
            break;
        case RangeRead::Unsatisfiable: {
            HttpAnswer refused = http_status(416);
            refused.header("Content-Range", "bytes */" + std::to_string(t.size));
            return refused;
        }
        }
    }
    a.fd = t.fd;
    t.fd = -1;
    a.offset = part.first;
    a.length = part.length;
    return a;
}

}  // namespace server
