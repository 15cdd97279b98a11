/*
 * Helpers between a parsed SOAP request and its reply: they read the arguments, XML-escaped as a
 * list or raw by name, and turn error codes into texts and refusals.
 */
#include "actions.h"
#include "log.h"
#include "upnp_errors.h"

namespace server {

media::Args action_arguments(const SoapRequest &request) {
    media::Args args;
    args.reserve(request.args.size());
    for (const auto &a : request.args) args.emplace_back(a.first, xml_escape(a.second));
    return args;
}

// The first argument of that name wins; *value stays untouched when there is none.
bool action_argument(const SoapRequest &request, const char *name, std::string *value) {
    for (const auto &a : request.args) {
        if (a.first == name) {
            *value = a.second;
            return true;
        }
    }
    return false;
}

const char *upnp_error_text(int code) {
    return code == 706 ? "Invalid connection reference" : media::upnp_error_description(code);
}

ActionReply refuse_action(const SoapRequest &request, int code, const std::string &detail) {
    ActionReply r;
    r.error = code;
    r.detail = detail;
    log_debug(request.action + " refused with " + std::to_string(code) + ": " + detail);
    return r;
}

}  // namespace server
