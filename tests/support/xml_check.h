// XML checks shared by the tests and the fuzz targets (no test framework).
#ifndef UPNPAV_XML_CHECK_H
#define UPNPAV_XML_CHECK_H

#include <string>

namespace upnpav_test {

// Undoes one level of XML escaping (&lt; &gt; &quot; &apos; &amp;).
std::string unescape_once(const std::string &text);

// Parses `fragment` after undoing one level of escaping: a whole DIDL-Lite
// document, or elements that are wrapped in one.  Empty when it is
// well-formed, else libxml2's errors and warnings.
std::string xml_errors_once_unescaped(const std::string &fragment);

// `xml` itself when it is a DIDL-Lite document, else `xml` wrapped in one
// that declares the usual namespaces.
std::string didl_document(const std::string &xml);

// Parses `xml` as it is; empty when it is well-formed, else the errors.
std::string xml_errors(const std::string &xml);

}  // namespace upnpav_test

#endif
