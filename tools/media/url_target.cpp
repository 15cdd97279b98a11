/*
 * Takes a requested URL to an open file descriptor in stages that run in order. read_url works on
 * text alone: it cuts out the path, lets the library's readers split it, then decodes and
 * normalizes the file part. real_path_beneath resolves links on disk and checks the result against
 * the media folder, and open_beneath opens that resolved path, which may have changed on disk
 * since. Each stage reports a refusal by its return value.
 */
#include "url_target.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <libupnpav.h>

#include "records.h"
#include "url_path.h"

namespace media {

namespace {

// Owns the string a library reader stores through &text and frees it on every way out of read_url.
// It must not be copied, since two destructors would free one pointer.
struct ReaderText {
    char *text = nullptr;
    ~ReaderText() { slab_cbcontext_free(text, kMediaModule, __LINE__); }
    std::string str() const { return text ? text : ""; }
};

bool all_digits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A backslash is a byte of a file name here, but some clients (and
// attackers) take it for a separator: "." or ".." between backslashes is
// refused as though it were a dot segment.
bool has_backslash_dot_segment(const std::string &path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        // Pieces end at either separator, so "/srv/a\.\b" yields the piece "." and is caught,
        // while "/srv/back\slash" is not.
        if (path.compare(start, end - start, ".") == 0 || path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool has_dotdot_segment(const std::string &path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

UrlRefusal read_url(const std::string &url, UrlRequest *out) {
    *out = UrlRequest();
    std::string path = url;
    size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    // Cut before decoding: an escaped "%3f" is still plain text here and stays part of the file
    // name.
    size_t query = path.find_first_of("?#");
    if (query != std::string::npos) path.resize(query);
    if (path.empty() || path[0] != '/') return UrlRefusal::NotAUrlPath;

    size_t second = path.find('/', 1);
    std::string first = path.substr(1, second == std::string::npos ? std::string::npos : second - 1);
    out->segment = first;
    ReaderText rest, kind;
    int rc;
    if (first == "EXTRACTALBUMART") {
        out->form = UrlForm::AlbumArt;
        rc = libupnpav_get_params_from_url_extractalbumart(path.c_str(), &kind.text, &out->profile, &out->ci,
                                                           &rest.text);
    } else if (first == "SCALEIMAGE") {
        out->form = UrlForm::Scaled;
        rc = libupnpav_get_params_from_url_scaleimage(path.c_str(), &out->width, &out->height, &out->profile,
                                                      &out->ci, &rest.text);
    } else {
        // The regular reader wants exactly one segment before DLNA-...: the
        // numbered and station forms carry one more in front.
        std::string regular = path;
        if (all_digits(first) || first == "ST") {
            regular = second == std::string::npos ? "" : path.substr(second);
            out->form = first == "ST" ? UrlForm::Station : UrlForm::Numbered;
            if (first != "ST") out->number = first;
        }
        rc = regular.empty() ? 1
                             : libupnpav_get_params_from_url_regular(regular.c_str(), &out->profile, &out->ci,
                                                                     &rest.text);
    }
    std::string decoded;
    if (rc != 0 || rest.text == nullptr || rest.text[0] == '\0') {
        if (percent_decode(path, &decoded) && has_dotdot_segment(decoded)) return UrlRefusal::LeavesFolder;
        return UrlRefusal::NotOurs;
    }
    if (!percent_decode(rest.str(), &decoded)) return UrlRefusal::BadEscape;
    out->written = decoded;
    if (out->form == UrlForm::Station) {
        out->station = "http://" + decoded.substr(1);
        return UrlRefusal::None;
    }
    std::string file = decoded;
    if (out->form == UrlForm::AlbumArt) {
        // The picture path is the audio file's path with the picture's
        // extension; the kind segment names the audio file's own.
        out->album_kind = kind.str();
        // Looking for the last dot or slash together shows whether the last segment has an
        // extension: with kind "mp3", "/srv/a.jpg" becomes "/srv/a.mp3", while in "/srv.d/a" the
        // search stops at the slash and the request is refused.
        size_t dot = file.find_last_of("./");
        if (dot == std::string::npos || file[dot] != '.' || out->album_kind.empty() ||
            out->album_kind.find_first_of("/\\.") != std::string::npos)
            return UrlRefusal::NoAudioFile;
        file = file.substr(0, dot + 1) + out->album_kind;
    }
    if (!normalize_path(file, &out->file)) return UrlRefusal::LeavesFolder;
    // Compared with the text before normalizing: "/srv//a.mp3" still yields "/srv/a.mp3", but
    // was_clean is false. A dot segment between backslashes likewise clears the flag while the
    // result stays None.
    out->was_clean = out->file == file && !has_backslash_dot_segment(file);
    return UrlRefusal::None;
}

bool path_inside(const std::string &path, const std::string &root) {
    if (root == "/") return path.size() > 1 && path[0] == '/';
    // The byte after root must be a slash, so "/srv/Musical/a" is not inside "/srv/Music"; a path
    // equal to root is not inside either.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

UrlRefusal real_path_beneath(const std::string &root, const std::string &file, std::string *real) {
    if (!path_inside(file, root)) return UrlRefusal::LeavesFolder;
    char buf[PATH_MAX];
    if (::realpath(file.c_str(), buf) == nullptr) return UrlRefusal::NoSuchFile;
    // Checked again once links are resolved, since a link below root may lead outside it. *real is
    // written only on success.
    if (!path_inside(buf, root)) return UrlRefusal::LeavesFolder;
    *real = buf;
    return UrlRefusal::None;
}

bool open_beneath_has_openat2() {
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return fd >= 0 || (errno != ENOSYS && errno != EPERM);
#else
    return false;
#endif
}

int open_beneath(const std::string &root, const std::string &real) {
    if (!path_inside(real, root)) {
        errno = EXDEV;
        return -1;
    }
    // openat2 needs a path relative to dir, as RESOLVE_BENEATH refuses absolute ones: root
    // "/srv/Music" turns "/srv/Music/a.mp3" into "a.mp3".
    std::string rel = real.substr(root == "/" ? 1 : root.size() + 1);
#ifdef SYS_openat2
    int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    struct open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    // Kept because close may overwrite errno, which decides the fallback and is what the caller
    // reads.
    int saved = errno;
    ::close(dir);
    // Other failures are final: falling back after a refused link would open the very path the
    // kernel had just rejected.
    if (fd >= 0 || (saved != ENOSYS && saved != EPERM)) {
        errno = saved;
        return static_cast<int>(fd);
    }
    // No openat2 here (an older kernel, or a seccomp filter that refuses it).
#endif
    return ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace media
