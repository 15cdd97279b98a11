// What TagLib reads from an audio file: its tags, its audio properties as a
// stream record, and its embedded picture.  TagLib (and the zlib it brings)
// is linked only where this is compiled: the probe worker and the browse
// tool; the server reads audio through the worker (media_probe.h).
#pragma once

#include <string>

#include "media_probe.h"

namespace media {

// A second reading of a file's streams, by libavformat: true with *streams
// filled when it could read them.
using StreamReader = bool (*)(const std::string &path, upnpav_media_info *streams);

// Fills *info from the file's tags and audio properties; false with a reason
// when it is not a readable audio file.  `streams`, when given, reads the
// streams of an MP4 again (the AAC object type, the true channel count).
// Texts are cut at kMaxTagBytes, pictures over kMaxPictureBytes are ignored.
bool read_audio_tags(const std::string &path, MediaInfo *info, std::string *why, StreamReader streams);

// The first embedded JPEG or PNG picture: its MIME type and bytes.
bool read_embedded_picture(const std::string &path, std::string *mime, std::string *bytes);

// This process reads audio files with TagLib from now on, rather than in
// the probe worker (a one-shot tool's choice).  Thread-safe.
void read_audio_tags_here();

}  // namespace media
