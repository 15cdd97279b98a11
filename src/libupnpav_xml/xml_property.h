// Optional metadata lines of item elements (genre, album, artists, ...),
// each written when the item has a value and the client's filter asks for it.
#ifndef UPNPAV_XML_PROPERTY_H
#define UPNPAV_XML_PROPERTY_H

#include "libupnpav.h"

// Property kinds; every other value writes no line.
enum {
    PROPERTY_GENRE = 1,
    PROPERTY_ALBUM = 2,
    PROPERTY_PUBLISHER = 4,
    PROPERTY_AUTHOR = 7,
    PROPERTY_COMPOSER = 8,
    PROPERTY_DESCRIPTION = 9,
    PROPERTY_LONG_DESCRIPTION = 10,
    PROPERTY_CREATOR = 12,
    PROPERTY_ACTOR = 13,
    PROPERTY_TRACK_NUMBER = 14,  // value read as a number; "" gives 1
    PROPERTY_ALBUM_ARTIST = 16,
    PROPERTY_PERFORMER = 17,
};

// Append one line to *list; `value` is inserted as it is (escaped by the
// caller).  0 appended; 1 filter given and its flag for the property not set;
// -1 value NULL, kind without a line, or the line could not be appended.
int append_property_line(int kind, const char *value, const upnpav_filter_values *filter,
                         stringlist **list);
// The dc:date line, with the same codes; a value that is no ISO 8601 date
// (YYYY, YYYY-MM, YYYY-MM-DD[T...]) writes no line and gives -1.
int append_date_line(const char *value, const upnpav_filter_values *filter, stringlist **list);

namespace upnpav {

class ElementBuilder;

enum class Insert { kAsIs, kEscaping };

// The same lines, written into a builder (see ElementBuilder::add_property).
int write_property_line(ElementBuilder &b, int kind, const char *value,
                        const upnpav_filter_values *filter, Insert how);
int write_date_line(ElementBuilder &b, const char *value, const upnpav_filter_values *filter,
                    Insert how);

}  // namespace upnpav

#endif
