// The server's one escaper of plain text into XML: SOAP values, the
// description, event values.
#pragma once

#include <string>

namespace server {

// XML's five entities for & < > " '.
std::string xml_escape(const std::string &text);

}  // namespace server
