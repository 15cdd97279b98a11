// Escaping of values for the DIDL-Lite text, which travels already escaped
// once inside the SOAP answer: a value is escaped twice, in one step.
#ifndef UPNPAV_XML_ESCAPE_H
#define UPNPAV_XML_ESCAPE_H

#include <cstddef>

// A new text (module libupnpav_xml) holding `text` escaped for both levels,
// or NULL for NULL or no memory.  Valid UTF-8 passes byte for byte, and so do
// TAB, LF and CR; every other byte that XML 1.0 cannot carry (C0 controls, a
// byte outside a valid UTF-8 sequence, overlong forms, surrogates,
// U+FFFE/U+FFFF, code points above U+10FFFF) becomes one U+FFFD.
// One allocation, of the exact size.
char *escape_xml_value(const char *text);

// The escaped title of an item: `title` when it is neither NULL nor empty,
// else the file name of `path` (the text after its last slash); NULL when
// there is neither or no memory.
char *create_escaped_title(const char *title, const char *path);

namespace upnpav {

// No byte grows to more than this many when escaped.
constexpr size_t kMaxEscapeGrowth = 10;

// Bytes that escaping the `len` bytes at `text` writes, without a
// terminator; SIZE_MAX when that would not fit in size_t.
size_t xml_escaped_length(const char *text, size_t len);

// Writes the escaped form of the `len` bytes at `text` to `out`, which has
// room for xml_escaped_length(text, len) bytes; returns the end of what was
// written (no terminator is written).
char *xml_escape_into(char *out, const char *text, size_t len);

}  // namespace upnpav

#endif
