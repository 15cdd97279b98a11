// Video durations and titles come from libavformat, which with the codecs
// and libraries it pulls in is most of the process's resident memory once
// mapped, and much of it stays mapped after a dlclose.  So it lives in a
// module of its own (upnpav_av_probe), which a one-shot tool loads on its
// first video, and which a long-running program runs in a worker process
// (upnpav-av-probe), started on the first video and ended when idle.
#pragma once

#include <string>
#include <vector>

struct upnpav_media_info;

namespace media {

struct MediaInfo;
struct ProbeJob;

// Reads a video's duration (whole seconds, or -1 when the file does not say)
// and its title tag (empty when none).  False with a reason when the file is
// not a readable video or the module cannot be loaded.  Thread-safe.
bool probe_video_file(const std::string &path, long *seconds, std::string *title, std::string *why);
// The same, and what the file's streams are, in *streams (zeroed first).
// This reads a little of the streams even where the header has the
// duration, so it costs more.
bool probe_video_file(const std::string &path, long *seconds, std::string *title, upnpav_media_info *streams,
                      std::string *why);

// A still of the video about a tenth in (later where that frame is black),
// its longer side at most max_side (1 to 1024) with the shown aspect kept:
// RGB rows in *rgb.  False with a reason when no frame could be decoded;
// a hostile file is given up on after a bounded number of packets, frames
// and seconds.  Thread-safe (one at a time).
bool video_thumbnail(const std::string &path, int max_side, std::vector<unsigned char> *rgb, int *width,
                     int *height, std::string *why);

// A long-running program (the server) runs the module in the worker; a
// one-shot tool loads it and keeps it until it exits.  In the worker, a file
// that crashes or hangs the demuxer fails alone (the call's reply is bounded
// to 30 s), and the next call starts a new worker.  UPNPAV_AV_PROBE_WORKER,
// when set, names the worker's program.
void run_video_probe_in_worker(bool worker);

// Audio files' tags and embedded pictures read by TagLib in the worker
// (audio_tags.h), for a program that does not link it: the answers of
// read_audio_tags (with libavformat's second reading of an MP4 when
// `streams`) and read_embedded_picture.  Always in the worker, whatever
// run_video_probe_in_worker says; replies are checked against the bounds of
// media_probe.h.
bool probe_audio_in_worker(const std::string &path, bool streams, MediaInfo *info, std::string *why);
// Several at once, each job's answer in it: the worker reads the next files
// while the first answers are taken.  A file that breaks the worker fails
// alone, and the others go to a new one.
void probe_audio_in_worker(const std::vector<ProbeJob *> &jobs, bool streams);
bool embedded_picture_in_worker(const std::string &path, std::string *mime, std::string *bytes, std::string *why);

// Ends the worker if one runs (it also ends itself after 10 s without a
// call); the next video starts it again.  Nothing for a loaded module.
void release_video_probe();

}  // namespace media
