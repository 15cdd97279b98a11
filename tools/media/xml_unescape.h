// Undoing the one level of XML escaping the library's Result carries, for a
// SOAP stack that escapes the text it is given.
#pragma once

#include <string>

namespace media {

// Decodes &lt; &gt; &quot; &amp; &apos; in place, left to right in one pass,
// exactly as libupnpav_xml_decode_entity_references does (anything else,
// numeric references included, stays as it is), without its copies.
void xml_unescape_in_place(std::string *text);

}  // namespace media
