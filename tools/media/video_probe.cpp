#include "video_probe.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <libupnpav.h>

#include <mutex>
#include <vector>

#include "av_probe_wire.h"
#include "media_probe.h"
#include "worker_process.h"

namespace media {
namespace {

using ProbeFn = int (*)(const char *, long *, char *, size_t, upnpav_media_info *);
using ThumbnailFn = int (*)(const char *, int, unsigned char *, size_t, int *, int *);

std::mutex g_mutex;
void *g_module = nullptr;
ProbeFn g_probe = nullptr;
ThumbnailFn g_thumbnail = nullptr;
bool g_in_worker = false;

// Installed, the module and the worker sit below the library folder next to
// the program's bin folder; in the build tree, where CMake built them (not
// in a package's build: UPNPAV_PROBE_FROM_BUILD_TREE).
std::vector<std::string> module_candidates() { return beside_program(UPNPAV_AV_PROBE_FROM_BIN, UPNPAV_AV_PROBE_BUILT); }

// The worker: its process and our end of its socket, while it runs.
pid_t g_worker = -1;
int g_channel = -1;
// A call gives up on a worker that says nothing for this long (the module
// bounds a still to 10 s; a probe reads headers).
constexpr int kReplyMs = 30 * 1000;

// Its wait status (0 when none ran).
int end_worker(bool kill_it) {
    WorkerProcess worker{g_worker, g_channel};
    int status = reap_worker(&worker, kill_it ? 0 : -1);
    g_worker = worker.pid;
    g_channel = worker.channel;
    return status;
}

bool start_worker(std::string *why) {
    if (g_worker >= 0) return true;
    std::vector<std::string> paths;
    if (const char *env = std::getenv("UPNPAV_AV_PROBE_WORKER")) paths.push_back(env);
    else paths = beside_program(UPNPAV_AV_WORKER_FROM_BIN, UPNPAV_AV_WORKER_BUILT);
    WorkerProcess worker;
    if (spawn_worker(paths, &worker)) {
        g_worker = worker.pid;
        g_channel = worker.channel;
        return true;
    }
    *why = "the video probe worker (upnpav-av-probe) cannot be started";
    return false;
}

// One request and its reply's head; false when the worker is gone, or
// went quiet (then it is ended).  A worker that ended on its own (its quiet
// while) is started again once for the same request.
template <typename Reply>
bool ask_worker(uint32_t op, int max_side, const std::string &path, Reply *reply, std::string *why) {
    if (path.empty() || path.size() > wire::kMaxPath) {
        *why = "not a readable video file";
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!start_worker(why)) return false;
        wire::Request req{op, max_side, static_cast<uint32_t>(path.size())};
        std::string message(reinterpret_cast<const char *>(&req), sizeof req);
        message += path;
        if (wire::write_all(g_channel, message.data(), message.size()) &&
            wire::read_all(g_channel, reply, sizeof *reply, kReplyMs))
            return true;
        // The worker closes its end only as it exits: then it is waited
        // for; one that went quiet is killed.
        bool hung = errno == ETIMEDOUT;
        if (hung) {
            end_worker(true);
            break;
        }
        int status = end_worker(false);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
    }
    *why = "the video probe worker stopped on this file";
    return false;
}

bool probe_in_worker(const std::string &path, long *seconds, std::string *title, upnpav_media_info *streams,
                     std::string *why) {
    wire::ProbeReply reply;
    if (!ask_worker(streams ? wire::kProbeStreams : wire::kProbe, 0, path, &reply, why)) return false;
    std::string text(std::min<size_t>(reply.title_bytes, wire::kTitleBytes), '\0');
    if (reply.title_bytes > wire::kTitleBytes || !wire::read_all(g_channel, &text[0], text.size(), kReplyMs)) {
        end_worker(true);
        *why = "the video probe worker stopped on this file";
        return false;
    }
    if (reply.rc != 0) {
        *why = "not a readable video file";
        return false;
    }
    *seconds = static_cast<long>(reply.seconds);
    *title = text;
    if (streams) *streams = reply.streams;
    return true;
}

bool thumbnail_in_worker(const std::string &path, int max_side, std::vector<unsigned char> *rgb, int *width,
                         int *height, std::string *why) {
    wire::ThumbnailReply reply;
    if (!ask_worker(wire::kThumbnail, max_side, path, &reply, why)) return false;
    size_t limit = static_cast<size_t>(max_side) * static_cast<size_t>(max_side) * 3;
    bool sane = reply.rgb_bytes <= limit &&
                (reply.rc != 0 || (reply.width > 0 && reply.height > 0 &&
                                   static_cast<size_t>(reply.width) * static_cast<size_t>(reply.height) * 3 ==
                                       reply.rgb_bytes));
    if (sane) rgb->resize(reply.rgb_bytes);
    if (!sane || !wire::read_all(g_channel, rgb->data(), reply.rgb_bytes, kReplyMs)) {
        end_worker(true);
        *why = "the video probe worker stopped on this file";
        return false;
    }
    if (reply.rc != 0) {
        *why = "no frame of the video could be decoded";
        return false;
    }
    *width = reply.width;
    *height = reply.height;
    return true;
}

// What the worker says of an audio file is believed only within the
// bounds: a reply that claims more is taken for a broken worker.
enum class Answer { Read, Refused, Broken };

Answer read_audio_reply(ProbeJob *job) {
    wire::AudioReply reply;
    if (!wire::read_all(g_channel, &reply, sizeof reply, kReplyMs)) return Answer::Broken;
    size_t total = 0;
    bool sane = reply.why_bytes <= wire::kWhyBytes && reply.album_art_kind <= 2 && reply.duration_seconds >= -1 &&
                reply.duration_seconds <= INT32_MAX;
    for (uint32_t n : reply.text_bytes) {
        sane = sane && n <= kMaxTagBytes;
        total += n;
    }
    std::string texts;
    if (sane) texts.resize(total + reply.why_bytes);
    if (!sane) errno = EPROTO;
    if (!sane || !wire::read_all(g_channel, &texts[0], texts.size(), kReplyMs)) return Answer::Broken;
    if (reply.rc != 0) {
        job->why = reply.why_bytes > 0 ? texts.substr(total) : "not a readable audio file";
        return Answer::Refused;
    }
    MediaInfo *info = &job->info;
    size_t at = 0;
    for (size_t i = 0; i < wire::kAudioTextCount; ++i) {
        (info->*wire::kAudioTexts[i]).assign(texts, at, reply.text_bytes[i]);
        at += reply.text_bytes[i];
    }
    info->track = reply.track;
    info->duration_seconds = static_cast<long>(reply.duration_seconds);
    info->album_art_kind = reply.album_art_kind;
    info->stream = reply.streams;
    return Answer::Read;
}

bool send_request(uint32_t op, const std::string &path) {
    wire::Request req{op, 0, static_cast<uint32_t>(path.size())};
    std::string message(reinterpret_cast<const char *>(&req), sizeof req);
    message += path;
    return wire::write_all(g_channel, message.data(), message.size());
}

// Up to kAhead requests wait in the worker's socket: it reads one file
// after another while the replies are taken here, without a wake-up of
// either side per file.  Requests are small, so the socket never fills.
constexpr size_t kAhead = 16;

void audio_files_in_worker(const std::vector<ProbeJob *> &jobs, bool streams) {
    const uint32_t op = streams ? wire::kAudioStreams : wire::kAudio;
    size_t next = 0;                 // the first job without an answer
    size_t restarted_at = SIZE_MAX;  // a worker started again for that job
    while (next < jobs.size()) {
        std::string why;
        if (!start_worker(&why)) {
            for (; next < jobs.size(); ++next) jobs[next]->why = why;
            return;
        }
        bool fresh = true;  // nothing answered by this worker yet
        size_t sent = next;
        auto top_up = [&] {
            while (sent < jobs.size() && sent - next < kAhead) {
                const std::string &path = jobs[sent]->path;
                if (path.empty() || path.size() > wire::kMaxPath) {
                    if (sent > next) break;  // after the replies before it
                    jobs[next++]->why = "not a readable audio file";
                    ++sent;
                    continue;
                }
                if (!send_request(op, path)) break;
                ++sent;
            }
        };
        top_up();
        int err = EPIPE;
        while (next < sent) {
            Answer a = read_audio_reply(jobs[next]);
            if (a == Answer::Broken) {
                err = errno;
                break;
            }
            jobs[next]->ok = a == Answer::Read;
            ++next;
            fresh = false;
            top_up();
        }
        if (next >= jobs.size()) return;
        // The worker broke off at jobs[next], or would not take it.
        bool hung = err == ETIMEDOUT || err == EPROTO;
        bool asked = sent > next;
        int status = end_worker(hung);
        // One that ended on its own (its quiet while) before it answered
        // this request is started again once for it.
        bool quiet_end = !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (quiet_end && (fresh || !asked) && restarted_at != next) {
            restarted_at = next;
            continue;
        }
        jobs[next++]->why = "the video probe worker stopped on this file";
    }
}

bool picture_in_worker(const std::string &path, std::string *mime, std::string *bytes, std::string *why) {
    if (path.empty() || path.size() > wire::kMaxPath) {
        *why = "no embedded picture";
        return false;
    }
    wire::PictureReply reply;
    if (!ask_worker(wire::kPicture, 0, path, &reply, why)) return false;
    bool sane = reply.picture_bytes <= kMaxPictureBytes && (reply.rc == 0 || reply.picture_bytes == 0);
    std::string data;
    if (sane) data.resize(reply.picture_bytes);
    if (!sane || !wire::read_all(g_channel, &data[0], data.size(), kReplyMs)) {
        end_worker(true);
        *why = "the video probe worker stopped on this file";
        return false;
    }
    // The kind is the bytes', whatever the worker read.
    unsigned kind = embedded_picture_kind(data.data(), data.size());
    if (reply.rc != 0 || kind == 0) {
        *why = "no embedded picture";
        return false;
    }
    *mime = kind == 1 ? "image/jpeg" : "image/png";
    *bytes = std::move(data);
    return true;
}

bool load(std::string *why) {
    if (g_module != nullptr) return true;
    std::string errors;
    for (const std::string &path : module_candidates()) {
        if (::access(path.c_str(), R_OK) != 0) continue;
        void *m = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m == nullptr) {
            const char *e = ::dlerror();
            errors += std::string("; ") + (e ? e : path);
            continue;
        }
        auto fn = reinterpret_cast<ProbeFn>(::dlsym(m, "upnpav_av_probe"));
        if (fn == nullptr) {
            ::dlclose(m);
            errors += "; " + path + " has no upnpav_av_probe";
            continue;
        }
        g_module = m;
        g_probe = fn;
        g_thumbnail = reinterpret_cast<ThumbnailFn>(::dlsym(m, "upnpav_av_thumbnail"));
        return true;
    }
    *why = "the video probe module (upnpav_av_probe) cannot be loaded" + errors;
    return false;
}

}  // namespace

bool probe_video_file(const std::string &path, long *seconds, std::string *title, std::string *why) {
    return probe_video_file(path, seconds, title, nullptr, why);
}

bool probe_video_file(const std::string &path, long *seconds, std::string *title, upnpav_media_info *streams,
                      std::string *why) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (g_in_worker) return probe_in_worker(path, seconds, title, streams, why);
    if (!load(why)) return false;
    char text[wire::kTitleBytes];
    if (g_probe(path.c_str(), seconds, text, sizeof text, streams) != 0) {
        *why = "not a readable video file";
        return false;
    }
    *title = text;
    return true;
}

bool video_thumbnail(const std::string &path, int max_side, std::vector<unsigned char> *rgb, int *width,
                     int *height, std::string *why) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (g_in_worker) return thumbnail_in_worker(path, max_side, rgb, width, height, why);
    if (!load(why)) return false;
    if (g_thumbnail == nullptr) {
        *why = "the video probe module makes no thumbnails";
        return false;
    }
    rgb->assign(static_cast<size_t>(max_side) * static_cast<size_t>(max_side) * 3, 0);
    if (g_thumbnail(path.c_str(), max_side, rgb->data(), rgb->size(), width, height) != 0) {
        *why = "no frame of the video could be decoded";
        return false;
    }
    rgb->resize(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
    return true;
}

void run_video_probe_in_worker(bool worker) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!worker) end_worker(false);
    g_in_worker = worker;
}

void release_video_probe() {
    std::lock_guard<std::mutex> hold(g_mutex);
    end_worker(false);
}

bool probe_audio_in_worker(const std::string &path, bool streams, MediaInfo *info, std::string *why) {
    ProbeJob job{Kind::Audio, path, std::move(*info), {}, false};
    probe_audio_in_worker({&job}, streams);
    *info = std::move(job.info);
    *why = std::move(job.why);
    return job.ok;
}

void probe_audio_in_worker(const std::vector<ProbeJob *> &jobs, bool streams) {
    std::lock_guard<std::mutex> hold(g_mutex);
    audio_files_in_worker(jobs, streams);
}

bool embedded_picture_in_worker(const std::string &path, std::string *mime, std::string *bytes, std::string *why) {
    std::lock_guard<std::mutex> hold(g_mutex);
    return picture_in_worker(path, mime, bytes, why);
}

}  // namespace media
