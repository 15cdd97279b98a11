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
//  strict: no control character, those XML allows included (DEL and
//          U+0080 to U+009F go; tab and line ends stay), and U+FFFD for
//          bytes that are not UTF-8, wherever the library put them (the
//          values it escapes are repaired already; its URLs, dates and
//          protocolInfo texts are not escaped).
// Markup and entity references are kept as they are: at this level a raw
// quote may be an attribute's delimiter in the inner document.
std::string restrict_escaped(const std::string &escaped, bool ascii, bool strict);

}  // namespace server
