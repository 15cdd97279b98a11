// upnpav-server: a DLNA media server on libupnpav, libmicrohttpd and SQLite.
#include <signal.h>
#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

#include <libupnpav.h>

#include "device.h"
#include "library_log.h"
#include "log.h"
#include "media_index.h"
#include "notify.h"
#include "settings.h"
#include "media_device.h"
#include "video_probe.h"

namespace {

// An answer's texts (1.5 MB for 1,000 children, several copies on the way
// to the socket) are above glibc's mmap threshold: each would be mapped and
// faulted in afresh, some thousand page faults an answer.  Kept in the heap
// they are reused; few arenas keep what 16 clients at once leave behind
// small.  Two, not four: the scan thread's own arena kept some 600 kB of
// scattered free chunks resident at rest that no trim gives back.
// Environment settings (GLIBC_TUNABLES) are left as they are.
void tune_malloc() {
#ifdef __GLIBC__
    if (getenv("GLIBC_TUNABLES") != nullptr) return;
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_ARENA_MAX, 2);
#endif
}

// Every client connection holds a descriptor: the soft limit (often 1,024)
// goes up to what the system allows, and the front sizes itself on it.
void raise_file_limit() {
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char **argv) {
    tune_malloc();
    raise_file_limit();
    // A server runs for months and reads videos only while it scans, and
    // for a still now and then.
    media::run_video_probe_in_worker(true);
    server::Settings settings;
    std::string error;
    if (!server::parse_settings(argc, argv, &settings, &error)) {
        server::log_fatal(error);
        fputs(server::kUsage, stderr);
        return 2;
    }
    if (settings.help) {
        fputs(server::kUsage, stdout);
        return 0;
    }
    if (settings.version) {
        printf("upnpav-server (libupnpav) %s\n", LIBUPNPAV_VERSION_STRING);
        return 0;
    }
    if (!server::make_state_dir(settings.state_dir, &error) ||
        !server::log_open(settings.log, settings.debug, &error)) {
        server::log_fatal(error);
        return 2;
    }
    // The signals are taken by sigwait below, not by whichever of the
    // front's threads happens to run: they inherit this mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    libupnpav_init_upnpav_data();
    if (!server::library_log_open(&error)) server::log_warning(error);
    std::unique_ptr<server::MediaDevice> device = server::MediaDevice::start(settings, &error);
    if (!device) {
        server::log_fatal(error);
        server::library_log_close();
        return 1;
    }
    printf("upnpav-server \"%s\" on %s port %u\ndescription: %s\n", settings.name.c_str(), device->address().c_str(),
           device->port(), device->description_url().c_str());
    fflush(stdout);
    server::notify_ready("serving " + device->address() + " port " + std::to_string(device->port()));

    // SIGHUP, as daemons take it, asks to look again: the media folders
    // are scanned again (what changed unseen, such as on a network share).
    int sig = 0;
    while (sigwait(&stop_signals, &sig) == 0 && sig == SIGHUP) {
        server::log_info("SIGHUP: looking at the media folders again");
        server::MediaIndex::rescan_all();
    }
    server::notify_stopping();
    server::log_info(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    device->stop();
    device.reset();
    media::release_video_probe();
    server::library_log_close();
    server::log_info("stopped");
    return 0;
}
