// UPnP error codes of the ContentDirectory actions and their descriptions.
#pragma once

namespace media {

enum {
    UPNP_INVALID_ACTION = 401,
    UPNP_INVALID_ARGS = 402,
    UPNP_ACTION_FAILED = 501,
    UPNP_NO_SUCH_OBJECT = 701,
    UPNP_INVALID_BROWSE_FLAG = 703,
    UPNP_BAD_SEARCH_CRITERIA = 708,
    UPNP_BAD_SORT_CRITERIA = 709,
    UPNP_NO_SUCH_CONTAINER = 710,
};

// The errorDescription of a code; "Unknown error" for codes not listed.
const char *upnp_error_description(int code);

}  // namespace media
