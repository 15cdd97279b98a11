/*
 * Finds a worker's program, starts it with one end of a socket pair as its descriptor 3, and later
 * collects its exit. The paths from beside_program feed spawn_worker, which fills in the
 * WorkerProcess; reap_worker empties it again, so the same struct can serve for the next start.
 * Nothing here locks the struct, so calls on one must not overlap.
 */
#include "worker_process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace media {

std::vector<std::string> beside_program(const char *from_bin, const char *built) {
    std::vector<std::string> out;
    char exe[PATH_MAX];
    // readlink adds no terminator, so the string is built from the length n. The cut keeps the
    // slash: /usr/bin/tool becomes /usr/bin/ and from_bin is put behind it.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        dir.erase(dir.rfind('/') + 1);
        out.push_back(dir + from_bin);
    }
    if (built[0] != '\0') out.push_back(built);
    return out;
}

bool spawn_worker(const std::vector<std::string> &paths, WorkerProcess *worker) {
    if (worker->running()) return true;
    for (const std::string &path : paths) {
        if (::access(path.c_str(), X_OK) != 0) continue;
        int sv[2];
        // Close-on-exec keeps both ends out of other programs the parent starts: a stray copy of
        // our end would keep the worker from seeing it close. The dup2 onto 3 drops the flag for
        // the worker's own copy.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, sv[1], 3);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // What the parent opened without close-on-exec (a library's log
        // pipe, say) is none of the worker's business.
        posix_spawn_file_actions_addclosefrom_np(&files, 4);
#endif
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A blocked mask and an ignored SIGPIPE would both survive the exec, so each is reset
        // explicitly.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
        pid_t pid;
        int rc = ::posix_spawn(&pid, path.c_str(), &files, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        ::close(sv[1]);
        // posix_spawn returns the error number itself; a path that fails here gives way to the
        // next.
        if (rc != 0) {
            ::close(sv[0]);
            continue;
        }
        worker->pid = pid;
        worker->channel = sv[0];
        return true;
    }
    return false;
}

int reap_worker(WorkerProcess *worker, int grace_ms) {
    if (!worker->running()) return 0;
    ::close(worker->channel);
    worker->channel = -1;
    int status = 0;
    pid_t gone = 0;
    // It ends as soon as it sees its socket's end: a short wait, looked at often.
    for (int waited = 0; grace_ms > 0 && waited < grace_ms && gone == 0; waited += 5) {
        gone = ::waitpid(worker->pid, &status, WNOHANG);
        if (gone < 0 && errno == EINTR) gone = 0;
        if (gone == 0) ::usleep(5000);
    }
    // Not collected by polling: grace_ms 100 allows 20 looks, 0 or -1 none. The blocking wait
    // resumes after a signal, so that no zombie is left.
    if (gone <= 0) {
        if (grace_ms >= 0) ::kill(worker->pid, SIGKILL);
        while (::waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    worker->pid = -1;
    return status;
}

}  // namespace media
