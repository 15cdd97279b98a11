// The DIDL-Lite document around the elements, and the system update id.
#include "libupnpav_util/upnpav_common.h"

namespace {

constexpr char kStartTag[] =
    "&lt;DIDL-Lite"
    " xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot;"
    " xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot;"
    " xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot;"
    "&gt;";
constexpr char kEndTag[] = "&lt;/DIDL-Lite&gt;";

}  // namespace

extern "C" {

void libupnpav_xml_add_didl_tag(stringlist **list, int *stage) {
    if (list == nullptr || stage == nullptr) return;
    // A failed append is the list's affair: the stage moves on regardless.
    if (*stage == 0) {
        stringlist_append_string(list, kStartTag);
        *stage = 1;
    } else if (*stage == 2) {
        stringlist_append_string(list, kEndTag);
        *stage = 3;
    }
}

char *libupnpav_xml_create_browse_response(const stringlist *list) { return stringlist_join(list, ""); }

char *libupnpav_xml_create_system_update_id_response(void) {
    // The content never changes as far as clients are told: the id is 0.
    return UPNPAV_STRDUP(UPNPAV_MOD_XML, "<Id>0</Id>");
}

}  // extern "C"
