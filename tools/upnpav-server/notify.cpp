#include "notify.h"

#ifdef UPNPAV_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>

#include <cstring>

#include "log.h"
#endif

namespace server {

#ifdef UPNPAV_HAVE_LIBSYSTEMD
namespace {

void notify(const std::string &state) {
    int rc = sd_notify(0, state.c_str());
    if (rc < 0) log_warning("cannot tell systemd " + state.substr(0, state.find('\n')) + ": " + strerror(-rc));
}

}  // namespace

void notify_ready(const std::string &status) { notify("READY=1\nSTATUS=" + status); }
void notify_stopping() { notify("STOPPING=1"); }
#else
void notify_ready(const std::string &) {}
void notify_stopping() {}
#endif

}  // namespace server
