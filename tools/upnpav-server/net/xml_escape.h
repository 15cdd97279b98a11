// The server's one escaper of plain text into XML: SOAP values, the
// description, event values; and the stricter forms some clients' readers
// need of a text that is escaped already.
#pragma once

#include <string>

namespace server {

// XML's five entities for & < > " '.
std::string xml_escape(const std::string &text);

// A text escaped once (a Result: its markup as &lt;..., its values escaped
// twice), rewritten so that the document inside reads in a stricter reader:
//  ascii:  every character beyond ASCII as a character reference of the
//          inner document (&amp;#233;), so that both levels are ASCII;
//  strict: no byte that XML forbids (controls other than tab and line
//          ends, DEL, bytes that are not UTF-8: U+FFFD in their place), and
//          ' " > of the inner document's text as entities too.
// Entity references already there are kept as they are.
std::string restrict_escaped(const std::string &escaped, bool ascii, bool strict);

}  // namespace server
