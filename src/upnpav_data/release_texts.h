/* Releasing a record with the texts it owns. */
#ifndef UPNPAV_DATA_RELEASE_TEXTS_H
#define UPNPAV_DATA_RELEASE_TEXTS_H

#include "libupnpav_util/upnpav_common.h"

#include <cstddef>

namespace upnpav {

/* Releases each set text in the order given, then the record.  The texts are
 * passed by value because the records are packed: their fields must be read
 * into locals, never addressed. */
template <size_t N>
void release_record_and_texts(void *record, char *const (&texts)[N]) {
    for (char *t : texts) {
        if (t != nullptr) UPNPAV_FREE(UPNPAV_MOD_DATA, t);
    }
    UPNPAV_FREE(UPNPAV_MOD_DATA, record);
}

}  // namespace upnpav

#endif
