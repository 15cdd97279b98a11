// Real media files made with ffmpeg once into the build's fixture folder
// (UPNPAV_STREAM_FIXTURES), shared by the tests that read them: the probes'
// and the server's.  Each file with the DLNA profile its content has by the
// DLNA tables ("" for none).
#pragma once

#include <map>
#include <string>

#include "media_probe.h"

namespace fixtures {

struct Fixture {
    const char *file;
    media::Kind kind;
    const char *ffmpeg;   // the arguments between the inputs and the file
    const char *profile;  // "" for none
};

extern const std::string kFolder;
constexpr size_t kCount = 12;
extern const Fixture kTable[kCount];

bool have(const char *program);
// Makes the files not made yet; false when ffmpeg or ffprobe is missing.
// Each process writes under a name of its own before the rename, so that
// test programs running at once never share a half-made file.
bool make_all();
// Not every ffmpeg build has an HEVC encoder: then the Matroska file is
// missing, and the tests say so.
bool missing_hevc_encoder(const std::string &path);
// ffprobe's values of the first video and the first audio stream, and the
// file's bitrate, as "video.width", "audio.sample_rate", "format.bit_rate".
std::map<std::string, std::string> ffprobe(const std::string &path);
unsigned long number(const std::map<std::string, std::string> &values, const std::string &key);

}  // namespace fixtures
