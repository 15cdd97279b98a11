#include "web_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <upnp.h>

#include <libupnpav.h>

#include "device.h"
#include "log.h"
#include "picture_cache.h"

namespace server {

namespace {

constexpr const char *kModule = "upnpav-server";

// The prefixes of the URLs the library writes for stored files; the
// numbered and station forms are never written by this server.
const char *const kMediaDirs[] = {"/AUDIO", "/VIDEO", "/IMAGE", "/SCALEIMAGE", "/EXTRACTALBUMART"};

const MediaIndex *g_index = nullptr;
PictureCache *g_cache = nullptr;
std::atomic<bool> g_stopping{false};

// A text the URL readers hand back, released under the lock it was made in.
struct ReaderText {
    char *text = nullptr;
    void release() {
        slab_cbcontext_free(text, kModule, __LINE__);
        text = nullptr;
    }
    ~ReaderText() { release(); }
    std::string str() const { return text ? text : ""; }
};

// The stored paths are absolute and clean: a request path with an empty,
// "." or ".." segment, a backslash or a zero byte names nothing we wrote.
bool clean_absolute(const std::string &path) {
    if (path.size() < 2 || path[0] != '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        start = end + 1;
    }
    return true;
}

// The indexed object behind a path the client named: resolved with
// realpath, and held by the index.
bool indexed(const MediaIndex &index, const std::string &path, std::string *real, media::MediaObject *object) {
    char buf[PATH_MAX];
    if (!clean_absolute(path) || ::realpath(path.c_str(), buf) == nullptr) return false;
    *real = buf;
    return index.find_file(*real, object);
}

media::Kind kind_of_segment(const std::string &seg) {
    if (seg == "AUDIO") return media::Kind::Audio;
    if (seg == "VIDEO") return media::Kind::Video;
    if (seg == "IMAGE") return media::Kind::Image;
    return media::Kind::Folder;
}

// Content-Type and the DLNA headers of a resource, from the library's
// typing of the file and the profile and conversion indicator of the URL
// (the same values its protocolInfo carried).
void describe(const std::string &typed_name, int profile, int ci, media::Kind kind, WebTarget *t) {
    std::lock_guard<std::mutex> hold(media::library_lock());
    char *mime = nullptr, *upnp_class = nullptr;
    if (libupnpav_get_mimetype_by_filename(typed_name.c_str(), &mime, &upnp_class, 0) == 0 && mime != nullptr)
        t->content_type = mime;
    slab_cbcontext_free(mime, kModule, __LINE__);
    slab_cbcontext_free(upnp_class, kModule, __LINE__);
    char *fourth = nullptr;
    libupnpav_get_resource_string_for_dlna_params(nullptr, profile > 0 ? static_cast<uint32_t>(profile) : 0,
                                                  ci > 0 ? static_cast<uint32_t>(ci) : 0, 0, &fourth);
    if (fourth != nullptr) t->extra_headers = std::string("contentFeatures.dlna.org: ") + fourth + "\r\n";
    slab_cbcontext_free(fourth, kModule, __LINE__);
    // The request's transferMode.dlna.org is not visible to these callbacks
    // (libupnp 1.8 hands them the path alone): answer with the kind's mode.
    t->extra_headers += std::string("transferMode.dlna.org: ") +
                        (kind == media::Kind::Image ? "Interactive" : "Streaming") + "\r\n";
}

bool stat_file(const std::string &path, WebTarget *t) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    t->file = path;
    t->size = static_cast<uint64_t>(st.st_size);
    t->mtime = st.st_mtime;
    return true;
}

bool refuse(std::string *why, const std::string &text) {
    *why = text;
    return false;
}

}  // namespace

bool resolve_request(const MediaIndex &index, PictureCache &cache, const std::string &request, WebTarget *out,
                     std::string *why) {
    std::string path = request.substr(0, request.find_first_of("?#"));
    if (path.compare(0, sizeof kDeviceDir - 1, kDeviceDir) == 0 && path.size() > sizeof kDeviceDir &&
        path[sizeof kDeviceDir - 1] == '/') {
        if (!device_file(path.substr(sizeof kDeviceDir), &out->memory, &out->content_type))
            return refuse(why, "no such device file");
        out->in_memory = true;
        out->size = out->memory.size();
        return true;
    }

    size_t second = path.find('/', 1);
    std::string first = path.substr(1, second == std::string::npos ? std::string::npos : second - 1);
    int profile = 0, ci = 0, width = 0, height = 0, rc;
    std::string rest_text, source_kind;
    {
        std::lock_guard<std::mutex> hold(media::library_lock());
        size_t before = log_debug_enabled() ? slab_live_blocks(nullptr) : 0;
        ReaderText rest, kind;
        if (first == "SCALEIMAGE")
            rc = libupnpav_get_params_from_url_scaleimage(path.c_str(), &width, &height, &profile, &ci, &rest.text);
        else if (first == "EXTRACTALBUMART")
            rc = libupnpav_get_params_from_url_extractalbumart(path.c_str(), &kind.text, &profile, &ci, &rest.text);
        else
            rc = libupnpav_get_params_from_url_regular(path.c_str(), &profile, &ci, &rest.text);
        rest_text = rest.str();
        source_kind = kind.str();
        rest.release();
        kind.release();
        if (log_debug_enabled())
            log_debug("GET " + path + ": slab_live_blocks " + std::to_string(before) + " -> " +
                      std::to_string(slab_live_blocks(nullptr)));
    }
    if (rc != 0 || rest_text.empty()) return refuse(why, "not a URL this server writes");
    // libupnp's web server has undone the percent-escapes already (and cut
    // the path at an escaped zero byte): a second decoding would misread a
    // name that holds a '%'.
    const std::string &file = rest_text;

    std::string real;
    media::MediaObject object;
    if (first == "EXTRACTALBUMART") {
        // The picture path is the audio file's path with the picture's
        // extension; the kind segment names the audio file's own.
        size_t dot = file.find_last_of("./");
        if (dot == std::string::npos || file[dot] != '.' || source_kind.empty() ||
            source_kind.find_first_of("/\\.") != std::string::npos)
            return refuse(why, "names no audio file");
        std::string audio = file.substr(0, dot + 1) + source_kind;
        if (!indexed(index, audio, &real, &object) || object.kind != media::Kind::Audio)
            return refuse(why, "not an indexed audio file");
        std::string cached, mime;
        if (!cache.album_art(real, object, &cached, &mime, why)) return false;
        if (!stat_file(cached, out)) return refuse(why, "the album art could not be kept");
        describe(file, profile, ci, media::Kind::Image, out);
        if (!mime.empty()) out->content_type = mime;
        return true;
    }
    if (!indexed(index, file, &real, &object)) return refuse(why, "not an indexed file");
    if (first == "SCALEIMAGE") {
        if (object.kind != media::Kind::Image) return refuse(why, "not an indexed picture");
        std::string cached;
        if (!cache.scaled(real, object, width, height, &cached, why)) return false;
        if (!stat_file(cached, out)) return refuse(why, "the scaled copy could not be kept");
        describe(real, profile, ci, media::Kind::Image, out);
        out->content_type = picture_cache_mime(real);
        return true;
    }
    if (object.kind != kind_of_segment(first)) return refuse(why, "the URL's kind is not the file's");
    if (!stat_file(real, out)) return refuse(why, "not a regular file");
    describe(real, profile, ci, object.kind, out);
    return true;
}

namespace {

struct Handle {
    int fd = -1;
    std::string memory;
    bool in_memory = false;
    off_t pos = 0;
};

bool resolve_logged(const char *filename, WebTarget *t) {
    if (g_stopping) return false;
    std::string why;
    if (resolve_request(*g_index, *g_cache, filename, t, &why)) return true;
    log_debug(std::string("404 ") + filename + ": " + why);
    return false;
}

int get_info(const char *filename, UpnpFileInfo *info, const void *) {
    WebTarget t;
    if (filename == nullptr || !resolve_logged(filename, &t)) return -1;
    UpnpFileInfo_set_FileLength(info, static_cast<off_t>(t.size));
    UpnpFileInfo_set_LastModified(info, static_cast<time_t>(t.mtime));
    UpnpFileInfo_set_IsDirectory(info, 0);
    UpnpFileInfo_set_IsReadable(info, 1);
    // The setters keep a copy of their own.
    UpnpFileInfo_set_ContentType(info, const_cast<char *>(t.content_type.c_str()));
    if (!t.extra_headers.empty()) UpnpFileInfo_set_ExtraHeaders(info, const_cast<char *>(t.extra_headers.c_str()));
    return 0;
}

UpnpWebFileHandle open_file(const char *filename, enum UpnpOpenFileMode mode, const void *) {
    if (filename == nullptr || mode != UPNP_READ) return nullptr;
    WebTarget t;
    if (!resolve_logged(filename, &t)) return nullptr;
    Handle *h = new Handle;
    if (t.in_memory) {
        h->in_memory = true;
        h->memory.swap(t.memory);
    } else {
        h->fd = ::open(t.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (h->fd < 0) {
            delete h;
            return nullptr;
        }
    }
    return h;
}

int read_file(UpnpWebFileHandle fh, char *buf, size_t len, const void *) {
    Handle *h = static_cast<Handle *>(fh);
    if (g_stopping) return -1;
    if (h->in_memory) {
        if (h->pos >= static_cast<off_t>(h->memory.size())) return 0;
        size_t n = std::min(len, h->memory.size() - static_cast<size_t>(h->pos));
        memcpy(buf, h->memory.data() + h->pos, n);
        h->pos += static_cast<off_t>(n);
        return static_cast<int>(n);
    }
    if (len > INT_MAX) len = INT_MAX;
    ssize_t n;
    do n = ::pread(h->fd, buf, len, h->pos);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    h->pos += n;
    return static_cast<int>(n);
}

int write_file(UpnpWebFileHandle, char *, size_t, const void *) { return -1; }

int seek_file(UpnpWebFileHandle fh, off_t offset, int origin, const void *) {
    Handle *h = static_cast<Handle *>(fh);
    off_t end;
    if (h->in_memory) {
        end = static_cast<off_t>(h->memory.size());
    } else {
        struct stat st;
        if (fstat(h->fd, &st) != 0) return -1;
        end = st.st_size;
    }
    off_t to = origin == SEEK_SET ? offset : origin == SEEK_CUR ? h->pos + offset : end + offset;
    if (to < 0) return -1;
    h->pos = to;
    return 0;
}

int close_file(UpnpWebFileHandle fh, const void *) {
    Handle *h = static_cast<Handle *>(fh);
    if (h->fd >= 0) ::close(h->fd);
    delete h;
    return 0;
}

}  // namespace

void web_service_stop() { g_stopping = true; }

bool web_service_start(const MediaIndex *index, PictureCache *cache, std::string *error) {
    g_stopping = false;
    g_index = index;
    g_cache = cache;
    if (UpnpVirtualDir_set_GetInfoCallback(get_info) != UPNP_E_SUCCESS ||
        UpnpVirtualDir_set_OpenCallback(open_file) != UPNP_E_SUCCESS ||
        UpnpVirtualDir_set_ReadCallback(read_file) != UPNP_E_SUCCESS ||
        UpnpVirtualDir_set_WriteCallback(write_file) != UPNP_E_SUCCESS ||
        UpnpVirtualDir_set_SeekCallback(seek_file) != UPNP_E_SUCCESS ||
        UpnpVirtualDir_set_CloseCallback(close_file) != UPNP_E_SUCCESS) {
        *error = "the web server's callbacks could not be installed";
        return false;
    }
    for (const char *dir : kMediaDirs) {
        if (UpnpAddVirtualDir(dir, nullptr, nullptr) != UPNP_E_SUCCESS) {
            *error = std::string("the web server refused the folder ") + dir;
            return false;
        }
    }
    if (UpnpAddVirtualDir(kDeviceDir, nullptr, nullptr) != UPNP_E_SUCCESS) {
        *error = "the web server refused the device's folder";
        return false;
    }
    return true;
}

}  // namespace server
