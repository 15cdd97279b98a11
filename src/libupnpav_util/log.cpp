// Logging facade: thin forwarders to the platform logger, so the media server
// and the library log through one handle.
#include "libupnpav.h"

#include <cstdarg>

extern "C" {

clog2file *libupnpav_log_init(const char *path) { return clog2file_init(path); }

void libupnpav_log_buf(clog2file *log, const char *title, const void *data, size_t length) {
    clog2file_buf(log, title, data, length);
}

void libupnpav_log_msg(clog2file *log, const char *format, ...) {
    va_list args;
    va_start(args, format);
    clog2file_vxmsg(log, format, args);
    va_end(args);
}

void libupnpav_log_exit(clog2file *log) { clog2file_exit(log); }

}  // extern "C"
