#include "audio_tags.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace media {
namespace {

// A text cut at kMaxTagBytes ends on a whole UTF-8 character.
std::string utf8(const TagLib::String &s) {
    std::string out = s.to8Bit(true);
    if (out.size() > kMaxTagBytes) {
        size_t end = kMaxTagBytes;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
        out.resize(end);
    }
    return out;
}

std::string first_property(const TagLib::PropertyMap &map, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        auto it = map.find(key);
        if (it != map.end() && !it->second.isEmpty()) return utf8(it->second.front());
    }
    return "";
}

unsigned picture_kind(const TagLib::ByteVector &data) {
    if (data.size() > kMaxPictureBytes) return 0;
    return embedded_picture_kind(data.data(), data.size());
}

// The first embedded JPEG or PNG picture of a file TagLib opened.
bool find_picture(TagLib::File *file, TagLib::ByteVector *data) {
    auto from_xiph = [&](TagLib::List<TagLib::FLAC::Picture *> list) {
        for (TagLib::FLAC::Picture *p : list)
            if (picture_kind(p->data()) != 0) return *data = p->data(), true;
        return false;
    };
    if (auto *mp3 = dynamic_cast<TagLib::MPEG::File *>(file)) {
        TagLib::ID3v2::Tag *tag = mp3->ID3v2Tag();
        if (tag == nullptr) return false;
        for (TagLib::ID3v2::Frame *frame : tag->frameList("APIC")) {
            auto *pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
            if (pic != nullptr && picture_kind(pic->picture()) != 0) return *data = pic->picture(), true;
        }
        return false;
    }
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) return from_xiph(flac->pictureList());
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        TagLib::MP4::Tag *tag = mp4->tag();
        if (tag == nullptr || !tag->contains("covr")) return false;
        for (const TagLib::MP4::CoverArt &art : tag->item("covr").toCoverArtList())
            if (picture_kind(art.data()) != 0) return *data = art.data(), true;
        return false;
    }
    if (auto *ogg = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file))
        return ogg->tag() != nullptr && from_xiph(ogg->tag()->pictureList());
    return false;
}

uint32_t kbps(int value) { return value > 0 ? static_cast<uint32_t>(value) * 1000u : 0; }

// The stream record from TagLib's audio properties: what the file type and
// its properties say.  The AAC object type is not among them (0: read as
// LC).
void audio_streams(TagLib::File *file, const TagLib::AudioProperties &ap, upnpav_media_info *s) {
    s->sample_rate = ap.sampleRate() > 0 ? static_cast<uint32_t>(ap.sampleRate()) : 0;
    s->channels = static_cast<uint8_t>(ap.channels() > 0 && ap.channels() < 256 ? ap.channels() : 0);
    s->audio_bitrate = kbps(ap.bitrate());
    s->duration_ms = ap.lengthInMilliseconds() > 0 ? static_cast<uint32_t>(ap.lengthInMilliseconds()) : 0;
    // The whole file's rate, tags and pictures too, as a client that maps
    // a time to a byte offset needs it.
    long long bytes = static_cast<long long>(file->length());
    s->bitrate = s->duration_ms > 0 && bytes > 0
                     ? static_cast<uint32_t>(std::min<long long>(bytes * 8000 / s->duration_ms, UINT32_MAX))
                     : s->audio_bitrate;
    auto bits = [](int b) { return static_cast<uint8_t>(b > 0 && b < 256 ? b : 0); };
    if (auto *mp3 = dynamic_cast<TagLib::MPEG::File *>(file)) {
        s->container = UPNPAV_CONTAINER_MP3;
        int layer = mp3->audioProperties() != nullptr ? mp3->audioProperties()->layer() : 0;
        s->audio_codec = layer == 3 ? UPNPAV_AUDIO_MP3 : layer == 2 ? UPNPAV_AUDIO_MP2 : UPNPAV_AUDIO_OTHER;
    }
    else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        s->container = UPNPAV_CONTAINER_MP4;
        const TagLib::MP4::Properties *p = mp4->audioProperties();
        s->audio_codec = p != nullptr && p->codec() == TagLib::MP4::Properties::AAC ? UPNPAV_AUDIO_AAC
                                                                                      : UPNPAV_AUDIO_OTHER;
        if (p != nullptr && p->codec() == TagLib::MP4::Properties::ALAC) s->bits_per_sample = bits(p->bitsPerSample());
    }
    else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        s->container = UPNPAV_CONTAINER_FLAC;
        s->audio_codec = UPNPAV_AUDIO_FLAC;
        if (flac->audioProperties() != nullptr) s->bits_per_sample = bits(flac->audioProperties()->bitsPerSample());
    }
    else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        s->container = UPNPAV_CONTAINER_WAV;
        const TagLib::RIFF::WAV::Properties *p = wav->audioProperties();
        // Format 1 is integer PCM.
        s->audio_codec = p != nullptr && p->format() == 1 ? UPNPAV_AUDIO_LPCM : UPNPAV_AUDIO_OTHER;
        if (p != nullptr) s->bits_per_sample = bits(p->bitsPerSample());
    }
    else if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file)) {
        s->container = UPNPAV_CONTAINER_ASF;
        const TagLib::ASF::Properties *p = asf->audioProperties();
        TagLib::ASF::Properties::Codec codec = p != nullptr ? p->codec() : TagLib::ASF::Properties::Unknown;
        s->audio_codec = codec == TagLib::ASF::Properties::WMA1 || codec == TagLib::ASF::Properties::WMA2
                             ? UPNPAV_AUDIO_WMA
                             : codec == TagLib::ASF::Properties::WMA9Pro ? UPNPAV_AUDIO_WMAPRO : UPNPAV_AUDIO_OTHER;
    }
    else if (dynamic_cast<TagLib::Ogg::Vorbis::File *>(file) != nullptr) {
        s->container = UPNPAV_CONTAINER_OGG;
        s->audio_codec = UPNPAV_AUDIO_VORBIS;
    }
    else if (dynamic_cast<TagLib::Ogg::Opus::File *>(file) != nullptr) {
        s->container = UPNPAV_CONTAINER_OGG;
        s->audio_codec = UPNPAV_AUDIO_OPUS;
    }
    else if (dynamic_cast<TagLib::Ogg::FLAC::File *>(file) != nullptr) {
        s->container = UPNPAV_CONTAINER_OGG;
        s->audio_codec = UPNPAV_AUDIO_FLAC;
    }
    else {
        s->container = UPNPAV_CONTAINER_OTHER;
        s->audio_codec = UPNPAV_AUDIO_OTHER;
    }
}

}  // namespace

bool read_audio_tags(const std::string &path, MediaInfo *info, std::string *why, StreamReader streams) {
    // Read-only: TagLib would open a writable file for writing, and a media
    // server must never hold its media open that way (it also wakes the
    // server's own watcher with a close-after-write for every probe).
    TagLib::FileStream stream(path.c_str(), true);
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Fast);
    if (ref.isNull() || !ref.file()->isValid()) {
        *why = "not a readable audio file";
        return false;
    }
    // An empty file, or one cut off inside its tag, opens without a sound.
    TagLib::AudioProperties *ap = ref.audioProperties();
    if (ap == nullptr || ap->sampleRate() <= 0) {
        *why = "no audio found (cut off or not an audio file)";
        return false;
    }
    // TagLib tells whole seconds: a length it could not work out and one
    // under a second both read 0, and neither is a duration to show.
    info->duration_seconds = ap->lengthInSeconds() > 0 ? ap->lengthInSeconds() : -1;
    audio_streams(ref.file(), *ap, &info->stream);
    // Asked for, libavformat reads the streams of an MP4 themselves: the
    // AAC object type that its profile needs and the true channel count
    // (an MP4 sample entry often says 2 for mono).  Other kinds are read
    // whole by TagLib: a second open of every track would cost the scan
    // four times its time.
    if (streams != nullptr && info->stream.container == UPNPAV_CONTAINER_MP4) {
        upnpav_media_info read{};
        if (streams(path, &read) && read.audio_codec != UPNPAV_AUDIO_NONE) info->stream = read;
    }
    if (TagLib::Tag *tag = ref.tag()) {
        info->title = utf8(tag->title());
        info->artist = utf8(tag->artist());
        info->album = utf8(tag->album());
        info->genre = utf8(tag->genre());
        info->comment = utf8(tag->comment());
        info->track = tag->track();
        if (tag->year() != 0) info->date = std::to_string(tag->year());
    }
    TagLib::PropertyMap props = ref.file()->properties();
    info->album_artist = first_property(props, {"ALBUMARTIST"});
    info->composer = first_property(props, {"COMPOSER"});
    info->publisher = first_property(props, {"LABEL", "PUBLISHER", "ORGANIZATION"});
    // Some taggers keep the comment in a user text frame.
    if (info->comment.empty()) info->comment = first_property(props, {"COMMENT"});
    TagLib::ByteVector picture;
    if (find_picture(ref.file(), &picture)) info->album_art_kind = picture_kind(picture);
    return true;
}

bool read_embedded_picture(const std::string &path, std::string *mime, std::string *bytes) {
    TagLib::FileStream stream(path.c_str(), true);
    TagLib::FileRef ref(&stream, false);
    TagLib::ByteVector data;
    if (ref.isNull() || !find_picture(ref.file(), &data)) return false;
    *mime = picture_kind(data) == 1 ? "image/jpeg" : "image/png";
    bytes->assign(data.data(), data.size());
    return true;
}

}  // namespace media
