/* Percent-escaping of file paths for resource URLs. */
#ifndef UPNPAV_URL_ESCAPE_H
#define UPNPAV_URL_ESCAPE_H

#include <cstddef>

/* The escaped text in the escaper's own buffer, valid until the next call;
 * never released by the caller.  NULL for a NULL text or when the buffer
 * cannot be allocated.  Not re-entrant. */
extern "C" const char *escape_urlpath(const char *urlpath);

/* Releases the escaper's buffer; the next call allocates a new one. */
extern "C" void escape_urlpath_release(void);

/* Capacity of the escaper's buffer in bytes, 0 when there is none. */
extern "C" size_t escape_urlpath_capacity(void);

#endif
