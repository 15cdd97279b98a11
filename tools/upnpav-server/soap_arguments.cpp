#include <cstring>

#include <upnptools.h>

#include "actions.h"
#include "ixml_print.h"
#include "log.h"
#include "upnp_errors.h"
#include "xml_unescape.h"

namespace server {

namespace {

IXML_Element *action_of(IXML_Document *doc) {
    if (doc == nullptr) return nullptr;
    for (IXML_Node *n = ixmlNode_getFirstChild(&doc->n); n != nullptr; n = ixmlNode_getNextSibling(n))
        if (ixmlNode_getNodeType(n) == eELEMENT_NODE) return reinterpret_cast<IXML_Element *>(n);
    return nullptr;
}

IXML_Element *action_element(UpnpActionRequest *request) {
    return action_of(UpnpActionRequest_get_ActionRequest(request));
}

std::string text_of(IXML_Node *element) {
    std::string out;
    for (IXML_Node *c = ixmlNode_getFirstChild(element); c != nullptr; c = ixmlNode_getNextSibling(c)) {
        if (ixmlNode_getNodeType(c) != eTEXT_NODE && ixmlNode_getNodeType(c) != eCDATA_SECTION_NODE) continue;
        const DOMString v = ixmlNode_getNodeValue(c);
        if (v != nullptr) out += v;
    }
    return out;
}

const char *local_name(IXML_Node *n) {
    const DOMString name = ixmlNode_getLocalName(n);
    if (name == nullptr) name = ixmlNode_getNodeName(n);
    return name != nullptr ? name : "";
}

}  // namespace

media::Args action_arguments(UpnpActionRequest *request) {
    media::Args args;
    IXML_Element *action = action_element(request);
    if (action == nullptr) return args;
    for (IXML_Node *n = ixmlNode_getFirstChild(&action->n); n != nullptr; n = ixmlNode_getNextSibling(n)) {
        if (ixmlNode_getNodeType(n) != eELEMENT_NODE) continue;
        args.emplace_back(local_name(n), xml_escape(text_of(n)));
    }
    return args;
}

bool action_argument(UpnpActionRequest *request, const char *name, std::string *value) {
    IXML_Element *action = action_element(request);
    if (action == nullptr) return false;
    for (IXML_Node *n = ixmlNode_getFirstChild(&action->n); n != nullptr; n = ixmlNode_getNextSibling(n)) {
        if (ixmlNode_getNodeType(n) == eELEMENT_NODE && strcmp(local_name(n), name) == 0) {
            *value = text_of(n);
            return true;
        }
    }
    return false;
}

bool add_result(UpnpActionRequest *request, const char *service_type, const char *name, const std::string &value) {
    IXML_Document *result = UpnpActionRequest_get_ActionResult(request);
    const char *action = UpnpActionRequest_get_ActionName_cstr(request);
    int rc = UpnpAddToActionResponse(&result, action, service_type, name, value.c_str());
    UpnpActionRequest_set_ActionResult(request, result);
    if (rc != UPNP_E_SUCCESS) {
        refuse_action(request, 501, "the answer could not be made");
        return false;
    }
    return true;
}

bool add_escaped_result(UpnpActionRequest *request, const char *service_type, const char *name, std::string *value) {
    // The library's Result is element content as it is: its values are
    // escaped for both levels, its markup's '<' and '>' are entities, and so
    // each '&' starts an entity and no "]]>" can form.  Only its own quotes
    // (role="Composer") are raw, which text may hold.  The printer writes it
    // as it is, not unescaped and escaped again, in place of a stand-in:
    // libupnp would copy the text into its node.
    static const bool printer_is_ours = ixml_printer_is_ours();
    if (printer_is_ours && UpnpActionRequest_get_ActionResult(request) == nullptr) {
        if (!add_result(request, service_type, name, "-")) return false;
        IXML_Node *text = nullptr;
        if (IXML_Element *action = action_of(UpnpActionRequest_get_ActionResult(request))) {
            for (IXML_Node *n = action->n.firstChild; n != nullptr; n = n->nextSibling)
                if (n->nodeType == eELEMENT_NODE && strcmp(local_name(n), name) == 0) text = n->firstChild;
        }
        if (text != nullptr && text->nodeType == eTEXT_NODE) {
            ixml_print_verbatim(text, value);
            return true;
        }
        // Not the document expected: the ordinary road, from the start.
        ixmlDocument_free(UpnpActionRequest_get_ActionResult(request));
        UpnpActionRequest_set_ActionResult(request, nullptr);
    }
    media::xml_unescape_in_place(value);
    return add_result(request, service_type, name, *value);
}

const char *upnp_error_text(int code) {
    return code == 706 ? "Invalid connection reference" : media::upnp_error_description(code);
}

void refuse_action(UpnpActionRequest *request, int code, const std::string &detail) {
    ixml_print_verbatim(nullptr, nullptr);
    IXML_Document *result = UpnpActionRequest_get_ActionResult(request);
    if (result != nullptr) {
        ixmlDocument_free(result);
        UpnpActionRequest_set_ActionResult(request, nullptr);
    }
    UpnpActionRequest_set_ErrCode(request, code);
    // libupnp sends the fault only with a description; 501 otherwise.
    UpnpActionRequest_strcpy_ErrStr(request, upnp_error_text(code));
    log_debug(std::string(UpnpActionRequest_get_ActionName_cstr(request)) + " refused with " + std::to_string(code) +
              ": " + detail);
}

}  // namespace server
