/*
 * Turns an answer into XML text, either wrapped in a SOAP envelope or as an indented DIDL-Lite
 * document. The envelopes are plain concatenation between a shared start and end, so what goes
 * into them must already be escaped. The document goes through libxml2 twice, first to undo the
 * escaping and then to read the XML inside, and is printed from the second tree.
 */
#include "answer_output.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "upnp_errors.h"

namespace browse {

namespace {

const char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
const char kEnvelopeEnd[] = "</s:Body></s:Envelope>\n";

struct DocFree {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// libxml2's own messages are kept off standard error; a null Doc sends the caller to last_error()
// for the reason.
Doc parse(const std::string &text, int options) {
    return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "result.xml", "UTF-8",
                             options | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// To be called right after the failed parse, before another libxml2 call can replace the stored
// error. The library ends its messages with a newline, which is cut here.
std::string last_error() {
    const xmlError *e = xmlGetLastError();
    if (e == nullptr || e->message == nullptr) return "not well-formed XML";
    std::string m = e->message;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return "line " + std::to_string(e->line) + ": " + m;
}

}  // namespace

std::string soap_envelope(const media::Answer &a) {
    const char *name = a.search ? "SearchResponse" : "BrowseResponse";
    std::string out = kEnvelopeStart;
    out += "<u:";
    out += name;
    out += " xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>";
    // Added as it is: the result already carries its one level of escaping, and a second would
    // reach the client as literal entities.
    out += a.result;
    out += "</Result><NumberReturned>" + std::to_string(a.number_returned) + "</NumberReturned>";
    out += "<TotalMatches>" + std::to_string(a.total_matches) + "</TotalMatches>";
    out += "<UpdateID>" + std::to_string(a.update_id) + "</UpdateID></u:";
    out += name;
    out += ">";
    out += kEnvelopeEnd;
    return out;
}

std::string soap_fault(int code) {
    std::string out = kEnvelopeStart;
    // UPnP gives its action errors this same faultcode and faultstring; only the errorCode in the
    // detail tells them apart.
    out += "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>";
    out += std::to_string(code);
    out += "</errorCode><errorDescription>";
    out += media::upnp_error_description(code);  // plain words, nothing to escape
    out += "</errorDescription></UPnPError></detail></s:Fault>";
    out += kEnvelopeEnd;
    return out;
}

bool didl_document(const std::string &result, std::string *out, std::string *error) {
    // The Result is the text of an element: parsing it as one undoes the
    // one level of escaping.
    Doc outer = parse("<Result>" + result + "</Result>", 0);
    if (!outer) {
        *error = "the Result text is not well-formed: " + last_error();
        return false;
    }
    // One level goes: &amp;lt; in a title comes out as &lt;, which the second parse still reads as
    // text and not as a tag. The returned copy belongs to this function and is freed below.
    xmlChar *inner_text = xmlNodeGetContent(xmlDocGetRootElement(outer.get()));
    std::string inner = inner_text ? reinterpret_cast<const char *>(inner_text) : "";
    xmlFree(inner_text);
    // Blank nodes are dropped because libxml2 does not indent the children of an element that has
    // text among them.
    Doc didl = parse(inner, XML_PARSE_NOBLANKS);
    if (!didl) {
        *error = "the DIDL-Lite document is not well-formed: " + last_error();
        return false;
    }
    xmlChar *text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(didl.get(), &text, &size, "UTF-8", 1);
    if (text == nullptr) {
        *error = "the DIDL-Lite document could not be printed";
        return false;
    }
    // *out is written only here, so a failed call leaves it as it was.
    out->assign(reinterpret_cast<const char *>(text), static_cast<size_t>(size));
    xmlFree(text);
    return true;
}

}  // namespace browse
