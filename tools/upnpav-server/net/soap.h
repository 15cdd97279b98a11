// SOAP of the control URLs: the request read with expat, the answer and the
// fault written here (values escaped with net/xml_escape.h).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "net/xml_escape.h"

namespace server {

struct SoapRequest {
    std::string service_type;  // the action element's namespace
    std::string action;        // its local name
    std::vector<std::pair<std::string, std::string>> args;  // in order, values decoded
};

// Reads an envelope: its Body's one action element and that element's
// arguments.  False with *why for anything that is not well-formed, holds a
// DOCTYPE (so no entity is ever declared, let alone expanded), nests deeper
// than a SOAP request does, or has no action.  Work bounded by size.
bool soap_read(const char *data, size_t size, SoapRequest *out, std::string *why);

// SOAPACTION, quoted ("urn:...:1#Browse", as UPnP writes it) or not: the
// service type and the action it names; false when it names none.
bool soap_action_header(const std::string &header, std::string *service_type, std::string *action);

// An answer's envelope around its output arguments.
class SoapAnswer {
public:
    SoapAnswer(const std::string &service_type, const std::string &action);
    // A value as plain text, escaped here.
    void add(const char *name, const std::string &value);
    // A value that is element content already (the library's Result,
    // escaped once for the body): placed as it is.
    void add_escaped(const char *name, const std::string &value);
    // The whole envelope; the answer is spent.
    std::string finish();

    // An envelope whose first value, already element content, is written
    // by the caller straight into the text: opening() is the text up to that
    // value, and resume() takes the text back with the value written after it.
    static std::string opening(const std::string &service_type, const std::string &action, const char *name);
    static SoapAnswer resume(std::string text, const std::string &action, const char *name);

private:
    SoapAnswer() = default;
    std::string action_;
    std::string text_;
};

// A UPnP fault's envelope (sent with status 500).
std::string soap_fault(int code, const std::string &description);

// The headers every SOAP answer carries.
extern const char kSoapContentType[];

}  // namespace server
