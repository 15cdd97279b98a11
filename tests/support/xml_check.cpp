/*
 * Runs element texts through libxml2 and hands back what it reports as one string, empty when the
 * text is well-formed. The entry for escaped elements chains the helpers: it undoes one level of
 * escaping, wraps the result in a DIDL-Lite root unless it has one, parses it and appends the
 * parsed text to the messages. The parser's generic error handler is set just around the parse,
 * because it points at a string local to that call.
 */
#include "support/xml_check.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace upnpav_test {

std::string unescape_once(const std::string &text) {
    static const struct {
        const char *ref;
        char ch;
    } refs[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    out.reserve(text.size());
    // One pass that never rereads its output, so "&amp;lt;" gives "&lt;" and not "<"; an ampersand
    // that starts none of the references is copied.
    for (size_t i = 0; i < text.size();) {
        bool done = false;
        if (text[i] == '&') {
            for (const auto &r : refs) {
                size_t n = std::strlen(r.ref);
                if (text.compare(i, n, r.ref) == 0) {
                    out.push_back(r.ch);
                    i += n;
                    done = true;
                    break;
                }
            }
        }
        if (!done) out.push_back(text[i++]);
    }
    return out;
}

namespace {

void collect_error(void *ctx, const char *msg, ...) {
    auto *errors = static_cast<std::string *>(ctx);
    char buf[512];
    va_list ap;
    va_start(ap, msg);
    std::vsnprintf(buf, sizeof buf, msg, ap);
    va_end(ap);
    *errors += buf;
}

}  // namespace

std::string xml_errors(const std::string &xml) {
    std::string errors;
    xmlSetGenericErrorFunc(&errors, collect_error);
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "element.xml", "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_PEDANTIC);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    // Empty means well-formed to the callers, so a failed parse without a message needs a text.
    if (doc == nullptr && errors.empty()) errors = "no document";
    if (doc != nullptr) xmlFreeDoc(doc);
    return errors;
}

std::string didl_document(const std::string &xml) {
    if (xml.compare(0, 10, "<DIDL-Lite") == 0) return xml;
    return "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
           "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
           "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">" +
           xml + "</DIDL-Lite>";
}

std::string xml_errors_once_unescaped(const std::string &fragment) {
    std::string xml = didl_document(unescape_once(fragment));
    std::string errors = xml_errors(xml);
    if (!errors.empty()) errors += "\nin: " + xml;
    return errors;
}

}  // namespace upnpav_test
