// Video durations and titles come from libavformat, which with the codecs
// and libraries it pulls in is most of the process's resident memory once
// mapped.  Only a scan needs it, so it lives in a module of its own
// (upnpav_av_probe) loaded on the first video and, where the program allows
// it, unloaded when the scan goes idle.
#pragma once

#include <string>
#include <vector>

struct upnpav_media_info;

namespace media {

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

// A long-running program (the server) allows unloading; a one-shot tool
// keeps the module until it exits.  Sanitized builds never unload: their leak
// reports cannot follow a module that is gone.
void allow_video_probe_unloading(bool allow);

// Unloads the module if it is loaded and unloading is allowed; the next
// video loads it again.  At most 8 times in a process: each unload loses the
// few KB the libraries' constructors allocated, so a folder that keeps
// getting videos ends with the module kept.
void release_video_probe();

}  // namespace media
