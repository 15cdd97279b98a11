// The MIME lookup of the writers, which need no class text.
#ifndef UPNPAV_CT_MIMETYPE_H
#define UPNPAV_CT_MIMETYPE_H

#include "libupnpav_util/upnpav_common.h"

namespace upnpav {

// As libupnpav_get_mimetype_by_filename without fallback, but without the
// class: 0 with a new MIME type in *mimetype_out, or -1 with it NULL.
int media_mimetype(const char *filename, char **mimetype_out);

// The same lookup for the element writers, without a text of their own: the
// platform answers by the extension alone, and an answer asks for a handful
// of extensions thousands of times, so the last few answers are kept.
class WriterMimetype {
public:
    // The MIME type, or NULL when the file is no media item (or the
    // platform had no memory).  Valid while this object lives and until the
    // next find() of any WriterMimetype; not thread-safe (writer calls do not
    // overlap).
    const char *find(const char *filename);

private:
    SlabPtr<char> own_;  // the platform's text, when it could not be kept
};

}  // namespace upnpav

#endif
