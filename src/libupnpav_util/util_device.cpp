// Device helpers the media server takes from the library: the MAC address
// text, the clock plausibility test and timer removal.
#include "libupnpav_util/upnpav_common.h"

extern "C" {

char *libupnpav_get_mac_address_lower_case(void) {
    const char *value = firmhold_getenv("maca");
    if (value == nullptr) return UPNPAV_STRDUP(UPNPAV_MOD_UTIL, "010203040506");

    // Without a list or a joined text the value is taken as it is.
    upnpav::ListPtr pieces(stringlist_split(value, ":"));
    upnpav::SlabPtr<upnpav::kModUtil> joined(pieces ? stringlist_join(pieces.get(), "") : nullptr);
    char *mac = UPNPAV_STRDUP(UPNPAV_MOD_UTIL, joined ? joined.get() : value);
    return _strlwr(mac);
}

// Clocks that never got a network time start in 1970 or at the firmware's
// build date; anything up to 2010-07-18 is taken as not set.
int libupnpav_is_valid_ar7_time(int32_t time_value) { return time_value > 1279411200 ? 1 : 0; }

void libupnpav_delete_timer(int *timer_id) {
    if (timer_id == nullptr) return;
    if (*timer_id > 0) timeout_del(*timer_id);
    *timer_id = 0;
}

}  // extern "C"
