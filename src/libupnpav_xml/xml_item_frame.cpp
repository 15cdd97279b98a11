/*
 * Appends the shared pieces of an item element, in escaped markup, to the caller's ElementBuilder,
 * and picks the title and forms the protocolInfo text that writers use. item_open() leaves the
 * start tag unfinished and item_title_class() ends it, so the second must follow the first with
 * nothing but attributes between them. Album art is an element of its own and belongs after the
 * title piece and before item_close().
 */
#include "libupnpav_xml/xml_item_frame.h"

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_text.h"

namespace upnpav {

void item_open(ElementBuilder &b, const char *id, const char *parent_id, const char *ref_id,
               const upnpav_filter_values *filter) {
    b.add_text("&lt;item id=&quot;");
    b.add_escaped(id);
    b.add_text("&quot; parentID=&quot;");
    b.add_escaped(parent_id);
    b.add_text("&quot; ");
    // A NULL filter counts as not asking for refID, so the attribute is left out.
    if (!is_empty(ref_id) && filter != nullptr && filter->attr_ref_id) {
        b.add_text("refID=&quot;");
        b.add_escaped(ref_id);
        b.add_text("&quot; ");
    }
}

void item_title_class(ElementBuilder &b, const char *title, const char *upnp_class,
                      TitleLayout layout) {
    const bool spaced = layout == TitleLayout::kSpaced;
    b.add_text(spaced ? "restricted=&quot;0&quot;&gt; &lt;dc:title&gt;"
                      : "restricted=&quot;0&quot;&gt;&lt;dc:title&gt;");
    b.add_escaped(title);
    b.add_text(spaced ? "&lt;/dc:title&gt; &lt;upnp:class&gt;" : "&lt;/dc:title&gt;&lt;upnp:class&gt;");
    // Not escaped here, unlike the title: markup characters in the class must already be escaped
    // by the caller.
    b.add_text(upnp_class);
    b.add_text("&lt;/upnp:class&gt;");
}

void item_album_art(ElementBuilder &b, const char *url, bool with_profile, uint32_t profile_id) {
    if (with_profile) {
        b.add_text(" &lt;upnp:albumArtURI xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; "
                   "dlna:profileID=&quot;");
        b.add_text(libupnpav_dlna_format_profile_id_to_string(profile_id));
        b.add_text("&quot;&gt;");
    } else {
        b.add_text(" &lt;upnp:albumArtURI&gt;");
    }
    b.add_text(url);
    b.add_text("&lt;/upnp:albumArtURI&gt;");
}

const char *title_or_file_name(const char *title, const char *path) {
    if (!is_empty(title)) return title;
    return path != nullptr ? libupnpav_get_file_name_from_path(path) : nullptr;
}

bool format_http_protocol_info(char *buf, size_t size, const char *mime, const char *fourth) {
    BoundedText t(buf, size);
    // A NULL part is written as empty but keeps its colon: audio/mpeg with a NULL `fourth` gives
    // "http-get:*:audio/mpeg:".
    t.add("http-get:*:", 11).add(mime != nullptr ? mime : "").add(":", 1).add(fourth != nullptr ? fourth : "");
    return t.fits();
}

}  // namespace upnpav
