/*
 * Turns a requested resource URL into a description of the stored file it stands for, or into a
 * reason for refusing it. The URL is first read into its parts, then its file is resolved to a
 * real path beneath the tree's root, and last that path is looked up in the scanned tree. A file
 * must pass all three steps, so existing on disk is not enough. A station URL names no file and is
 * answered after the first step.
 */
#include "url_resolve.h"

#include <libupnpav.h>

namespace browse {

namespace {

// Gives the number and its library name together, so 17 becomes "profile: 17 (JPEG_LRG)".
std::string profile_line(int profile) {
    return "profile: " + std::to_string(profile) + " (" +
           libupnpav_dlna_format_profile_id_to_string(static_cast<uint32_t>(profile)) + ")\n";
}

}  // namespace

int resolve_url(const MediaTree &tree, const std::string &url, std::string *out, std::string *error) {
    media::UrlRequest r;
    const Node *root = tree.root();
    std::string real;
    // The path check runs only when the URL was read without a refusal, as r.file is needed for
    // it. Its own verdict lands in the same variable, so the switch below handles both steps.
    media::UrlRefusal refusal = media::read_url(url, &r);
    if (refusal == media::UrlRefusal::None && r.form != media::UrlForm::Station)
        refusal = media::real_path_beneath(root->path, r.file, &real);
    switch (refusal) {
    case media::UrlRefusal::None: break;
    case media::UrlRefusal::NotAUrlPath:
        *error = "'" + url + "' is not a URL path (it must begin with a slash)";
        return REFUSED;
    case media::UrlRefusal::NotOurs:
        *error = "'" + url + "' is not a resource URL this server writes";
        return REFUSED;
    case media::UrlRefusal::BadEscape:
        *error = "refused '" + url + "': a bad or zero-byte percent-escape";
        return REFUSED;
    case media::UrlRefusal::NoAudioFile:
        *error = "'" + url + "' names no audio file";
        return REFUSED;
    case media::UrlRefusal::NoSuchFile:
        *error = "'" + url + "': no such file " + r.file;
        return REFUSED;
    case media::UrlRefusal::LeavesFolder:
        *error = "refused '" + url + "': the path leaves the media folder";
        if (!r.written.empty()) *error += " " + root->path;
        return REFUSED;
    }
    const char *form = r.form == media::UrlForm::AlbumArt   ? "album art"
                       : r.form == media::UrlForm::Scaled   ? "scaled image"
                       : r.form == media::UrlForm::Station  ? "radio station"
                       : r.form == media::UrlForm::Numbered ? "stored file, numbered"
                                                            : "stored file";
    std::string extra;
    if (r.form == media::UrlForm::Scaled)
        extra = "scaled: " + std::to_string(r.width) + "x" + std::to_string(r.height) + "\n";
    if (r.form == media::UrlForm::Numbered) extra = "number: " + r.number + "\n";
    // Must return before the lines below, because real was never filled for a station and has no
    // path to cut or look up.
    if (r.form == media::UrlForm::Station) {
        *out = std::string("form: ") + form + "\n" + profile_line(r.profile) + "ci: " + std::to_string(r.ci) +
               "\n" + "station: " + r.station + "\n";
        return RESOLVED;
    }
    // Cuts the root and its slash off the real path. With the root /srv/media, 10 characters long,
    // /srv/media/a/b.mp3 is cut at 11 and leaves a/b.mp3. The root / already ends in its slash, so
    // only one character goes.
    std::string rel = real.substr(root->path == "/" ? 1 : root->path.size() + 1);
    // The tree decides what is shared: a file the scan left out has no node and is refused.
    // Folders and playlists do have nodes, but are no media files to serve by these URLs.
    const Node *node = tree.find(object_id_for(rel));
    if (node == nullptr || node->kind == Kind::Folder || node->kind == Kind::Playlist) {
        *error = "'" + url + "': " + rel + " is not a media file the server shares";
        return REFUSED;
    }

    *out = std::string("form: ") + form + "\n" + profile_line(r.profile) + "ci: " + std::to_string(r.ci) + "\n" +
           extra;
    if (r.form == media::UrlForm::AlbumArt) {
        std::string mime;
        size_t bytes = 0;
        // The kind is tested first, so only audio files are opened in search of a picture. The
        // type and size are printed only when that search succeeds.
        if (node->kind != Kind::Audio || !media::embedded_picture(real, &mime, &bytes)) {
            *error = "'" + url + "': " + rel + " holds no embedded picture";
            return REFUSED;
        }
        *out += "album-art source: " + r.album_kind + " (embedded " + mime + ", " + std::to_string(bytes) +
                " bytes)\n";
    }
    *out += "file: " + real + "\n";
    return RESOLVED;
}

}  // namespace browse
