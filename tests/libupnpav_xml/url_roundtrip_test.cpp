// Every URL form the builders write reads back through its reader to the
// same parameters and, once percent-decoded, to the same path.
#include "media_fixture.h"

#include "libupnpav_xml/xml_resource.h"
#include "support/xml_check.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using upnpav_test::UpnpavTest;

namespace {

constexpr char kPI[] = "http-get:*:audio/mpeg:*";

// Copies the text and releases it. NULL becomes an empty string, unlike media_test::take, so a
// builder that gave nothing shows up as a mismatch in the caller and an output left NULL can be
// passed too.
std::string take(char *text) {
    std::string s = text != nullptr ? text : "";
    slab_cbcontext_free(text, "test", __LINE__);
    return s;
}

// The URL text of a res element.
std::string url_of(const std::string &element) {
    // The first &gt; ends the res start tag and is 4 characters long, so the URL starts right
    // after it and runs up to the closing tag.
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
    // rfind at position 0 is a prefix test. The added slash makes the segment match as a whole,
    // and that slash stays in the result: "/ST/AUDIO/x" less "/ST" is "/AUDIO/x".
    EXPECT_EQ(path.rfind(segment + "/", 0), 0u) << path;
    return path.substr(segment.size());
}

std::string percent_decoded(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A percent sign without two hex digits after it is copied as it is. The text is decoded
        // once only, so "100%2525" becomes "100%25" and not "100%". The casts keep bytes above
        // 0x7f from reaching isxdigit as negative values.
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

// The values are unsigned here but the readers fill ints, so entries must not exceed 2147483647 or
// the casts in the checks would no longer compare the same number.
struct Params {
    uint32_t pn, ci;
};

class UrlRoundTripTest : public UpnpavTest {
protected:
    upnpav_test::LogCapture log;
    // Not const pointers, so a test can switch the address before it builds URLs; the fixture is
    // made anew for each test, so the change does not carry over.
    const char *ip = "192.168.1.2";
    const char *port = "8200";

    // Builds one res element with a filter that has only res set and returns the URL in it. The
    // callers use mode 1 for stored paths and mode 2 for station URLs.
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
        // Starting at -1, which no expected value equals, exposes a reader that reports success
        // without filling its outputs.
        int pn = -1, ci = -1;
        char *rest = nullptr;
        // A failed ASSERT leaves only this helper; the loops of the calling test go on with the
        // next path, which is why the path is in the messages.
        ASSERT_EQ(libupnpav_get_params_from_url_regular(path.c_str(), &pn, &ci, &rest), 0) << path;
        EXPECT_EQ(pn, static_cast<int>(p.pn)) << path;
        EXPECT_EQ(ci, static_cast<int>(p.ci)) << path;
        EXPECT_EQ(percent_decoded(take(rest)), expected_rest) << path;
    }
};

// The paths hold what could confuse a reader: characters that are special in URLs, hyphens, a
// directory that looks like the DLNA-1-0 segment of the prefix itself, and high and control bytes.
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
            // The last argument is 0 for a stored file; the station case below passes 1 and gets a
            // leading /ST segment.
            libupnpav_create_url_prefix_default("AUDIO", p.pn, p.ci, &prefix, 0);
            expect_regular(path_of(av_url(take(prefix), path, 1)), p, path);

            // The number goes in as the first path segment, here the largest 64-bit value with its
            // 20 digits. The test strips it because the regular reader is given the path from
            // /VIDEO on.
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
            // The string from take(prefix) is a temporary that lives until the end of this full
            // expression, so its c_str() stays valid during the call.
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
            // The 160 and 120 passed here do not decide the numbers in the URL: the reader gets
            // back the 160 and 2147483647 that went into the prefix.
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

// Every http URL of an element, its escaping for the SOAP answer undone.
std::vector<std::string> urls_in(const std::string &element) {
    std::string xml = upnpav_test::unescape_once(element);
    std::vector<std::string> urls;
    for (size_t at = 0; (at = xml.find("http://", at)) != std::string::npos; at += 7)
        urls.push_back(upnpav_test::unescape_once(xml.substr(at, xml.find('<', at) - at)));
    return urls;
}

// The stored path a requested URL names, through the reader of its form.
std::string read_back(const std::string &url) {
    std::string path = path_of(url);
    int a = -1, b = -1, pn = -1, ci = -1, rc;
    char *kind = nullptr, *rest = nullptr;
    // The two special forms are recognised by their first segment and anything else goes to the
    // regular reader, so a numbered URL must lose its number before it comes here.
    if (path.rfind("/SCALEIMAGE/", 0) == 0)
        rc = libupnpav_get_params_from_url_scaleimage(path.c_str(), &a, &b, &pn, &ci, &rest);
    else if (path.rfind("/EXTRACTALBUMART/", 0) == 0)
        rc = libupnpav_get_params_from_url_extractalbumart(path.c_str(), &kind, &pn, &ci, &rest);
    else
        rc = libupnpav_get_params_from_url_regular(path.c_str(), &pn, &ci, &rest);
    // Only the album art reader sets kind; for the other forms it is still NULL here.
    take(kind);
    std::string back = take(rest);
    EXPECT_EQ(rc, 0) << url;
    // Nothing a path may hold reaches the URL as it is.
    for (unsigned char c : path)
        EXPECT_TRUE(c > 0x20 && c < 0x7f && std::strchr("?#\\ ", c) == nullptr) << url;
    return percent_decoded(back);
}

TEST_F(UrlRoundTripTest, EveryNameOfAStoredFileReadsBackFromTheWritersUrls) {
    using upnpav_test::dup;
    // Names that already look percent-encoded must survive: "100%25" has to travel as "100%2525"
    // so that one decoding gives the stored name again.
    const char *const names[] = {
        "what?",      "hash#tag", "back\\slash", "100%", "100%25", "new\nline", "bad\xff\xfe",
        "tab\tand cr\r", "a b",   "%2e%2e",     "semi;colon=@",
    };
    media_test::Filter all("*");
    for (const char *name : names) {
        const std::string dir = std::string("/srv/media/") + name;
        SCOPED_TRACE(dir);

        upnp_audio_item *audio = upnpav_test::new_record<upnp_audio_item>();
        audio->id = dup("a");
        audio->parent_id = dup("0");
        audio->path = dup((dir + "/" + name + ".mp3").c_str());
        audio->size = 1000;
        audio->album_art_kind = 1;  // embedded JPEG: an EXTRACTALBUMART URL
        std::string element = media_test::take(
            libupnpav_xml_create_audio_item_tag(audio, ip, port, all, nullptr, 0, log.handle()));
        std::vector<std::string> urls = urls_in(element);
        ASSERT_EQ(urls.size(), 2u) << element;
        // The picture URL comes first and names the stored file with .jpg in place of .mp3; the
        // res URL that follows keeps the real extension.
        EXPECT_EQ(read_back(urls[0]), dir + "/" + name + ".jpg");
        EXPECT_EQ(read_back(urls[1]), dir + "/" + name + ".mp3");
        EXPECT_EQ(audio->path, dir + "/" + name + ".mp3");  // the record keeps its path
        libupnpav_free_upnp_audio_item(audio);

        upnp_video_item *video = upnpav_test::new_record<upnp_video_item>();
        video->id = dup("v");
        video->parent_id = dup("0");
        video->path = dup((dir + "/" + name + ".mp4").c_str());
        for (int numbered : {0, 1}) {
            element = media_test::take(libupnpav_xml_create_video_item_tag(video, ip, port, all, nullptr, nullptr,
                                                                           numbered, log.handle()));
            urls = urls_in(element);
            ASSERT_EQ(urls.size(), 1u) << element;
            std::string url = urls[0];
            // The video's size was not set, so the numbered form starts with /0. Replacing two
            // characters at that position removes just that segment and leaves /VIDEO/ at the
            // front.
            if (numbered) url.replace(url.find("/0/VIDEO/"), 2, "");
            EXPECT_EQ(read_back(url), dir + "/" + name + ".mp4");
        }
        libupnpav_free_upnp_video_item(video);

        upnp_image_item *photo = upnpav_test::new_record<upnp_image_item>();
        photo->id = dup("p");
        photo->parent_id = dup("0");
        photo->path = dup((dir + "/" + name + ".jpg").c_str());
        photo->width = 4000;
        photo->height = 3000;
        element = media_test::take(
            libupnpav_xml_create_image_item_tag_msrv4(photo, ip, port, all, nullptr, log.handle()));
        urls = urls_in(element);
        EXPECT_GE(urls.size(), 4u) << element;  // album art, the photo, scaled copies
        // The art, the photo and the scaled copies use different URL forms, yet each must lead
        // back to the same stored picture.
        for (const std::string &url : urls) EXPECT_EQ(read_back(url), dir + "/" + name + ".jpg") << url;
        libupnpav_free_upnp_image_item(photo);
    }
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
