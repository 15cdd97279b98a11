// The metadata line templates: one table, read by the builder and by the
// string-list routines alike.
#include "libupnpav_xml/xml_property.h"

#include <climits>
#include <cstdlib>

#include "libupnpav_xml/xml_builder.h"

namespace {

// A literal with its length, which spares a strlen per line written.
struct Piece {
    template <size_t N>
    constexpr Piece(const char (&literal)[N]) : text(literal), len(N - 1) {}  // implicit: the table holds literals
    const char *text;
    size_t len;
};

// A line is: open, the value, close.
struct LineTemplate {
    int kind;
    Piece open;
    Piece close;
    uint8_t upnpav_filter_values::*flag;
};

constexpr LineTemplate kLines[] = {
    {PROPERTY_GENRE, " &lt;upnp:genre&gt;", "&lt;/upnp:genre&gt;", &upnpav_filter_values::upnp_genre},
    {PROPERTY_ALBUM, " &lt;upnp:album&gt;", "&lt;/upnp:album&gt;", &upnpav_filter_values::upnp_album},
    {PROPERTY_PUBLISHER, " &lt;dc:publisher&gt;", "&lt;/dc:publisher&gt;",
     &upnpav_filter_values::dc_publisher},
    {PROPERTY_AUTHOR, " &lt;upnp:author&gt;", "&lt;/upnp:author&gt;", &upnpav_filter_values::upnp_author},
    // Plain double quotes here, &quot; in the artist lines: both read the
    // same once the outer level is undone.
    {PROPERTY_COMPOSER, " &lt;upnp:author role=\"Composer\"&gt;", "&lt;/upnp:author&gt;",
     &upnpav_filter_values::upnp_author_role},
    {PROPERTY_DESCRIPTION, " &lt;dc:description&gt;", "&lt;/dc:description&gt;",
     &upnpav_filter_values::dc_description},
    {PROPERTY_LONG_DESCRIPTION, " &lt;upnp:longDescription&gt;", "&lt;/upnp:longDescription&gt;",
     &upnpav_filter_values::upnp_long_description},
    {PROPERTY_CREATOR, " &lt;dc:creator&gt;", "&lt;/dc:creator&gt;", &upnpav_filter_values::dc_creator},
    {PROPERTY_ACTOR, " &lt;upnp:actor&gt;", "&lt;/upnp:actor&gt;", &upnpav_filter_values::upnp_actor},
    {PROPERTY_TRACK_NUMBER, " &lt;upnp:originalTrackNumber&gt;", "&lt;/upnp:originalTrackNumber&gt;",
     &upnpav_filter_values::upnp_original_track_number},
    {PROPERTY_ALBUM_ARTIST, " &lt;upnp:artist role=&quot;AlbumArtist&quot;&gt;", "&lt;/upnp:artist&gt;",
     &upnpav_filter_values::upnp_artist},
    {PROPERTY_PERFORMER, " &lt;upnp:artist role=&quot;Performer&quot;&gt;", "&lt;/upnp:artist&gt;",
     &upnpav_filter_values::upnp_artist},
};

constexpr LineTemplate kDateLine = {0, " &lt;dc:date&gt;", "&lt;/dc:date&gt;",
                                    &upnpav_filter_values::dc_date};

const LineTemplate *find_kind(int kind) {
    for (const LineTemplate &t : kLines) {
        if (t.kind == kind) return &t;
    }
    return nullptr;
}

// The leading decimal number, as atoi reads it, without its undefined
// behaviour past the range of int.
int leading_int(const char *text) {
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Control points validate dc:date: GUPnP-AV refuses the whole DIDL-Lite
// over one free-text date ("31.10.1975", "2021 Remaster"), hiding every
// other object of the answer.  So only the ISO 8601 forms DIDL-Lite asks for
// are written: YYYY, YYYY-MM, YYYY-MM-DD, the last one optionally followed by
// a time after "T".  The test reads digits and dashes, which escaping leaves
// as they are, so it holds for escaped and unescaped values alike.
bool is_iso_date(const char *v) {
    auto digits = [&v](int n) {
        for (int i = 0; i < n; ++i, ++v) {
            if (*v < '0' || *v > '9') return false;
        }
        return true;
    };
    if (!digits(4)) return false;
    for (int part = 0; part < 2; ++part) {
        if (*v == '\0') return true;
        if (*v++ != '-' || !digits(2)) return false;
    }
    return *v == '\0' || *v == 'T';
}

int write_line(upnpav::ElementBuilder &b, const LineTemplate &t, const char *value,
               const upnpav_filter_values *filter, upnpav::Insert how) {
    if (filter != nullptr && !(filter->*t.flag)) return 1;
    bool ok = b.add_text(t.open.text, t.open.len);
    if (t.kind == PROPERTY_TRACK_NUMBER)
        ok = ok && b.add_int(*value == '\0' ? 1 : leading_int(value));
    else if (how == upnpav::Insert::kEscaping)
        ok = ok && b.add_escaped(value);
    else
        ok = ok && b.add_text(value);
    ok = ok && b.add_text(t.close.text, t.close.len);
    return ok ? 0 : -1;
}

// Appends the line that `write` puts into a builder of its own.
template <typename Write>
int append_line(stringlist **list, Write write) {
    upnpav::ElementBuilder line;
    int rc = write(line);
    if (rc != 0) return rc;
    return stringlist_append_string(list, line.c_str()) == 0 ? 0 : -1;
}

}  // namespace

namespace upnpav {

int write_property_line(ElementBuilder &b, int kind, const char *value,
                        const upnpav_filter_values *filter, Insert how) {
    if (value == nullptr) return -1;
    const LineTemplate *t = find_kind(kind);
    if (t == nullptr) return -1;
    return write_line(b, *t, value, filter, how);
}

int write_date_line(ElementBuilder &b, const char *value, const upnpav_filter_values *filter,
                    Insert how) {
    if (value == nullptr) return -1;
    if (filter != nullptr && !filter->dc_date) return 1;  // filtered out comes first, as for any line
    if (!is_iso_date(value)) return -1;
    return write_line(b, kDateLine, value, filter, how);
}

}  // namespace upnpav

int append_property_line(int kind, const char *value, const upnpav_filter_values *filter,
                         stringlist **list) {
    return append_line(list, [&](upnpav::ElementBuilder &b) {
        return upnpav::write_property_line(b, kind, value, filter, upnpav::Insert::kAsIs);
    });
}

int append_date_line(const char *value, const upnpav_filter_values *filter, stringlist **list) {
    return append_line(list, [&](upnpav::ElementBuilder &b) {
        return upnpav::write_date_line(b, value, filter, upnpav::Insert::kAsIs);
    });
}
