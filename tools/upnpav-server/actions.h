// The services' actions, as libupnp hands them over: the arguments read
// from the request document, the answer written into the response.
#pragma once

#include <string>

#include <upnp.h>

#include "media_index.h"
#include "net/xml_escape.h"
#include "object_source.h"

namespace server {

class Eventing;

struct ServiceContext {
    const MediaIndex *index = nullptr;
    std::string port;          // in the URLs
    std::string fallback_ip;   // when the reached address cannot be read
    unsigned max_count = 500;
};

// The action's arguments in request order, each value escaped once as in
// the SOAP body (IXML hands them over decoded).
media::Args action_arguments(UpnpActionRequest *request);
// The value of one argument, decoded; false when it is missing.
bool action_argument(UpnpActionRequest *request, const char *name, std::string *value);
// Adds one output argument; the stack escapes it.
bool add_result(UpnpActionRequest *request, const char *service_type, const char *name, const std::string &value);
// Adds the first output argument from a text escaped once, as the
// library's Result (*value may be taken, or unescaped in place): on the wire it is the
// text as it is, which a parser reads as add_result of the unescaped text.
bool add_escaped_result(UpnpActionRequest *request, const char *service_type, const char *name, std::string *value);
// Answers the action with a SOAP fault carrying a UPnP error code.
void refuse_action(UpnpActionRequest *request, int code, const std::string &detail);
const char *upnp_error_text(int code);

void content_directory_action(const ServiceContext &context, UpnpActionRequest *request);
void connection_manager_action(const ServiceContext &context, UpnpActionRequest *request);
void registrar_action(UpnpActionRequest *request);

// GetProtocolInfo's Source list: one protocolInfo per kind of file held.
std::string source_protocol_info(const MediaIndex &index);

}  // namespace server
