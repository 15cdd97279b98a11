// The services' actions on plain values: the request as the SOAP reader
// made it, and what the client told of itself; the answer's envelope, or
// the UPnP error of a fault.
#pragma once

#include <memory>
#include <string>

#include "client_table.h"
#include "media_index.h"
#include "net/soap.h"
#include "object_source.h"

namespace server {

class AnswerCache;

struct ServiceContext {
    const MediaIndex *index = nullptr;
    // What Browse and Search answer from: the views over the index, or the
    // index's folder tree alone (null: the index).
    const media::ObjectSource *tree = nullptr;
    // The views, whichever the tree (the Xbox's fixed ids name some).
    const media::ObjectSource *views = nullptr;
    std::string port;  // in the URLs
    unsigned max_count = 500;
    media::ElementCache *element_cache = nullptr;  // null: every element written
    AnswerCache *answer_cache = nullptr;           // null: every answer built
};

struct ActionCall {
    const SoapRequest *request = nullptr;
    std::string reached_ip;  // the address the client reached, for the URLs
    bool has_user_agent = false, has_client_info = false;
    std::string user_agent, client_info;  // User-Agent, X-AV-Client-Info
    // The client's kind from the table (never null once classified).
    const clients::ClientKind *kind = nullptr;
};

struct ActionReply {
    int error = 0;       // a UPnP error code: the answer is a fault
    std::string detail;  // why, for the log
    std::string body;    // the answer's envelope
    // Or the envelope as kept for other clients too, sent as it is.
    std::shared_ptr<const std::string> shared_body;
};

// The action's arguments in request order, each value escaped once as in
// the SOAP body (the reader hands them over decoded).
media::Args action_arguments(const SoapRequest &request);
// The value of one argument, decoded; false when it is missing.
bool action_argument(const SoapRequest &request, const char *name, std::string *value);
// A fault with a UPnP error code, logged with its detail.
ActionReply refuse_action(const SoapRequest &request, int code, const std::string &detail);
const char *upnp_error_text(int code);

ActionReply content_directory_action(const ServiceContext &context, const ActionCall &call);
ActionReply connection_manager_action(const ServiceContext &context, const ActionCall &call);
ActionReply registrar_action(const ActionCall &call);

// GetProtocolInfo's Source list: one protocolInfo per kind of file held.
std::string source_protocol_info(const MediaIndex &index);

}  // namespace server
