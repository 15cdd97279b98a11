// The frame every item element shares: the start piece with the ids, the
// optional refID, the title and class piece, and the end tag.  Writers add
// their own middle (metadata lines, album art, res elements) between
// item_title_class() and item_close().
#ifndef UPNPAV_XML_ITEM_FRAME_H
#define UPNPAV_XML_ITEM_FRAME_H

#include "libupnpav.h"
#include "libupnpav_xml/xml_builder.h"

#include <cstddef>
#include <cstdint>

namespace upnpav {

// How the title piece lays out its tags: the music and video items put a
// blank before each tag, the photo items none.
enum class TitleLayout { kSpaced, kTight };

// "&lt;item id=&quot;{id}&quot; parentID=&quot;{parent}&quot; " and, when
// ref_id is neither NULL nor empty and the filter asks for "@refID",
// "refID=&quot;{ref}&quot; ".  The values are raw: they are escaped here.
void item_open(ElementBuilder &b, const char *id, const char *parent_id, const char *ref_id,
               const upnpav_filter_values *filter);

// "restricted=&quot;0&quot;&gt;" then the dc:title (raw title, escaped here;
// NULL writes an empty title) and the upnp:class (written as it is).
void item_title_class(ElementBuilder &b, const char *title, const char *upnp_class,
                      TitleLayout layout);

// " &lt;upnp:albumArtURI&gt;{url}&lt;/upnp:albumArtURI&gt;", with the DLNA
// namespace and dlna:profileID of `profile_id` when `with_profile` is set.
// The URL is written as it is.
void item_album_art(ElementBuilder &b, const char *url, bool with_profile, uint32_t profile_id);

inline void item_close(ElementBuilder &b) { b.add_text("&lt;/item&gt;", 13); }

// The title an item shows: `title` when it is neither NULL nor empty, else
// the file name of `path` (after its last slash), else NULL.  No copy.
const char *title_or_file_name(const char *title, const char *path);

// "http-get:*:{mime}:{fourth}" into `buf`; false when it does not fit.
bool format_http_protocol_info(char *buf, size_t size, const char *mime, const char *fourth);

}  // namespace upnpav

#endif
