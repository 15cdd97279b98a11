// What the media writer tests share: the filter of a Filter text, records
// filled as the media server fills them, and taking an element text.
#ifndef UPNPAV_TEST_MEDIA_FIXTURE_H
#define UPNPAV_TEST_MEDIA_FIXTURE_H

#include "support/test_support.h"

#include <cstdint>
#include <string>

namespace media_test {

constexpr char kIp[] = "192.168.1.2";
constexpr char kPort[] = "8200";
constexpr char kHost[] = "http://192.168.1.2:8200";
// An element that was not written.
constexpr char kNull[] = "(null)";

const std::string kAvFlags = "DLNA.ORG_FLAGS=01700000" + std::string(24, '0');

using upnpav_test::Filter;

// The element text, released; kNull for NULL.  A written element must be
// well-formed once its one level of escaping is undone.
inline std::string take(char *element) {
    if (element == nullptr) return kNull;
    std::string s = element;
    slab_cbcontext_free(element, "test", __LINE__);
    EXPECT_TRUE(upnpav_test::WellFormedOnceUnescaped(s)) << s;
    return s;
}

template <typename Record>
Record *new_record() {
    return static_cast<Record *>(slab_dcalloc(1, sizeof(Record), "test", __LINE__));
}

// The texts of an audio record; NULL leaves a field NULL.
struct AudioFields {
    const char *id = "a1";
    const char *parent_id = "a";
    const char *ref_id = "r9";
    const char *path = "/music/Queen/song one.mp3";
    uint64_t size = 4000000;
    const char *title = "Rock & Roll";
    const char *album = "Best";
    const char *genre = "Rock";
    uint32_t track_number = 5;
    const char *description = "Live";
    const char *publisher = "EMI";
    const char *date = "1975-10-31";
    const char *album_artist = "Queen";
    const char *artist = "Freddie";
    const char *duration = "0:05:55.000";
    const char *composer = "Mercury";
    uint32_t album_art_kind = 1;
    const char *album_art_uri = nullptr;
};

// A record owned as the media server owns it, released with its release
// function.
class AudioRecord {
public:
    explicit AudioRecord(const AudioFields &f) : rec_(new_record<upnp_audio_item>()) {
        using upnpav_test::dup;
        rec_->id = dup(f.id);
        rec_->parent_id = dup(f.parent_id);
        rec_->ref_id = dup(f.ref_id);
        rec_->path = dup(f.path);
        rec_->size = f.size;
        rec_->title = dup(f.title);
        rec_->album = dup(f.album);
        rec_->genre = dup(f.genre);
        rec_->track_number = f.track_number;
        rec_->description = dup(f.description);
        rec_->publisher = dup(f.publisher);
        rec_->date = dup(f.date);
        rec_->album_artist = dup(f.album_artist);
        rec_->artist = dup(f.artist);
        rec_->duration = dup(f.duration);
        rec_->composer = dup(f.composer);
        rec_->album_art_kind = f.album_art_kind;
        rec_->album_art_uri = dup(f.album_art_uri);
    }
    ~AudioRecord() { libupnpav_free_upnp_audio_item(rec_); }
    AudioRecord(const AudioRecord &) = delete;
    AudioRecord &operator=(const AudioRecord &) = delete;
    upnp_audio_item *get() const { return rec_; }

private:
    upnp_audio_item *rec_;
};

struct VideoFields {
    const char *id = "v1";
    const char *parent_id = "v";
    const char *ref_id = "42";
    const char *path = "/video/Holiday & Sea.mp4";
    uint64_t size = 512;
    const char *title = "Holiday";
    const char *duration = "1:02:03.000";
};

class VideoRecord {
public:
    explicit VideoRecord(const VideoFields &f) : rec_(new_record<upnp_video_item>()) {
        using upnpav_test::dup;
        rec_->id = dup(f.id);
        rec_->parent_id = dup(f.parent_id);
        rec_->ref_id = dup(f.ref_id);
        rec_->path = dup(f.path);
        rec_->size = f.size;
        rec_->title = dup(f.title);
        rec_->duration = dup(f.duration);
    }
    ~VideoRecord() { libupnpav_free_upnp_video_item(rec_); }
    VideoRecord(const VideoRecord &) = delete;
    VideoRecord &operator=(const VideoRecord &) = delete;
    upnp_video_item *get() const { return rec_; }

private:
    upnp_video_item *rec_;
};

// `text` less the first `piece` in it (the text unchanged when it has none).
inline std::string without(std::string text, const std::string &piece) {
    size_t at = text.find(piece);
    if (at != std::string::npos) text.erase(at, piece.size());
    return text;
}

}  // namespace media_test

#endif
