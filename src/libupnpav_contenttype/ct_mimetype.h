// The MIME lookup of the writers, which need no class text.
#ifndef UPNPAV_CT_MIMETYPE_H
#define UPNPAV_CT_MIMETYPE_H

namespace upnpav {

// As libupnpav_get_mimetype_by_filename without fallback, but without the
// class: 0 with a new MIME type in *mimetype_out, or -1 with it NULL.
int media_mimetype(const char *filename, char **mimetype_out);

}  // namespace upnpav

#endif
