// libupnp prints every document it sends (SOAP answers, the description)
// with libixml's ixmlPrintNode and ixmlPrintDocument, which append the
// escaped text one character at a time.  The server defines both itself, with
// the same bytes as output; libupnp's calls bind to these definitions, since
// an executable's symbols come first.
#pragma once

#include <string>

#include <ixml.h>

namespace server {

// True when libupnp's prints go through ixml_print.cpp (the executable
// exports its printer).
bool ixml_printer_is_ours();

// The next print on this thread writes *text as it is in place of this text
// node's value, for a text that is element content already (no raw '<',
// each '&' starts an entity, no "]]>"); the node itself holds only a stand-in,
// which spares libupnp's copy of a big text.  The text is taken (*text is
// left empty).  Any print on the thread ends the arrangement; so does a null
// node.  libupnp prints an action's answer once, on the callback's thread,
// right after the callback returns.
void ixml_print_verbatim(const IXML_Node *text_node, std::string *text);

}  // namespace server
