// The module behind media::probe_video_file: the only code that touches
// libavformat, so that the program maps it only while it reads videos.
#include <cstddef>
#include <initializer_list>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <libupnpav.h>

namespace {

uint8_t container_of(const char *format) {
    static const struct {
        const char *name;
        uint8_t container;
    } kFormats[] = {
        {"mov,mp4,m4a,3gp,3g2,mj2", UPNPAV_CONTAINER_MP4}, {"mpegts", UPNPAV_CONTAINER_MPEG_TS},
        {"mpeg", UPNPAV_CONTAINER_MPEG_PS},                {"matroska,webm", UPNPAV_CONTAINER_MATROSKA},
        {"avi", UPNPAV_CONTAINER_AVI},                     {"asf", UPNPAV_CONTAINER_ASF},
        {"mp3", UPNPAV_CONTAINER_MP3},                     {"aac", UPNPAV_CONTAINER_ADTS},
        {"wav", UPNPAV_CONTAINER_WAV},                     {"flac", UPNPAV_CONTAINER_FLAC},
        {"ogg", UPNPAV_CONTAINER_OGG},                     {"ac3", UPNPAV_CONTAINER_AC3},
    };
    for (const auto &f : kFormats)
        if (std::strcmp(format, f.name) == 0) return f.container;
    return UPNPAV_CONTAINER_OTHER;
}

uint8_t video_codec_of(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_MPEG1VIDEO: return UPNPAV_VIDEO_MPEG1;
    case AV_CODEC_ID_MPEG2VIDEO: return UPNPAV_VIDEO_MPEG2;
    case AV_CODEC_ID_MPEG4: return UPNPAV_VIDEO_MPEG4_PART2;
    case AV_CODEC_ID_H264: return UPNPAV_VIDEO_H264;
    case AV_CODEC_ID_HEVC: return UPNPAV_VIDEO_HEVC;
    case AV_CODEC_ID_VP8: return UPNPAV_VIDEO_VP8;
    case AV_CODEC_ID_VP9: return UPNPAV_VIDEO_VP9;
    case AV_CODEC_ID_AV1: return UPNPAV_VIDEO_AV1;
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_WMV3: return UPNPAV_VIDEO_VC1;
    case AV_CODEC_ID_MJPEG: return UPNPAV_VIDEO_MJPEG;
    default: return UPNPAV_VIDEO_OTHER;
    }
}

uint8_t audio_codec_of(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_MP2: return UPNPAV_AUDIO_MP2;
    case AV_CODEC_ID_MP3: return UPNPAV_AUDIO_MP3;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM: return UPNPAV_AUDIO_AAC;
    case AV_CODEC_ID_AC3: return UPNPAV_AUDIO_AC3;
    case AV_CODEC_ID_EAC3: return UPNPAV_AUDIO_EAC3;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2: return UPNPAV_AUDIO_WMA;
    case AV_CODEC_ID_WMAPRO: return UPNPAV_AUDIO_WMAPRO;
    case AV_CODEC_ID_FLAC: return UPNPAV_AUDIO_FLAC;
    case AV_CODEC_ID_VORBIS: return UPNPAV_AUDIO_VORBIS;
    case AV_CODEC_ID_OPUS: return UPNPAV_AUDIO_OPUS;
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB: return UPNPAV_AUDIO_AMR;
    case AV_CODEC_ID_DTS: return UPNPAV_AUDIO_DTS;
    default:
        // The PCM codecs are one block of ids, before the ADPCM ones.
        return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT ? UPNPAV_AUDIO_LPCM : UPNPAV_AUDIO_OTHER;
    }
}

uint32_t clamp32(int64_t v) { return v <= 0 ? 0 : v > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// The first stream of a kind that is a stream (a cover picture is a video
// stream of one frame).
AVStream *first_stream(AVFormatContext *ctx, AVMediaType type) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream *st = ctx->streams[i];
        if (st->codecpar->codec_type == type && (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) return st;
    }
    return nullptr;
}

// libavformat keeps a transport stream's packet size to itself: the sync
// bytes tell 188 from 192 (a 4-byte time stamp in front) and 204.
void transport_packets(const char *path, upnpav_media_info *info) {
    unsigned char b[4 * 204];
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return;
    size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    for (unsigned size : {188u, 192u, 204u}) {
        unsigned at = size == 192 ? 4 : 0;
        if (n < at + 3 * size + 1) continue;
        if (b[at] == 0x47 && b[at + size] == 0x47 && b[at + 2 * size] == 0x47) {
            info->ts_packet_size = static_cast<uint16_t>(size);
            if (size == 192)
                for (unsigned p = 0; p < 3; ++p)
                    if (b[p * size] | b[p * size + 1] | b[p * size + 2] | b[p * size + 3]) info->ts_timestamps = 1;
            return;
        }
    }
}

void fill_video(const AVStream *st, upnpav_media_info *info) {
    const AVCodecParameters *par = st->codecpar;
    info->video_codec = video_codec_of(par->codec_id);
    if (par->codec_id == AV_CODEC_ID_H264 && par->profile > 0)
        info->video_profile = static_cast<uint16_t>(par->profile & 0xFF);  // without the constraint flags
    else if (par->codec_id == AV_CODEC_ID_MPEG4 && par->profile == FF_PROFILE_MPEG4_SIMPLE)
        info->video_profile = UPNPAV_MPEG4_SIMPLE;
    else if (par->codec_id == AV_CODEC_ID_MPEG4 && par->profile == FF_PROFILE_MPEG4_ADVANCED_SIMPLE)
        info->video_profile = UPNPAV_MPEG4_ADVANCED_SIMPLE;
    if (par->codec_id == AV_CODEC_ID_H264 && par->level > 0) info->video_level = static_cast<uint16_t>(par->level);
    info->width = clamp32(par->width);
    info->height = clamp32(par->height);
    AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        info->frame_rate_num = static_cast<uint32_t>(rate.num);
        info->frame_rate_den = static_cast<uint32_t>(rate.den);
    }
    info->interlaced = par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_BB ||
                       par->field_order == AV_FIELD_TB || par->field_order == AV_FIELD_BT;
}

void fill_audio(const AVStream *st, upnpav_media_info *info) {
    const AVCodecParameters *par = st->codecpar;
    info->audio_codec = audio_codec_of(par->codec_id);
    // libavcodec counts AAC profiles from 0 for Main; the record keeps the
    // MPEG-4 audio object type.
    if (info->audio_codec == UPNPAV_AUDIO_AAC && par->profile >= 0)
        info->audio_profile = static_cast<uint16_t>(par->profile + 1);
    info->sample_rate = clamp32(par->sample_rate);
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
    int channels = par->ch_layout.nb_channels;
#else
    int channels = par->channels;
#endif
    info->channels = static_cast<uint8_t>(channels > 0 && channels < 256 ? channels : 0);
    int bits = par->bits_per_raw_sample;
    if (bits <= 0 && info->audio_codec == UPNPAV_AUDIO_LPCM) bits = par->bits_per_coded_sample;
    info->bits_per_sample = static_cast<uint8_t>(bits > 0 && bits < 256 ? bits : 0);
    info->audio_bitrate = clamp32(par->bit_rate);
}

}  // namespace

// 0 when read; -1 when not a readable video.  `title` gets the title tag,
// cut to fit and always terminated.  `info`, when given, gets what the
// streams are (which needs a short look at them even where the header
// knows the duration).
extern "C" __attribute__((visibility("default"))) int upnpav_av_probe(const char *path, long *seconds, char *title,
                                                                     size_t title_size, upnpav_media_info *info) {
    *seconds = -1;
    if (title_size > 0) title[0] = '\0';
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, path, nullptr, nullptr) != 0) return -1;
    // Containers with an index know their duration from the header; the
    // others need a short look at the streams.
    if (info != nullptr || ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) {
        ctx->probesize = 1 << 20;
        ctx->max_analyze_duration = 5 * AV_TIME_BASE;
        avformat_find_stream_info(ctx, nullptr);
    }
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) *seconds = static_cast<long>(ctx->duration / AV_TIME_BASE);
    if (AVDictionaryEntry *t = av_dict_get(ctx->metadata, "title", nullptr, 0)) {
        if (title_size > 0) {
            size_t n = std::strlen(t->value);
            if (n >= title_size) n = title_size - 1;
            std::memcpy(title, t->value, n);
            title[n] = '\0';
        }
    }
    if (info != nullptr) {
        *info = upnpav_media_info{};
        info->container = container_of(ctx->iformat->name);
        if (const AVStream *v = first_stream(ctx, AVMEDIA_TYPE_VIDEO)) fill_video(v, info);
        if (const AVStream *a = first_stream(ctx, AVMEDIA_TYPE_AUDIO)) fill_audio(a, info);
        info->bitrate = clamp32(ctx->bit_rate);
        if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
            info->duration_ms = clamp32(ctx->duration / (AV_TIME_BASE / 1000));
        if (info->container == UPNPAV_CONTAINER_MPEG_TS) transport_packets(path, info);
    }
    avformat_close_input(&ctx);
    return 0;
}
