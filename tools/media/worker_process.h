// Programs of ours that run beside a long-running one as worker processes
// (the video probe, the event sender): where they are installed or were
// built, and how one is started and ended.  A worker talks to its parent on
// a stream socket, its descriptor 3, and ends when that socket's other end
// closes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace media {

// Installed, a file of ours sits at from_bin relative to the running
// program's folder (below the library folder next to the bin folder); in the
// build tree, at `built` (empty in a package's build).  The first in order
// is the installed place.
std::vector<std::string> beside_program(const char *from_bin, const char *built);

struct WorkerProcess {
    pid_t pid = -1;
    int channel = -1;  // our end of its socket (close-on-exec, blocking)
    bool running() const { return pid >= 0; }
};

// Starts the first of `paths` that can be run, with nothing open but its
// socket (descriptor 3), standard input and output on /dev/null and the
// parent's standard error.  It blocks no signal (the parent may block its
// stop signals for sigwait) and takes SIGPIPE's default.  False when none
// could be started.
bool spawn_worker(const std::vector<std::string> &paths, WorkerProcess *worker);

// Closes our end (its signal to go), waits for it and forgets it; one still
// running after grace_ms is killed (0: at once, one that hangs; -1: never).
// Its wait status, 0 when none ran.
int reap_worker(WorkerProcess *worker, int grace_ms);

}  // namespace media
