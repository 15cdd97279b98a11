// The module behind media::probe_video_file and video thumbnails: the only
// code that touches libavformat, libavcodec and libswscale, so that the
// program maps them only while it reads videos.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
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

namespace {

// A hostile file must not keep the server busy: the demuxer gives up after
// this long, and only so many packets and frames are looked at.
constexpr int64_t kThumbnailMicroseconds = 10 * 1000000;
constexpr int kPacketsPerTry = 600;
constexpr int kFramesPerTry = 150;
constexpr int kFramesToPlace = 25;
constexpr int kMaxSide = 8192;
constexpr int64_t kMaxPixels = 8192 * 4320;  // 8K: a frame of some 50 MB
// Below this mean luma (of 255) a frame counts as black: the next place is
// tried.
constexpr int kBlackLuma = 24;

struct Deadline {
    int64_t end;
};

int past_deadline(void *opaque) { return av_gettime_relative() > static_cast<Deadline *>(opaque)->end ? 1 : 0; }

struct Thumbnailer {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    SwsContext *sws = nullptr;
    ~Thumbnailer() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// The first frame at or after `target` (stream time base), or null; a
// target of AV_NOPTS_VALUE is the first frame of the file.
AVFrame *frame_at(Thumbnailer &t, int stream, int64_t target) {
    if (target != AV_NOPTS_VALUE) {
        if (av_seek_frame(t.format, stream, target, AVSEEK_FLAG_BACKWARD) < 0) return nullptr;
    } else if (av_seek_frame(t.format, -1, 0, AVSEEK_FLAG_BYTE) < 0) {
        return nullptr;
    }
    avcodec_flush_buffers(t.codec);
    int frames = 0;
    for (int packets = 0; packets < kPacketsPerTry && frames < kFramesPerTry;) {
        int rc = avcodec_receive_frame(t.codec, t.frame);
        if (rc == 0) {
            ++frames;
            int64_t pts = t.frame->best_effort_timestamp;
            // Far from a key frame the place is near enough: the decoding
            // up to it would cost more than the picture is worth.
            if (pts == AV_NOPTS_VALUE || target == AV_NOPTS_VALUE || pts >= target || frames >= kFramesToPlace)
                return t.frame;
            av_frame_unref(t.frame);
            continue;
        }
        if (rc != AVERROR(EAGAIN)) return nullptr;
        rc = av_read_frame(t.format, t.packet);
        if (rc < 0) {
            avcodec_send_packet(t.codec, nullptr);  // the frames still inside the decoder
            if (avcodec_receive_frame(t.codec, t.frame) == 0) return t.frame;
            return nullptr;
        }
        ++packets;
        if (t.packet->stream_index == stream) rc = avcodec_send_packet(t.codec, t.packet);
        av_packet_unref(t.packet);
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return nullptr;
    }
    return nullptr;
}

}  // namespace

// A still of the video, scaled so that its longer side is at most max_side
// with the picture's aspect kept, as RGB rows in rgb (room bytes): taken
// about a tenth in, later where that frame is black.  0 with *width and
// *height; -1 when no frame could be had.
extern "C" __attribute__((visibility("default"))) int upnpav_av_thumbnail(const char *path, int max_side,
                                                                         unsigned char *rgb, size_t room, int *width,
                                                                         int *height) {
    av_log_set_level(AV_LOG_QUIET);
    if (max_side < 1 || max_side > 1024) return -1;
    Thumbnailer t;
    Deadline deadline{av_gettime_relative() + kThumbnailMicroseconds};
    t.format = avformat_alloc_context();
    if (t.format == nullptr) return -1;
    t.format->interrupt_callback.callback = past_deadline;
    t.format->interrupt_callback.opaque = &deadline;
    if (avformat_open_input(&t.format, path, nullptr, nullptr) != 0) return -1;  // frees the context
    t.format->probesize = 1 << 20;
    t.format->max_analyze_duration = 5 * AV_TIME_BASE;
    if (avformat_find_stream_info(t.format, nullptr) < 0) return -1;
    AVStream *st = first_stream(t.format, AVMEDIA_TYPE_VIDEO);
    if (st == nullptr) return -1;
    const AVCodecParameters *par = st->codecpar;
    if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide || par->height > kMaxSide ||
        static_cast<int64_t>(par->width) * par->height > kMaxPixels)
        return -1;
    const AVCodec *decoder = avcodec_find_decoder(par->codec_id);
    if (decoder == nullptr || (t.codec = avcodec_alloc_context3(decoder)) == nullptr) return -1;
    if (avcodec_parameters_to_context(t.codec, par) < 0) return -1;
    t.codec->thread_count = 1;  // one picture at a time, in bounded memory
    t.codec->max_pixels = kMaxPixels;  // a stream may change its size midway
    if (avcodec_open2(t.codec, decoder, nullptr) < 0) return -1;
    t.packet = av_packet_alloc();
    t.frame = av_frame_alloc();
    if (t.packet == nullptr || t.frame == nullptr) return -1;

    // The size shown: the pixels' aspect counts.
    double shown_w = par->width, shown_h = par->height;
    AVRational sar = av_guess_sample_aspect_ratio(t.format, st, nullptr);
    if (sar.num > 0 && sar.den > 0) shown_w = shown_w * sar.num / sar.den;
    double scale = std::min(1.0, max_side / std::max(shown_w, shown_h));
    int out_w = std::max(1, static_cast<int>(shown_w * scale + 0.5));
    int out_h = std::max(1, static_cast<int>(shown_h * scale + 0.5));
    if (static_cast<size_t>(out_w) * static_cast<size_t>(out_h) * 3 > room) return -1;

    int64_t duration = st->duration != AV_NOPTS_VALUE && st->duration > 0
                           ? st->duration
                           : t.format->duration != AV_NOPTS_VALUE && t.format->duration > 0
                                 ? av_rescale_q(t.format->duration, AV_TIME_BASE_Q, st->time_base)
                                 : 0;
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    bool have = false;
    // Places a tenth, three, five and seven tenths in; where none gave a
    // frame (a short stream without an index seeks badly), the first frame.
    for (int tenths : {1, 3, 5, 7, 0}) {
        if (av_gettime_relative() > deadline.end || (tenths == 0 && have)) break;
        if (tenths != 0 && duration <= 0) continue;
        AVFrame *f = frame_at(t, st->index, tenths != 0 ? start + duration * tenths / 10 : AV_NOPTS_VALUE);
        if (f == nullptr) continue;
        if (f->width <= 0 || f->height <= 0 || f->width > kMaxSide || f->height > kMaxSide ||
            static_cast<int64_t>(f->width) * f->height > kMaxPixels) {
            av_frame_unref(f);
            continue;
        }
        t.sws = sws_getCachedContext(t.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), out_w,
                                     out_h, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t *planes[4] = {rgb, nullptr, nullptr, nullptr};
        int strides[4] = {out_w * 3, 0, 0, 0};
        bool scaled = t.sws != nullptr && sws_scale(t.sws, f->data, f->linesize, 0, f->height, planes, strides) == out_h;
        av_frame_unref(f);
        if (!scaled) continue;
        have = true;
        uint64_t luma = 0;
        for (size_t i = 0, n = static_cast<size_t>(out_w) * static_cast<size_t>(out_h); i < n; ++i)
            luma += (299u * rgb[3 * i] + 587u * rgb[3 * i + 1] + 114u * rgb[3 * i + 2]) / 1000u;
        if (luma / (static_cast<uint64_t>(out_w) * static_cast<uint64_t>(out_h)) >= kBlackLuma) break;
    }
    if (!have) return -1;
    *width = out_w;
    *height = out_h;
    return 0;
}
