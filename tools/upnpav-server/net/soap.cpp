/*
 * Turns a SOAP control request into a SoapRequest and builds the answer or fault envelope as one
 * string. soap_read() drives expat, whose callbacks share a Reader: the element depth decides what
 * each tag means, and the first failure stops the parse. On the way out, SoapAnswer opens the
 * envelope in its constructor, appends arguments in call order and closes everything in finish().
 * opening() and resume() split that same path in two around a first value that the caller writes
 * itself.
 */
#include "soap.h"

#include <expat.h>

#include <cstring>

namespace server {

namespace {

constexpr char kSeparator = '\x01';  // never in a URI, so never in a name
// Envelope, Body, action, argument: anything nested deeper is not read, and
// past this the document is refused.
constexpr int kMaxDepth = 16;

const char kEnvelopeOpen[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
const char kEnvelopeClose[] = "</s:Body></s:Envelope>";

// The state the callbacks share for one parse. depth counts the open elements, the current one
// included; why stays empty until something is refused.
struct Reader {
    XML_Parser parser = nullptr;
    SoapRequest *out = nullptr;
    int depth = 0;
    bool in_body = false, have_action = false, in_arg = false;
    std::string why;

    // Keeps the first reason only, because expat may still deliver a callback after the stop. The
    // stop also makes XML_Parse return an error, which soap_read() then reports with this text.
    void fail(const std::string &text) {
        if (why.empty()) why = text;
        XML_StopParser(parser, XML_FALSE);
    }
};

// "uri\x01local" split; a name without a namespace is all local.
void split(const char *name, std::string *ns, std::string *local) {
    const char *sep = strchr(name, kSeparator);
    if (sep == nullptr) {
        ns->clear();
        *local = name;
    } else {
        ns->assign(name, static_cast<size_t>(sep - name));
        *local = sep + 1;
    }
}

// Envelope is depth 1, Body 2, the action 3 and its arguments 4. Children of a Header also sit at
// depth 3, but in_body is false there, so they are passed over.
void XMLCALL start(void *data, const XML_Char *name, const XML_Char **) {
    Reader *r = static_cast<Reader *>(data);
    ++r->depth;
    if (r->depth > kMaxDepth) return r->fail("nested too deep");
    std::string ns, local;
    split(name, &ns, &local);
    if (r->depth == 1) {
        if (local != "Envelope") return r->fail("not a SOAP envelope");
    } else if (r->depth == 2) {
        r->in_body = local == "Body";
    } else if (r->depth == 3 && r->in_body) {
        if (r->have_action) return r->fail("more than one action in the body");
        r->have_action = true;
        r->out->service_type = ns;
        r->out->action = local;
    } else if (r->depth == 4 && r->in_body) {
        r->out->args.emplace_back(local, std::string());
        r->in_arg = true;
    }
}

void XMLCALL end(void *data, const XML_Char *) {
    Reader *r = static_cast<Reader *>(data);
    // The depth is lowered last, so these tests see the depth of the element being closed.
    if (r->depth == 4) r->in_arg = false;
    if (r->depth == 2) r->in_body = false;
    --r->depth;
}

// expat may hand over one value in several pieces, around an entity reference or a line break for
// instance, hence append and not assign.
void XMLCALL text(void *data, const XML_Char *s, int len) {
    Reader *r = static_cast<Reader *>(data);
    // An argument's own text; markup inside a value is not part of it.
    if (r->in_arg && r->depth == 4) r->out->args.back().second.append(s, static_cast<size_t>(len));
}

void XMLCALL doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    static_cast<Reader *>(data)->fail("a DOCTYPE");
}

}  // namespace

// On failure *out is emptied again, so a caller never sees the arguments gathered before the
// error.
bool soap_read(const char *data, size_t size, SoapRequest *out, std::string *why) {
    *out = SoapRequest();
    Reader r;
    r.out = out;
    r.parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (r.parser == nullptr) {
        *why = "out of memory";
        return false;
    }
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, start, end);
    XML_SetCharacterDataHandler(r.parser, text);
    XML_SetStartDoctypeDeclHandler(r.parser, doctype);
    // The size is checked before the cast to int. XML_TRUE marks the data as the whole document,
    // so one that is cut short is an error and not a wait for more.
    bool ok = size <= static_cast<size_t>(INT32_MAX) &&
              XML_Parse(r.parser, data, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK;
    if (!ok && r.why.empty())
        r.why = size > static_cast<size_t>(INT32_MAX) ? "too big" : XML_ErrorString(XML_GetErrorCode(r.parser));
    XML_ParserFree(r.parser);
    if (ok && !r.have_action) r.why = "no action in the body";
    if (!r.why.empty()) {
        *why = r.why;
        *out = SoapRequest();
        return false;
    }
    return true;
}

// Splits at the last '#': "urn:x:1#Browse" gives "urn:x:1" and "Browse". Either side being empty
// is a refusal, and the outputs are then left as they were.
bool soap_action_header(const std::string &header, std::string *service_type, std::string *action) {
    std::string v = header;
    size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    v = v.substr(b, e - b + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    size_t hash = v.rfind('#');
    if (hash == std::string::npos || hash == 0 || hash + 1 == v.size()) return false;
    *service_type = v.substr(0, hash);
    *action = v.substr(hash + 1);
    return true;
}

const char kSoapContentType[] = "text/xml; charset=\"utf-8\"";

SoapAnswer::SoapAnswer(const std::string &service_type, const std::string &action) : action_(action) {
    // The action counts twice because it stands in both the opening and the closing tag; this is
    // only a reservation, and the text may grow past it.
    text_.reserve(sizeof kEnvelopeOpen + sizeof kEnvelopeClose + 2 * action.size() + service_type.size() + 256);
    text_ += kEnvelopeOpen;
    text_ += "<u:" + action + "Response xmlns:u=\"" + xml_escape(service_type) + "\">";
}

void SoapAnswer::add(const char *name, const std::string &value) { add_escaped(name, xml_escape(value)); }

void SoapAnswer::add_escaped(const char *name, const std::string &value) {
    text_ += '<';
    text_ += name;
    text_ += '>';
    text_ += value;
    text_ += "</";
    text_ += name;
    text_ += '>';
}

std::string SoapAnswer::finish() {
    text_ += "</u:" + action_ + "Response>";
    text_ += kEnvelopeClose;
    return std::move(text_);
}

std::string SoapAnswer::opening(const std::string &service_type, const std::string &action, const char *name) {
    SoapAnswer a(service_type, action);
    a.text_ += '<';
    a.text_ += name;
    a.text_ += '>';
    return std::move(a.text_);
}

// name must be the one given to opening(), since its end tag is written here, and action is kept
// because finish() needs it for the closing tag. More arguments can be added in between.
SoapAnswer SoapAnswer::resume(std::string text, const std::string &action, const char *name) {
    SoapAnswer a;
    a.action_ = action;
    a.text_ = std::move(text);
    a.text_ += "</";
    a.text_ += name;
    a.text_ += '>';
    return a;
}

std::string soap_fault(int code, const std::string &description) {
    return std::string(kEnvelopeOpen) +
           "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
           std::to_string(code) + "</errorCode><errorDescription>" + xml_escape(description) +
           "</errorDescription></UPnPError></detail></s:Fault>" + kEnvelopeClose;
}

}  // namespace server
