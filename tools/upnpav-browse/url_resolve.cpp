#include "url_resolve.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libupnpav.h>

namespace browse {

using media::normalize_path;
using media::percent_decode;

namespace {

constexpr const char *kModule = "upnpav-browse";

// A text the readers hand back, taken over and released.
struct ReaderText {
    char *text = nullptr;
    ~ReaderText() { slab_cbcontext_free(text, kModule, __LINE__); }
    std::string str() const { return text ? text : ""; }
};

bool all_digits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string profile_line(int profile) {
    return "profile: " + std::to_string(profile) + " (" +
           libupnpav_dlna_format_profile_id_to_string(static_cast<uint32_t>(profile)) + ")\n";
}

bool inside(const std::string &path, const std::string &root) {
    if (root == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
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

int resolve_url(const MediaTree &tree, const std::string &url, std::string *out, std::string *error) {
    // A whole URL is fine too: the web service sees only the path.
    std::string path = url;
    size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    size_t query = path.find_first_of("?#");
    if (query != std::string::npos) path.resize(query);
    if (path.empty() || path[0] != '/') {
        *error = "'" + url + "' is not a URL path (it must begin with a slash)";
        return REFUSED;
    }

    size_t second = path.find('/', 1);
    std::string first = path.substr(1, second == std::string::npos ? std::string::npos : second - 1);
    int profile = 0, ci = 0;
    ReaderText rest, kind;
    std::string form, extra;
    int rc;
    if (first == "EXTRACTALBUMART") {
        form = "album art";
        rc = libupnpav_get_params_from_url_extractalbumart(path.c_str(), &kind.text, &profile, &ci, &rest.text);
    } else if (first == "SCALEIMAGE") {
        int width = 0, height = 0;
        form = "scaled image";
        rc = libupnpav_get_params_from_url_scaleimage(path.c_str(), &width, &height, &profile, &ci, &rest.text);
        extra = "scaled: " + std::to_string(width) + "x" + std::to_string(height) + "\n";
    } else {
        // The regular reader wants exactly one segment before DLNA-...: the
        // numbered and station forms carry one more in front.
        std::string regular = path;
        if (all_digits(first) || first == "ST") {
            regular = second == std::string::npos ? "" : path.substr(second);
            form = first == "ST" ? "radio station" : "stored file, numbered";
            if (first != "ST") extra = "number: " + first + "\n";
        } else {
            form = "stored file";
        }
        rc = regular.empty() ? 1
                             : libupnpav_get_params_from_url_regular(regular.c_str(), &profile, &ci, &rest.text);
    }

    std::string decoded;
    if (rc != 0 || rest.text == nullptr) {
        if (percent_decode(path, &decoded) && has_dotdot_segment(decoded)) {
            *error = "refused '" + url + "': the path leaves the media folder";
        } else {
            *error = "'" + url + "' is not a resource URL this server writes";
        }
        return REFUSED;
    }
    if (!percent_decode(rest.str(), &decoded)) {
        *error = "refused '" + url + "': a bad or zero-byte percent-escape";
        return REFUSED;
    }
    if (form == "radio station") {
        *out = "form: " + form + "\n" + profile_line(profile) + "ci: " + std::to_string(ci) + "\n" +
               "station: http://" + decoded.substr(1) + "\n";
        return RESOLVED;
    }

    std::string file = decoded;
    if (form == "album art") {
        // The picture path is the audio file's path with the picture's
        // extension; the kind segment names the audio file's own.
        size_t dot = file.find_last_of("./");
        if (dot == std::string::npos || file[dot] != '.' || kind.str().empty()) {
            *error = "'" + url + "' names no audio file";
            return REFUSED;
        }
        file = file.substr(0, dot + 1) + kind.str();
    }

    const Node *root = tree.root();
    std::string normal;
    if (!normalize_path(file, &normal) || !inside(normal, root->path)) {
        *error = "refused '" + url + "': the path leaves the media folder " + root->path;
        return REFUSED;
    }
    char real[PATH_MAX];
    if (::realpath(normal.c_str(), real) == nullptr) {
        *error = "'" + url + "': no such file " + normal;
        return REFUSED;
    }
    if (!inside(real, root->path)) {
        *error = "refused '" + url + "': the path leaves the media folder " + root->path;
        return REFUSED;
    }
    std::string rel = std::string(real).substr(root->path == "/" ? 1 : root->path.size() + 1);
    const Node *node = tree.find(object_id_for(rel));
    if (node == nullptr || node->kind == Kind::Folder || node->kind == Kind::Playlist) {
        *error = "'" + url + "': " + rel + " is not a media file the server shares";
        return REFUSED;
    }

    *out = "form: " + form + "\n" + profile_line(profile) + "ci: " + std::to_string(ci) + "\n" + extra;
    if (form == "album art") {
        std::string mime;
        size_t bytes = 0;
        if (node->kind != Kind::Audio || !media::embedded_picture(real, &mime, &bytes)) {
            *error = "'" + url + "': " + rel + " holds no embedded picture";
            return REFUSED;
        }
        *out += "album-art source: " + kind.str() + " (embedded " + mime + ", " + std::to_string(bytes) +
                " bytes)\n";
    }
    *out += "file: " + std::string(real) + "\n";
    return RESOLVED;
}

}  // namespace browse
