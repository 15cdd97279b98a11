// The module behind media::probe_video_file: the only code that touches
// libavformat, so that the program maps it only while it reads videos.
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

// 0 when read; -1 when not a readable video.  `title` gets the title tag,
// cut to fit and always terminated.
extern "C" __attribute__((visibility("default"))) int upnpav_av_probe(const char *path, long *seconds, char *title,
                                                                     size_t title_size) {
    *seconds = -1;
    if (title_size > 0) title[0] = '\0';
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, path, nullptr, nullptr) != 0) return -1;
    // Containers with an index know their duration from the header; the
    // others need a short look at the streams.
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) {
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
    avformat_close_input(&ctx);
    return 0;
}
