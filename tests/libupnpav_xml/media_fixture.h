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

using upnpav_test::new_record;

// A record owned as the media server owns it, released with its release
// function.
template <typename Record, void (*Release)(Record *)>
class Owned {
public:
    Owned() : rec_(new_record<Record>()) {}
    ~Owned() { Release(rec_); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    Record *get() const { return rec_; }
    Record *operator->() const { return rec_; }

protected:
    Record *rec_;
};

// The fields every stored file's record has, from its Fields.
template <typename Record, typename Fields>
void fill_file_fields(Record *rec, const Fields &f) {
    using upnpav_test::dup;
    rec->id = dup(f.id);
    rec->parent_id = dup(f.parent_id);
    rec->ref_id = dup(f.ref_id);
    rec->path = dup(f.path);
    rec->size = f.size;
    rec->title = dup(f.title);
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

class AudioRecord : public Owned<upnp_audio_item, libupnpav_free_upnp_audio_item> {
public:
    explicit AudioRecord(const AudioFields &f) {
        using upnpav_test::dup;
        fill_file_fields(rec_, f);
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

class VideoRecord : public Owned<upnp_video_item, libupnpav_free_upnp_video_item> {
public:
    explicit VideoRecord(const VideoFields &f) {
        fill_file_fields(rec_, f);
        rec_->duration = upnpav_test::dup(f.duration);
    }
};

// `text` less the first `piece` in it (the text unchanged when it has none).
inline std::string without(std::string text, const std::string &piece) {
    size_t at = text.find(piece);
    if (at != std::string::npos) text.erase(at, piece.size());
    return text;
}

}  // namespace media_test

#endif
