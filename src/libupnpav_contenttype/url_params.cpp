// Readers of requested resource paths: the DLNA profile, conversion
// indicator, scaled size or album-art source and the stored file's path come
// back out of the URL forms the writers build.  The path is the client's, so
// it is read through bounded views, numbers beyond int are clamped, and a
// negative scaled size or a remainder that climbs out of the media folders
// is refused.
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_number.h"

#include <cstring>

namespace {

struct Piece {
    const char *begin = nullptr;
    size_t len = 0;
    const char *end() const { return begin + len; }
    bool is(const char *word) const { return std::strlen(word) == len && std::memcmp(begin, word, len) == 0; }
    int number() const { return upnpav::parse_decimal_int(begin, len); }
};

// Pieces of [cur, end) between separators: a run of separators counts as one
// and no piece is empty.
class Splitter {
public:
    Splitter(const char *begin, const char *end, const char *separators)
        : cur_(begin), end_(end), separators_(separators) {}
    bool next(Piece &piece) {
        while (cur_ < end_ && is_separator(*cur_)) ++cur_;
        if (cur_ == end_) return false;
        piece.begin = cur_;
        while (cur_ < end_ && !is_separator(*cur_)) ++cur_;
        piece.len = static_cast<size_t>(cur_ - piece.begin);
        return true;
    }

private:
    bool is_separator(char c) const { return c != '\0' && std::strchr(separators_, c) != nullptr; }
    const char *cur_;
    const char *end_;
    const char *separators_;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A backslash separates too: a server may well turn backslashes into slashes
// (libupnpav_BackslashOrSlash) after reading the path.
bool is_segment_end(int c) { return c == '/' || c == '\\' || c == 0; }

// True when a segment of `text` is "..".  With `decode`, each %XX is taken as
// the byte it stands for first, so an escaped dot, slash or backslash counts
// too; a decoded NUL ends a segment, as it would end the path of whoever
// decodes it.
bool has_dotdot_segment(const char *text, bool decode) {
    size_t seg_len = 0;
    bool all_dots = true;
    for (const char *p = text;;) {
        int c;
        if (*p == '\0') {
            c = -1;
        } else if (decode && *p == '%' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            c = hex_value(p[1]) * 16 + hex_value(p[2]);
            p += 3;
        } else {
            c = static_cast<unsigned char>(*p++);
        }
        if (c == -1 || is_segment_end(c)) {
            if (seg_len == 2 && all_dots) return true;
            if (c == -1) return false;
            seg_len = 0;
            all_dots = true;
            continue;
        }
        ++seg_len;
        all_dots = all_dots && c == '.';
    }
}

// The web service may decode the path before or after us: refuse both ways.
bool climbs_out(const char *rest) { return has_dotdot_segment(rest, false) || has_dotdot_segment(rest, true); }

char *copy_of(const char *begin, size_t len) {
    auto *copy = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_CT, len + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, begin, len);
    copy[len] = '\0';
    return copy;
}

void drop(char **text) {
    if (text == nullptr) return;
    UPNPAV_FREE(UPNPAV_MOD_CT, *text);
    *text = nullptr;
}

void store(int *out, int value) {
    if (out != nullptr) *out = value;
}

// What a positional walk found; numbers are handed back only at the end, so
// a refused path hands back nothing.
enum Role { kSkip, kKind, kDlna, kWidth, kHeight, kProfile, kCi, kRoleCount };

struct Walk {
    const Role *roles;
    size_t role_count;
    int *outs[kRoleCount];
};

int fail(char **kind_out, char **rest_out) {
    drop(kind_out);
    drop(rest_out);
    return 1;
}

int walk_pieces(const char *urlpath, const Walk &walk, char **kind_out, char **rest_out) {
    if (urlpath == nullptr) return fail(kind_out, rest_out);
    int values[kRoleCount] = {};
    bool found[kRoleCount] = {};
    Piece kind;
    const char *rest = nullptr;
    bool refused = false;

    Splitter pieces(urlpath, urlpath + std::strlen(urlpath), "/-");
    Piece piece;
    for (size_t i = 0; i < walk.role_count && rest == nullptr && !refused && pieces.next(piece); ++i) {
        Role role = walk.roles[i];
        switch (role) {
        case kSkip:
            break;
        case kKind:
            kind = piece;
            found[kKind] = true;
            break;
        case kDlna:
            refused = !piece.is("DLNA");
            break;
        default:
            // The dash of "/SCALEIMAGE/-5/-5/" separates, so the size would
            // read as 5: a sign in front of a size refuses the path.
            if ((role == kWidth || role == kHeight) && piece.begin > urlpath && piece.begin[-1] == '-') {
                refused = true;
                break;
            }
            values[role] = piece.number();
            found[role] = true;
            if (role == kCi) rest = piece.end();
            break;
        }
    }
    if (!refused && rest != nullptr && climbs_out(rest)) return fail(kind_out, rest_out);
    if (!refused) {
        if (kind_out != nullptr && found[kKind] && (*kind_out = copy_of(kind.begin, kind.len)) == nullptr)
            return fail(kind_out, rest_out);
        if (rest_out != nullptr && rest != nullptr && (*rest_out = copy_of(rest, std::strlen(rest))) == nullptr)
            return fail(kind_out, rest_out);
    }
    // Numbers read before a refusal stay stored, as the callers expect.
    for (int role = kWidth; role < kRoleCount; ++role) {
        if (found[role]) store(walk.outs[role], values[role]);
    }
    return refused ? fail(kind_out, rest_out) : 0;
}

int read_regular(const char *urlpath, int *profile_id_out, int *ci_out, char **rest_out) {
    // The first character, normally the leading slash, is not examined.
    if (urlpath == nullptr || urlpath[0] == '\0') return 1;
    const char *slash = std::strchr(urlpath + 1, '/');
    if (slash == nullptr) return 1;
    const char *segment = slash + 1;
    const char *rest = std::strchr(segment, '/');
    if (rest == nullptr) return 1;

    Splitter pieces(segment, rest, "-");
    Piece piece;
    int values[2] = {};
    size_t count = 0;
    for (size_t i = 0; pieces.next(piece); ++i) {
        if (i == 0) {
            if (!piece.is("DLNA")) return 1;
        } else if (i <= 2) {
            values[count++] = piece.number();
        } else {
            break;
        }
    }
    if (climbs_out(rest)) return 1;
    if (rest_out != nullptr && (*rest_out = copy_of(rest, std::strlen(rest))) == nullptr) return 1;
    if (count > 0) store(profile_id_out, values[0]);
    if (count > 1) store(ci_out, values[1]);
    return 0;
}

constexpr Role kScaleImageRoles[] = {kSkip, kWidth, kHeight, kDlna, kProfile, kCi};
constexpr Role kAlbumArtRoles[] = {kSkip, kKind, kDlna, kProfile, kCi};

}  // namespace

extern "C" {

int libupnpav_get_params_from_url_regular(const char *urlpath, int *profile_id_out, int *ci_out,
                                          char **rest_out) {
    if (read_regular(urlpath, profile_id_out, ci_out, rest_out) == 0) return 0;
    return fail(nullptr, rest_out);
}

int libupnpav_get_params_from_url_scaleimage(const char *urlpath, int *width_out, int *height_out,
                                             int *profile_id_out, int *ci_out, char **rest_out) {
    Walk walk{kScaleImageRoles, sizeof kScaleImageRoles / sizeof kScaleImageRoles[0], {}};
    walk.outs[kWidth] = width_out;
    walk.outs[kHeight] = height_out;
    walk.outs[kProfile] = profile_id_out;
    walk.outs[kCi] = ci_out;
    return walk_pieces(urlpath, walk, nullptr, rest_out);
}

int libupnpav_get_params_from_url_extractalbumart(const char *urlpath, char **kind_out,
                                                  int *profile_id_out, int *ci_out, char **rest_out) {
    Walk walk{kAlbumArtRoles, sizeof kAlbumArtRoles / sizeof kAlbumArtRoles[0], {}};
    walk.outs[kProfile] = profile_id_out;
    walk.outs[kCi] = ci_out;
    return walk_pieces(urlpath, walk, kind_out, rest_out);
}

}  // extern "C"
