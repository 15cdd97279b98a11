/*
 * Reads a client's sort text into keys and compares objects by them. Parsing matches each
 * comma-separated part against a fixed table and refuses the whole text on the first unknown one.
 * Comparing walks the keys in order until one tells the objects apart, then falls back on kind,
 * name and id. An empty key list is therefore valid and means the default order alone.
 */
#include "object_source.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "object_id.h"

namespace media {

const char kSortCapabilities[] = "dc:title,dc:date,upnp:album,upnp:originalTrackNumber,upnp:artist,upnp:class";

namespace {

// Parsing accepts just these names, while kSortCapabilities is what clients and the error text
// show, so a property added to one belongs in the other and needs a case in compare.
const struct {
    const char *name;
    SortKey::Field field;
} kSortFields[] = {{"dc:title", SortKey::Title},         {"dc:date", SortKey::Date},
                   {"upnp:album", SortKey::Album},       {"upnp:originalTrackNumber", SortKey::Track},
                   {"upnp:artist", SortKey::Artist},     {"upnp:class", SortKey::Class}};

std::string trimmed(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    // When a first non-blank exists a last one does too, so only a needs the check.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Negative, zero or positive as a sorts before, with or after b.  An absent
// value sorts before every present one, as SQL's NULL does.
int compare_text(const std::string &a, const std::string &b, bool folded) {
    if (a == b) return 0;
    if (a.empty() || b.empty()) return a.empty() ? -1 : 1;
    // Only different texts get here, so folding never yields a tie: "Abc" and "abc" are already
    // ordered by this key, and later keys are not asked.
    if (folded) return name_before(a, b) ? -1 : 1;
    return a < b ? -1 : 1;
}

int compare(const MediaObject &a, const MediaObject &b, SortKey::Field field) {
    switch (field) {
    case SortKey::Title: return compare_text(a.title(), b.title(), true);
    case SortKey::Date: return compare_text(a.info.date, b.info.date, false);
    case SortKey::Album: return compare_text(a.info.album, b.info.album, true);
    case SortKey::Artist: return compare_text(a.info.artist, b.info.artist, true);
    case SortKey::Class: return std::strcmp(a.upnp_class(), b.upnp_class());
    case SortKey::Track: return a.info.track == b.info.track ? 0 : a.info.track < b.info.track ? -1 : 1;
    }
    return 0;
}

}  // namespace

const char *MediaObject::upnp_class() const {
    switch (kind) {
    // The view's pointer is handed out as it is, so its text must outlive the object's users.
    case Kind::Folder: return container_class != nullptr ? container_class : "object.container.storageFolder";
    case Kind::Audio: return "object.item.audioItem.musicTrack";
    case Kind::Video: return "object.item.videoItem";
    case Kind::Image: return "object.item.imageItem.photo";
    case Kind::Playlist: return "object.item.playlistItem";
    }
    return "object.item";
}

bool parse_sort_criteria(const std::string &text, std::vector<SortKey> *keys, std::string *error) {
    keys->clear();
    // Blank text is no error: it leaves no keys.
    if (trimmed(text).empty()) return true;
    size_t start = 0;
    // The <= lets a trailing comma count as an empty last key: for "dc:title," start becomes 9,
    // the text's size, and the empty part is refused.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string part = trimmed(text.substr(start, comma - start));
        start = comma + 1;
        SortKey key;
        // The sign is due; a missing one is read as '+', as clients that
        // leave it out mean.
        if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
            key.descending = part[0] == '-';
            part = trimmed(part.substr(1));
        }
        bool known = false;
        for (const auto &f : kSortFields) {
            if (strcasecmp(part.c_str(), f.name) == 0) {
                key.field = f.field;
                known = true;
                break;
            }
        }
        if (!known) {
            *error = part.empty() ? "an empty sort key in '" + text + "'"
                                  : "cannot sort by '" + part + "' (sortable: " + kSortCapabilities + ")";
            // No half-read list is left behind: keys accepted before the bad one go as well.
            keys->clear();
            return false;
        }
        // A property sorted by already decides every tie a later mention
        // of it could: only the first counts, which bounds the keys (and
        // the index's query) whatever the client repeats.
        bool repeated = false;
        // "+dc:title,-dc:title" thus keeps the ascending key alone.
        for (const SortKey &k : *keys) repeated |= k.field == key.field;
        if (!repeated) keys->push_back(key);
    }
    return true;
}

bool object_before(const MediaObject &a, const MediaObject &b, const std::vector<SortKey> &sort) {
    for (const SortKey &k : sort) {
        int c = compare(a, b, k.field);
        // Descending also turns round absent values, which then come last.
        if (c != 0) return k.descending ? c > 0 : c < 0;
    }
    // The fallback ignores the keys' directions: under "-dc:date", objects of equal date still
    // list folders first and names upwards.
    bool fa = a.kind == Kind::Folder, fb = b.kind == Kind::Folder;
    if (fa != fb) return fa;
    if (a.name != b.name) return name_before(a.name, b.name);
    // Files of the same name in different folders can meet in a search; the id gives them a fixed
    // order, so pages do not shift.
    return a.id < b.id;
}

}  // namespace media
