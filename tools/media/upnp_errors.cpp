/*
 * Turns a numeric UPnP error code into a fixed English description; the result is a string
 * literal, so it is never null and must not be freed.
 */
#include "upnp_errors.h"

namespace media {

const char *upnp_error_description(int code) {
    switch (code) {
    case UPNP_INVALID_ACTION: return "Invalid Action";
    case UPNP_INVALID_ARGS: return "Invalid Args";
    case UPNP_ACTION_FAILED: return "Action Failed";
    case UPNP_NO_SUCH_OBJECT: return "No such object";
    case UPNP_INVALID_BROWSE_FLAG: return "Invalid BrowseFlag";
    case UPNP_BAD_SEARCH_CRITERIA: return "Unsupported or invalid search criteria";
    case UPNP_BAD_SORT_CRITERIA: return "Unsupported or invalid sort criteria";
    case UPNP_NO_SUCH_CONTAINER: return "No such container";
    // 720 has no name in the header's enum.
    case 720: return "Cannot process the request";
    default: return "Unknown error";
    }
}

}  // namespace media
