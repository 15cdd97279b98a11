/* Builders of res elements and bare resource URLs for the item writers.  Each
 * returns a new text (release with slab_cbcontext_free) or NULL after logging
 * why; the element text is already escaped once for the DIDL-Lite result. */
#ifndef UPNPAV_XML_RESOURCE_H
#define UPNPAV_XML_RESOURCE_H

#include "libupnpav.h"

#include <cstdint>

extern "C" {

/* mode 1: escaped urlpath right after the prefix; 2: a station URL less its
 * "http://" after the prefix and a slash; 3: urlpath after the prefix and a
 * slash.  NULL, silently, when filter is NULL or does not ask for res. */
char *libupnpav_create_resource_string_for_audio_video(
    const char *protocol_info, const char *scheme, const char *urlpath, int mode, const char *prefix,
    const char *size, const char *ipaddr, const char *port, const char *duration,
    const upnpav_filter_values *filter, const char *user_agent, clog2file *log);

/* Always an element; a NULL filter only leaves the optional attributes out. */
char *libupnpav_create_resource_string_for_image(const char *protocol_info, const char *urlpath,
                                                 const char *prefix, const char *size,
                                                 const char *ipaddr, const char *port, uint32_t width,
                                                 uint32_t height, const upnpav_filter_values *filter,
                                                 int escape, clog2file *log);

/* http://{host}{prefix}/{urlpath less one leading slash, escaped} */
char *create_url(const char *ipaddr, const char *port, const char *prefix, const char *urlpath,
                 clog2file *log);

}  // extern "C"

#endif
