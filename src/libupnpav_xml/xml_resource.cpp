// res elements and bare resource URLs.  Each text is written piece by piece
// into one fixed buffer; the exported builders hand back an exact-size copy,
// the writers append the buffer to their element.  The URL is written whole,
// since a cut URL would name another file.
#include "libupnpav_xml/xml_resource.h"
#include "libupnpav_xml/xml_escape.h"

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_number.h"
#include "libupnpav_xml/url_escape.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAudioVideo[] = "libupnpav_create_resource_string_for_audio_video";
constexpr char kImage[] = "libupnpav_create_resource_string_for_image";
constexpr char kCreateUrl[] = "create_url";
constexpr char kFallbackDuration[] = "0:00:00.000";

// The host part of the URL ("a.b.c.d:port" or "[v6]:port"), or NULL when
// ipaddr is no address.  The port reads like atoi and is cut to 16 bits.
//
// Every resource of an answer has the same server address, and turning it
// into text costs more than the rest of a res element: the last one is
// kept.  Module-wide like the URL escaper's buffer, under the same rule that
// writer calls do not overlap.
const char *server_host(const char *ipaddr, const char *port) {
    static struct {
        char ipaddr[48];
        char port[16];
        char host[64];
        bool valid;
    } last;
    if (last.valid && std::strcmp(last.ipaddr, ipaddr) == 0 && std::strcmp(last.port, port) == 0)
        return last.host;
    csock_inaddr addr;
    if (csock_str2inaddr(ipaddr, &addr) < 0) return nullptr;
    size_t port_len = std::strlen(port);
    int number = upnpav::parse_decimal_int(port, port_len);
    const char *host = csock_inaddr2urlstr(&addr, static_cast<uint16_t>(static_cast<unsigned>(number)));
    size_t ip_len = std::strlen(ipaddr);
    if (host == nullptr || ip_len >= sizeof last.ipaddr || port_len >= sizeof last.port ||
        std::strlen(host) >= sizeof last.host)
        return host;
    std::memcpy(last.ipaddr, ipaddr, ip_len + 1);
    std::memcpy(last.port, port, port_len + 1);
    std::strcpy(last.host, host);
    last.valid = true;
    return last.host;
}

// Some clients show no duration for MP3 without one: estimate it from the
// size at 24 KiB of sound per second ("%01d:%02d:%02d.000", hours at most 9).
void add_estimated_mp3_duration(upnpav::BoundedText &t, const char *size) {
    unsigned long long seconds = std::strtoull(size, nullptr, 10) / 1024 / 24;
    unsigned long long hours = seconds / 3600;
    unsigned minutes = static_cast<unsigned>(seconds / 60 % 60), secs = static_cast<unsigned>(seconds % 60);
    char text[12] = {static_cast<char>('0' + (hours > 9 ? 9 : hours)),
                     ':',
                     static_cast<char>('0' + minutes / 10),
                     static_cast<char>('0' + minutes % 10),
                     ':',
                     static_cast<char>('0' + secs / 10),
                     static_cast<char>('0' + secs % 10),
                     '.',
                     '0',
                     '0',
                     '0',
                     '\0'};
    t.add(text, 11);
}

void add_duration(upnpav::BoundedText &t, const char *duration, const char *urlpath, const char *size,
                  const char *user_agent) {
    if (!upnpav::is_empty(duration)) {
        // The duration comes from the server's record, often from a file's
        // tags: escaped like every other record value, so a stray '<' or a
        // broken byte cannot make the whole answer unreadable.  A plain
        // duration ("0:03:25.000") is written as it is.
        size_t len = std::strlen(duration);
        size_t escaped = upnpav::xml_escaped_length(duration, len);
        char *at = t.reserve(escaped);  // SIZE_MAX never fits
        if (at != nullptr) t.commit(static_cast<size_t>(upnpav::xml_escape_into(at, duration, len) - at));
    }
    else if (size != nullptr && user_agent != nullptr && std::strstr(user_agent, "LGE_DLNA_SDK") != nullptr &&
             libmediautils_is_mp3_file(urlpath))
        add_estimated_mp3_duration(t, size);
    else
        t.add(kFallbackDuration);
}

// What a probe found, each attribute where the filter asks for it and the
// value is known.  UPnP counts the bitrate in bytes per second.
void add_stream_attributes(upnpav::BoundedText &t, const upnpav_media_info &info, const upnpav_filter_values &filter,
                           bool video) {
    uint32_t bitrate = info.bitrate / 8, sample_rate = info.sample_rate;
    unsigned channels = info.channels, bits = info.bits_per_sample;
    uint32_t width = info.width, height = info.height;
    if (filter.res_bitrate != 0 && bitrate != 0) t.add("bitrate=&quot;").add_uint(bitrate).add("&quot; ");
    if (filter.res_sample_frequency != 0 && sample_rate != 0)
        t.add("sampleFrequency=&quot;").add_uint(sample_rate).add("&quot; ");
    if (filter.res_nr_audio_channels != 0 && channels != 0)
        t.add("nrAudioChannels=&quot;").add_uint(channels).add("&quot; ");
    if (filter.res_bits_per_sample != 0 && bits != 0) t.add("bitsPerSample=&quot;").add_uint(bits).add("&quot; ");
    if (video && filter.res_resolution != 0 && width != 0 && height != 0)
        t.add("resolution=&quot;").add_uint(width).add("x", 1).add_uint(height).add("&quot; ");
}

}  // namespace

namespace upnpav {

char *ResourceText::copy() const {
    if (!made_) return nullptr;
    size_t len = text_.size();
    auto *out = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_XML, len + 1));
    if (out != nullptr) std::memcpy(out, buf_, len + 1);
    return out;
}

bool format_resource_audio_video(ResourceText &out, const char *protocol_info, const char *scheme,
                                 const char *urlpath, int mode, const char *prefix, const char *size,
                                 const char *ipaddr, const char *port, const char *duration,
                                 const upnpav_filter_values *filter, const char *user_agent, clog2file *log,
                                 const upnpav_media_info *info, bool video) {
    out.clear();
    if (protocol_info == nullptr || ipaddr == nullptr || port == nullptr || urlpath == nullptr ||
        prefix == nullptr) {
        libupnpav_log_msg(log, "%s failed, reason: parameter is zero", kAudioVideo);
        return false;
    }
    if (scheme == nullptr) scheme = "http";
    if (filter == nullptr || filter->res == 0) return false;
    const char *host = server_host(ipaddr, port);
    if (host == nullptr) {
        libupnpav_log_msg(log, "%s failed, reason: parameter is zero", kAudioVideo);
        return false;
    }

    const char *separator = "/";
    const char *path = urlpath;
    switch (mode) {
    case 1:
        separator = "";
        path = escape_urlpath(urlpath);
        if (path == nullptr) {
            libupnpav_log_msg(log, "escaping urlpath failed: %s", urlpath);
            return false;
        }
        break;
    case 2:
        // A station URL: what follows its "http://".
        if (std::strlen(urlpath) <= 7) {
            libupnpav_log_msg(log, "%s for %s failed", kAudioVideo, urlpath);
            return false;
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
        return false;
    }

    BoundedText &t = out.text();
    t.add(" &lt;res protocolInfo=&quot;").add(protocol_info).add("&quot; ");
    if (filter->res_size != 0) t.add("size=&quot;").add(size != nullptr ? size : "").add("&quot; ");
    if (filter->res_duration != 0) {
        t.add("duration=&quot;");
        add_duration(t, duration, urlpath, size, user_agent);
        t.add("&quot; ");
    }
    if (info != nullptr) add_stream_attributes(t, *info, *filter, video);
    t.add("&gt;").add(scheme).add("://").add(host).add(prefix).add(separator).add(path).add("&lt;/res&gt; ");
    out.set_made();
    if (!out.made()) {
        libupnpav_log_msg(log, " %s failed, buffer to small - file: %s", kAudioVideo, urlpath);
        return false;
    }
    return true;
}

bool format_resource_image(ResourceText &out, const char *protocol_info, const char *urlpath,
                           const char *prefix, const char *size, const char *ipaddr, const char *port,
                           uint32_t width, uint32_t height, const upnpav_filter_values *filter, int escape,
                           clog2file *log) {
    out.clear();
    const char *host = nullptr;
    if (protocol_info == nullptr || ipaddr == nullptr || port == nullptr || urlpath == nullptr ||
        prefix == nullptr || (host = server_host(ipaddr, port)) == nullptr) {
        libupnpav_log_msg(log, "%s failed, reason: parameter is zero", kImage);
        return false;
    }
    const char *path = urlpath;
    if (escape != 0) {
        path = escape_urlpath(urlpath);
        if (path == nullptr) {
            libupnpav_log_msg(log, "%s failed,urlpath:%p", kImage, static_cast<const void *>(path));
            return false;
        }
    }

    BoundedText &t = out.text();
    t.add(" &lt;res protocolInfo=&quot;").add(protocol_info).add("&quot; ");
    if (filter != nullptr && filter->res_resolution != 0 && width != 0 && height != 0)
        t.add("resolution=&quot;").add_uint(width).add("x", 1).add_uint(height).add("&quot; ");
    if (filter != nullptr && size != nullptr && filter->res_size != 0) t.add("size=&quot;").add(size).add("&quot; ");
    t.add("&gt;http://").add(host).add(prefix).add(path).add("&lt;/res&gt;");
    out.set_made();
    if (!out.made()) {
        libupnpav_log_msg(log, "%s for %s failed, reason: buffer to small", kImage, urlpath);
        return false;
    }
    return true;
}

bool format_url(ResourceText &out, const char *ipaddr, const char *port, const char *prefix,
                const char *urlpath, clog2file *log) {
    out.clear();
    if (ipaddr == nullptr || port == nullptr || urlpath == nullptr || prefix == nullptr) {
        libupnpav_log_msg(log, " %s failed, reason: parameter is zero", kCreateUrl);
        return false;
    }
    const char *host = server_host(ipaddr, port);
    if (host == nullptr) {
        libupnpav_log_msg(log, "%s failed, reason: ipaddr is invalid", kCreateUrl);
        return false;
    }
    // The format puts the slash in itself.
    const char *path = escape_urlpath(urlpath[0] == '/' ? urlpath + 1 : urlpath);
    if (path == nullptr) {
        libupnpav_log_msg(log, "%s escape urlpath for %s failed", kCreateUrl, urlpath);
        return false;
    }
    out.text().add("http://").add(host).add(prefix).add("/", 1).add(path);
    out.set_made();
    if (!out.made()) {
        libupnpav_log_msg(log, "%s failed, reason: buffer to small, file: %s", kCreateUrl, urlpath);
        return false;
    }
    return true;
}

}  // namespace upnpav

extern "C" {

char *libupnpav_create_resource_string_for_audio_video(
    const char *protocol_info, const char *scheme, const char *urlpath, int mode, const char *prefix,
    const char *size, const char *ipaddr, const char *port, const char *duration,
    const upnpav_filter_values *filter, const char *user_agent, clog2file *log) {
    upnpav::ResourceText res;
    upnpav::format_resource_audio_video(res, protocol_info, scheme, urlpath, mode, prefix, size, ipaddr, port,
                                        duration, filter, user_agent, log);
    return res.copy();
}

char *libupnpav_create_resource_string_for_image(const char *protocol_info, const char *urlpath,
                                                 const char *prefix, const char *size,
                                                 const char *ipaddr, const char *port, uint32_t width,
                                                 uint32_t height, const upnpav_filter_values *filter,
                                                 int escape, clog2file *log) {
    upnpav::ResourceText res;
    upnpav::format_resource_image(res, protocol_info, urlpath, prefix, size, ipaddr, port, width, height, filter,
                                  escape, log);
    return res.copy();
}

char *create_url(const char *ipaddr, const char *port, const char *prefix, const char *urlpath,
                 clog2file *log) {
    upnpav::ResourceText url;
    upnpav::format_url(url, ipaddr, port, prefix, urlpath, log);
    return url.copy();
}

}  // extern "C"
