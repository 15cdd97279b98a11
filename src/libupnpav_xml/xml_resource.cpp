// res elements and bare resource URLs.  Each text is formatted straight into
// one fixed buffer and handed back as an exact-size copy; the URL is written
// whole, since a cut URL would name another file.
#include "libupnpav_xml/xml_resource.h"

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_number.h"
#include "libupnpav_xml/url_escape.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kElementBuffer = 5120;
constexpr char kAudioVideo[] = "libupnpav_create_resource_string_for_audio_video";
constexpr char kImage[] = "libupnpav_create_resource_string_for_image";
constexpr char kCreateUrl[] = "create_url";
constexpr char kFallbackDuration[] = "0:00:00.000";

// Appends formatted pieces; once one does not fit, the text is spoiled and
// later pieces are skipped.
class FixedText {
public:
    UPNPAV_PRINTF(2, 3) void add(const char *format, ...) {
        if (!ok_) return;
        size_t room = sizeof buf_ - len_;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buf_ + len_, room, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= room) {
            ok_ = false;
            return;
        }
        len_ += static_cast<size_t>(n);
    }
    bool ok() const { return ok_; }
    char *copy() const {
        auto *out = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_XML, len_ + 1));
        if (out != nullptr) std::memcpy(out, buf_, len_ + 1);
        return out;
    }

private:
    char buf_[kElementBuffer];
    size_t len_ = 0;
    bool ok_ = true;
};

// The host part of the URL ("a.b.c.d:port" or "[v6]:port"), or NULL when
// ipaddr is no address.  The port reads like atoi and is cut to 16 bits.
const char *server_host(const char *ipaddr, const char *port) {
    csock_inaddr addr;
    if (csock_str2inaddr(ipaddr, &addr) < 0) return nullptr;
    int number = upnpav::parse_decimal_int(port, std::strlen(port));
    return csock_inaddr2urlstr(&addr, static_cast<uint16_t>(static_cast<unsigned>(number)));
}

// Some clients show no duration for MP3 without one: estimate it from the
// size at 24 KiB of sound per second.
char *estimated_mp3_duration(const char *size) {
    auto *text = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_XML, 12));
    if (text == nullptr) return nullptr;
    unsigned long long seconds = std::strtoull(size, nullptr, 10) / 1024 / 24;
    unsigned long long hours = seconds / 3600;
    std::snprintf(text, 12, "%01d:%02d:%02d.000", static_cast<int>(hours > 9 ? 9 : hours),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

char *duration_text(const char *duration, const char *urlpath, const char *size,
                    const char *user_agent) {
    if (!upnpav::is_empty(duration)) return UPNPAV_STRDUP(UPNPAV_MOD_XML, duration);
    if (size != nullptr && user_agent != nullptr && std::strstr(user_agent, "LGE_DLNA_SDK") != nullptr &&
        libmediautils_is_mp3_file(urlpath))
        return estimated_mp3_duration(size);
    return UPNPAV_STRDUP(UPNPAV_MOD_XML, kFallbackDuration);
}

}  // namespace

extern "C" {

char *libupnpav_create_resource_string_for_audio_video(
    const char *protocol_info, const char *scheme, const char *urlpath, int mode, const char *prefix,
    const char *size, const char *ipaddr, const char *port, const char *duration,
    const upnpav_filter_values *filter, const char *user_agent, clog2file *log) {
    if (protocol_info == nullptr || ipaddr == nullptr || port == nullptr || urlpath == nullptr ||
        prefix == nullptr) {
        libupnpav_log_msg(log, "%s failed, reason: parameter is zero", kAudioVideo);
        return nullptr;
    }
    if (scheme == nullptr) scheme = "http";
    if (filter == nullptr || filter->res == 0) return nullptr;
    const char *host = server_host(ipaddr, port);
    if (host == nullptr) {
        libupnpav_log_msg(log, "%s failed, reason: parameter is zero", kAudioVideo);
        return nullptr;
    }

    const char *separator = "/";
    const char *path = urlpath;
    switch (mode) {
    case 1:
        separator = "";
        path = escape_urlpath(urlpath);
        if (path == nullptr) {
            libupnpav_log_msg(log, "escaping urlpath failed: %s", urlpath);
            return nullptr;
        }
        break;
    case 2:
        // A station URL: what follows its "http://".
        if (std::strlen(urlpath) <= 7) {
            libupnpav_log_msg(log, "%s for %s failed", kAudioVideo, urlpath);
            return nullptr;
        }
        path = urlpath + 7;
        // A URL of another scheme is cut elsewhere: never inside a UTF-8
        // sequence, which would make the whole answer unreadable.
        while ((static_cast<unsigned char>(*path) & 0xC0) == 0x80) ++path;
        break;
    case 3:
        break;
    default:
        libupnpav_log_msg(log, "%s for %s failed", kAudioVideo, urlpath);
        return nullptr;
    }

    FixedText element;
    element.add(" &lt;res protocolInfo=&quot;%s&quot; ", protocol_info);
    if (filter->res_size != 0) element.add("size=&quot;%s&quot; ", size != nullptr ? size : "");
    if (filter->res_duration != 0) {
        char *text = duration_text(duration, urlpath, size, user_agent);
        element.add("duration=&quot;%s&quot; ", text != nullptr ? text : kFallbackDuration);
        UPNPAV_FREE(UPNPAV_MOD_XML, text);
    }
    element.add("&gt;%s://%s%s%s%s&lt;/res&gt; ", scheme, host, prefix, separator, path);
    if (!element.ok()) {
        libupnpav_log_msg(log, " %s failed, buffer to small - file: %s", kAudioVideo, urlpath);
        return nullptr;
    }
    return element.copy();
}

char *libupnpav_create_resource_string_for_image(const char *protocol_info, const char *urlpath,
                                                 const char *prefix, const char *size,
                                                 const char *ipaddr, const char *port, uint32_t width,
                                                 uint32_t height, const upnpav_filter_values *filter,
                                                 int escape, clog2file *log) {
    const char *host = nullptr;
    if (protocol_info == nullptr || ipaddr == nullptr || port == nullptr || urlpath == nullptr ||
        prefix == nullptr || (host = server_host(ipaddr, port)) == nullptr) {
        libupnpav_log_msg(log, "%s failed, reason: parameter is zero", kImage);
        return nullptr;
    }
    const char *path = urlpath;
    if (escape != 0) {
        path = escape_urlpath(urlpath);
        if (path == nullptr) {
            libupnpav_log_msg(log, "%s failed,urlpath:%p", kImage, static_cast<const void *>(path));
            return nullptr;
        }
    }

    FixedText element;
    element.add(" &lt;res protocolInfo=&quot;%s&quot; ", protocol_info);
    if (filter != nullptr && filter->res_resolution != 0 && width != 0 && height != 0)
        element.add("resolution=&quot;%" PRIu32 "x%" PRIu32 "&quot; ", width, height);
    if (filter != nullptr && size != nullptr && filter->res_size != 0)
        element.add("size=&quot;%s&quot; ", size);
    element.add("&gt;http://%s%s%s&lt;/res&gt;", host, prefix, path);
    if (!element.ok()) {
        libupnpav_log_msg(log, "%s for %s failed, reason: buffer to small", kImage, urlpath);
        return nullptr;
    }
    return element.copy();
}

char *create_url(const char *ipaddr, const char *port, const char *prefix, const char *urlpath,
                 clog2file *log) {
    if (ipaddr == nullptr || port == nullptr || urlpath == nullptr || prefix == nullptr) {
        libupnpav_log_msg(log, " %s failed, reason: parameter is zero", kCreateUrl);
        return nullptr;
    }
    const char *host = server_host(ipaddr, port);
    if (host == nullptr) {
        libupnpav_log_msg(log, "%s failed, reason: ipaddr is invalid", kCreateUrl);
        return nullptr;
    }
    // The format puts the slash in itself.
    const char *path = escape_urlpath(urlpath[0] == '/' ? urlpath + 1 : urlpath);
    if (path == nullptr) {
        libupnpav_log_msg(log, "%s escape urlpath for %s failed", kCreateUrl, urlpath);
        return nullptr;
    }
    FixedText url;
    url.add("http://%s%s/%s", host, prefix, path);
    if (!url.ok()) {
        libupnpav_log_msg(log, "%s failed, reason: buffer to small, file: %s", kCreateUrl, urlpath);
        return nullptr;
    }
    return url.copy();
}

}  // extern "C"
