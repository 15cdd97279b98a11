// Shared pieces of the targets for the server's own readers (tools/media):
// the input is a text up to its first NUL, and what follows feeds the
// objects a target checks the text against.
#ifndef UPNPAV_FUZZ_MEDIA_READERS_H
#define UPNPAV_FUZZ_MEDIA_READERS_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "object_source.h"

namespace upnpav_fuzz {

// The text of an input and the bytes after it.
struct SplitInput {
    std::string text;
    const uint8_t *rest;
    size_t rest_size;
    SplitInput(const uint8_t *bytes, size_t size) {
        const void *nul = std::memchr(bytes, 0, size);
        size_t len = nul == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t *>(nul) - bytes);
        text.assign(reinterpret_cast<const char *>(bytes), len);
        rest = bytes + (nul == nullptr ? size : len + 1);
        rest_size = size - (nul == nullptr ? size : len + 1);
    }
};

// Objects as the index and the scanned tree hold them: a folder, a track, a
// photo, a video and a playlist of the sample, then some made of the fuzz
// data (short texts, so that they often tie with the others).
inline std::vector<media::MediaObject> media_objects(FuzzedDataProvider &data) {
    using media::Kind;
    std::vector<media::MediaObject> out;
    auto add = [&out](Kind kind, const char *id, const char *name, const char *title, const char *artist,
                      const char *album, const char *date, unsigned track, uint64_t size, unsigned w, unsigned h) {
        media::MediaObject o;
        o.kind = kind;
        o.id = id;
        o.parent_id = kind == Kind::Folder ? "0" : "0/Music";
        o.name = name;
        o.size = size;
        o.info.title = title;
        o.info.artist = artist;
        o.info.album = album;
        o.info.date = date;
        o.info.track = track;
        o.info.width = w;
        o.info.height = h;
        out.push_back(o);
    };
    add(Kind::Folder, "0/Music", "Music", "", "", "", "", 0, 0, 0, 0);
    add(Kind::Audio, "0/Music/01 Morning.mp3", "01 Morning.mp3", "Morning", "Anna Keys", "Quiet Piano", "2021", 1,
        13779, 0, 0);
    add(Kind::Audio, "0/Music/02 Evening.mp3", "02 Evening.mp3", "Evening", "Anna Keys", "Quiet Piano", "2021", 2,
        9000, 0, 0);
    add(Kind::Image, "0/Music/Stamp.jpg", "Stamp.jpg", "", "", "", "", 0, 4120, 160, 120);
    add(Kind::Video, "0/Music/Clip.mp4", "Clip.mp4", "Clip", "", "", "2020-05-01", 0, 1u << 20, 0, 0);
    add(Kind::Playlist, "0/Music/Road Trip.m3u", "Road Trip.m3u", "", "", "", "", 0, 40, 0, 0);
    const Kind kinds[] = {Kind::Folder, Kind::Audio, Kind::Video, Kind::Image, Kind::Playlist};
    for (int i = 0; i < 3 && data.remaining_bytes() > 0; ++i) {
        media::MediaObject o;
        o.kind = kinds[data.ConsumeIntegralInRange<size_t>(0, 4)];
        o.id = "0/" + data.ConsumeRandomLengthString(8);
        o.parent_id = "0";
        o.name = data.ConsumeRandomLengthString(8);
        o.info.title = data.ConsumeRandomLengthString(8);
        o.info.artist = data.ConsumeRandomLengthString(8);
        o.info.album = data.ConsumeRandomLengthString(8);
        o.info.date = data.ConsumeRandomLengthString(8);
        o.info.track = data.ConsumeIntegralInRange<unsigned>(0, 3);
        o.size = data.ConsumeIntegral<uint64_t>();
        o.info.width = data.ConsumeIntegralInRange<unsigned>(0, 2);
        o.info.height = data.ConsumeIntegralInRange<unsigned>(0, 2);
        out.push_back(o);
    }
    return out;
}

}  // namespace upnpav_fuzz

#endif
