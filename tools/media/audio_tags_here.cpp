// TagLib in this process, for a program that links it (audio_tags.h); the
// probe worker reads with the same code, apart from this file.
#include "audio_tags.h"
#include "video_probe.h"

namespace media {
namespace {

bool streams_by_av(const std::string &path, upnpav_media_info *streams) {
    long seconds = -1;
    std::string title, ignored;
    return probe_video_file(path, &seconds, &title, streams, &ignored);
}

bool probe(const std::string &path, MediaInfo *info, std::string *why, bool streams) {
    return read_audio_tags(path, info, why, streams ? streams_by_av : nullptr);
}

const AudioReader kTagLib = {probe, read_embedded_picture};

}  // namespace

void read_audio_tags_here() { read_audio_with(&kTagLib); }

}  // namespace media
