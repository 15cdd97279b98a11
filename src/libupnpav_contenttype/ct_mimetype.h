// The MIME lookup of the writers, which need no class text.
#ifndef UPNPAV_CT_MIMETYPE_H
#define UPNPAV_CT_MIMETYPE_H

#include "libupnpav_util/upnpav_common.h"

namespace upnpav {

// As libupnpav_get_mimetype_by_filename without fallback, but without the
// class: 0 with a new MIME type in *mimetype_out, or -1 with it NULL.
int media_mimetype(const char *filename, char **mimetype_out);

// The same lookup for the element writers, which own the answer only for the
// time of one element.
class WriterMimetype {
public:
    // The MIME type, or NULL when the file is no media item (or the
    // platform had no memory).  Valid until this object's next find() or its
    // end.
    const char *find(const char *filename);

private:
    SlabPtr<kModCt> own_;  // the platform's text
};

}  // namespace upnpav

#endif
