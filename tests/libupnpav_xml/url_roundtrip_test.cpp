// Every URL form the builders write reads back through its reader to the
// same parameters and, once percent-decoded, to the same path.
#include "support/test_support.h"

#include "libupnpav_xml/xml_resource.h"

#include <cctype>
#include <cstring>
#include <string>

using upnpav_test::UpnpavTest;

namespace {

constexpr char kPI[] = "http-get:*:audio/mpeg:*";

std::string take(char *text) {
    std::string s = text != nullptr ? text : "";
    slab_cbcontext_free(text, "test", __LINE__);
    return s;
}

// The URL text of a res element.
std::string url_of(const std::string &element) {
    size_t start = element.find("&gt;") + 4;
    return element.substr(start, element.find("&lt;/res&gt;") - start);
}

// The path of an http URL: what follows scheme and host.
std::string path_of(const std::string &url) {
    size_t host = url.find("://");
    EXPECT_NE(host, std::string::npos) << url;
    return url.substr(url.find('/', host + 3));
}

std::string without_first_segment(const std::string &path, const std::string &segment) {
    EXPECT_EQ(path.rfind(segment + "/", 0), 0u) << path;
    return path.substr(segment.size());
}

std::string percent_decoded(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Params {
    uint32_t pn, ci;
};

class UrlRoundTripTest : public UpnpavTest {
protected:
    upnpav_test::LogCapture log;
    const char *ip = "192.168.1.2";
    const char *port = "8200";

    std::string av_url(const std::string &prefix, const std::string &urlpath, int mode) {
        upnpav_filter_values f;
        std::memset(&f, 0, sizeof f);
        f.res = 1;
        std::string element = take(libupnpav_create_resource_string_for_audio_video(
            kPI, nullptr, urlpath.c_str(), mode, prefix.c_str(), "1", ip, port, nullptr, &f, nullptr, log.handle()));
        EXPECT_FALSE(element.empty()) << urlpath;
        return url_of(element);
    }

    void expect_regular(const std::string &path, Params p, const std::string &expected_rest) {
        int pn = -1, ci = -1;
        char *rest = nullptr;
        ASSERT_EQ(libupnpav_get_params_from_url_regular(path.c_str(), &pn, &ci, &rest), 0) << path;
        EXPECT_EQ(pn, static_cast<int>(p.pn)) << path;
        EXPECT_EQ(ci, static_cast<int>(p.ci)) << path;
        EXPECT_EQ(percent_decoded(take(rest)), expected_rest) << path;
    }
};

const char *const kPaths[] = {
    "/var/media/a.mp3",
    "/var/media/My Music/a b&c;d~e'f#g%h?i=j@k<l>\"m{n}|\\^[]`.mp3",
    "/var/my-music/DLNA-1-0/x-y.mp3",
    "/var/media/\xC3\xA9t\xC3\xA9/\x01\x7f.mp3",
};
const Params kParams[] = {{1, 0}, {22, 1}, {2147483647u, 1}};

TEST_F(UrlRoundTripTest, StoredNumberedAndStationUrlsReadBackThroughTheRegularReader) {
    for (const char *path : kPaths) {
        for (Params p : kParams) {
            char *prefix = nullptr;
            libupnpav_create_url_prefix_default("AUDIO", p.pn, p.ci, &prefix, 0);
            expect_regular(path_of(av_url(take(prefix), path, 1)), p, path);

            libupnpav_create_url_prefix_default_ex(18446744073709551615ull, "VIDEO", p.pn, p.ci, &prefix);
            std::string url = av_url(take(prefix), path, 1);
            expect_regular(without_first_segment(path_of(url), "/18446744073709551615"), p, path);
        }
    }
    const char *stations[] = {"http://radio.example:8000/live/stream.mp3", "http://10.1.2.3/a-b/c"};
    for (const char *station : stations) {
        for (Params p : kParams) {
            char *prefix = nullptr;
            libupnpav_create_url_prefix_default("AUDIO", p.pn, p.ci, &prefix, 1);
            std::string url = av_url(take(prefix), station, 2);
            expect_regular(without_first_segment(path_of(url), "/ST"), p, std::string("/") + (station + 7));
        }
    }
}

TEST_F(UrlRoundTripTest, AlbumArtUrlsReadBackThroughTheAlbumArtReader) {
    ip = "fe80::1";  // the other address family on the way
    for (const char *path : kPaths) {
        for (Params p : kParams) {
            char *prefix = nullptr;
            libupnpav_create_url_prefix_extractalbumart("mp3", p.pn, p.ci, &prefix);
            std::string url = take(create_url(ip, port, take(prefix).c_str(), path, log.handle()));
            ASSERT_EQ(url.rfind("http://[fe80::1]:8200/", 0), 0u) << url;
            int pn = -1, ci = -1;
            char *kind = nullptr, *rest = nullptr;
            ASSERT_EQ(libupnpav_get_params_from_url_extractalbumart(path_of(url).c_str(), &kind, &pn, &ci, &rest), 0);
            EXPECT_EQ(take(kind), "mp3");
            EXPECT_EQ(pn, static_cast<int>(p.pn));
            EXPECT_EQ(ci, static_cast<int>(p.ci));
            EXPECT_EQ(percent_decoded(take(rest)), path);
        }
    }
}

TEST_F(UrlRoundTripTest, ImageUrlsReadBackThroughTheirReaders) {
    for (const char *path : kPaths) {
        for (Params p : kParams) {
            char *prefix = nullptr;
            libupnpav_create_url_prefix_scaleimage(160, 2147483647u, p.pn, p.ci, &prefix);
            std::string element = take(libupnpav_create_resource_string_for_image(
                kPI, path, take(prefix).c_str(), nullptr, ip, port, 160, 120, nullptr, 1, log.handle()));
            std::string urlpath = path_of(url_of(element));
            int w = -1, h = -1, pn = -1, ci = -1;
            char *rest = nullptr;
            ASSERT_EQ(libupnpav_get_params_from_url_scaleimage(urlpath.c_str(), &w, &h, &pn, &ci, &rest), 0);
            EXPECT_EQ(w, 160);
            EXPECT_EQ(h, 2147483647);
            EXPECT_EQ(pn, static_cast<int>(p.pn));
            EXPECT_EQ(ci, static_cast<int>(p.ci));
            EXPECT_EQ(percent_decoded(take(rest)), path);

            // The stored picture itself, under the default prefix.
            libupnpav_create_url_prefix_default("IMAGE", p.pn, p.ci, &prefix, 0);
            element = take(libupnpav_create_resource_string_for_image(kPI, path, take(prefix).c_str(), nullptr, ip,
                                                                      port, 0, 0, nullptr, 1, log.handle()));
            expect_regular(path_of(url_of(element)), p, path);
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
