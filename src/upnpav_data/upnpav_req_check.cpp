// Checks a request's arguments for its action, with two client repairs.
#include "libupnpav_util/upnpav_common.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr const char kFn[] = "UPNPAV_REQ_check_action_args";

// Some consoles browse without an ObjectID; clients that send no user agent
// are given the same benefit of the doubt.
bool tolerates_missing_object_id(const char *user_agent) {
    return user_agent == nullptr || std::strstr(user_agent, "Xbox") != nullptr ||
           std::strstr(user_agent, "xbox") != nullptr;
}

int refuse(clog2file *log, const char *reason, int code) {
    libupnpav_log_msg(log, "%s failed, reason: %s", kFn, reason);
    return code;
}

int check_browse(UPNPAV_REQ *req, clog2file *log) {
    // The ObjectID comes first: a non-Xbox client without one gets 701 even
    // when its BrowseFlag is missing too.
    const char *object_id = req->object_id;
    if (object_id == nullptr) {
        if (!tolerates_missing_object_id(req->user_agent))
            return refuse(log, "browse no ObjectID", 701);
        libupnpav_log_msg(log, "%s ignore empty ObjectID because of user agent Xbox", kFn);
    } else if (std::strcmp(object_id, "-1") == 0) {
        // A failed copy leaves no ObjectID; the check goes on regardless.
        UPNPAV_FREE(UPNPAV_MOD_DATA, req->object_id);
        req->object_id = UPNPAV_STRDUP(UPNPAV_MOD_DATA, "0");
        libupnpav_log_msg(log, "%s correcting requested ObjectID (-1) to 0", kFn);
    }

    const char *flag = req->browse_flag;
    if (flag == nullptr) return refuse(log, "browse no BrowseFlag", 703);
    if (strcasecmp(flag, "BrowseMetadata") == 0) {
        if (req->starting_index == 0) return 0;
        return refuse(log, "StartingIndex MUST be set to 0 if BrowseFlag is equal to BrowseMetadata",
                      402);
    }
    if (strcasecmp(flag, "BrowseDirectChildren") == 0) return 0;
    return refuse(log, "browse invalid BrowseFlag", 703);
}

int check_search(const UPNPAV_REQ *req, clog2file *log) {
    if (req->container_id == nullptr) return refuse(log, "search no ContainerID", 710);
    if (req->search_criteria == nullptr) return refuse(log, "search empty SearchCriteria", 708);
    return 0;
}

}  // namespace

extern "C" {

int UPNPAV_REQ_check_action_args(const char *action, UPNPAV_REQ *req, clog2file *log) {
    if (action == nullptr) return refuse(log, "no action", -1);
    if (req == nullptr) return refuse(log, "no req", -1);
    if (strcasecmp(action, "Browse") == 0) return check_browse(req, log);
    if (strcasecmp(action, "Search") == 0) return check_search(req, log);
    return 0;
}

}  // extern "C"
