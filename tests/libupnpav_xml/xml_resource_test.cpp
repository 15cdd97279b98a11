/*
 * Tests three builders that turn an address, port, prefix and path into a URL: two wrap it in an
 * escaped res element, for audio and video or for images, and create_url returns it bare. Each
 * fixture has a build() that supplies defaults and passes the result through take(), which copies
 * and frees it and turns NULL into an empty string. Since that hides the difference between NULL
 * and empty, failure tests also look in the captured log, which the cases of a test share and
 * clear where a message could linger. Results may be at most 5119 characters long; a longer one is
 * refused, not cut.
 */
#include "support/test_support.h"

#include "libupnpav_xml/xml_resource.h"

#include <cstring>
#include <string>

using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

constexpr char kPI[] = "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3";
constexpr char kIp[] = "192.168.1.2";
constexpr char kPort[] = "8200";
// Has to stay kIp and kPort joined by a colon: the builders are given the two parts, the expected
// URLs are made from this.
constexpr char kHost[] = "192.168.1.2:8200";
// Log messages contain the builder's own name, so these two constants are parts of expected
// messages and must match them exactly.
constexpr char kAV[] = "libupnpav_create_resource_string_for_audio_video";
constexpr char kImg[] = "libupnpav_create_resource_string_for_image";

// The field order is relied on, as the cases fill it by position: {true, false, true} asks for res
// and duration, and fields left out stay false.
struct Flags {
    bool res = false, size = false, duration = false, resolution = false;
};

// Clears the whole record first, so flags that have no counterpart in Flags are off in these
// tests.
upnpav_filter_values make_filter(Flags f) {
    upnpav_filter_values v;
    std::memset(&v, 0, sizeof v);
    v.res = f.res;
    v.res_size = f.size;
    v.res_duration = f.duration;
    v.res_resolution = f.resolution;
    return v;
}

// Takes a builder's result: "" stands for NULL.
std::string take(char *text) {
    std::string s = text != nullptr ? text : "";
    // The caller owns the returned text and has to give it back to the slab allocator. The copy
    // above is made first because the text is gone after this.
    slab_cbcontext_free(text, "test", __LINE__);
    return s;
}

// Attributes bring their own trailing blank, so with none the text still has one blank before the
// closing bracket. The audio and video element also ends in a blank, unlike the image element.
std::string av_element(const std::string &attrs, const std::string &url, const char *pi = kPI) {
    return std::string(" &lt;res protocolInfo=&quot;") + pi + "&quot; " + attrs + "&gt;" + url + "&lt;/res&gt; ";
}

class ResourceTest : public UpnpavTest {
protected:
    // Handed to the builders through handle(), so each test sees only what its own calls logged.
    LogCapture log;
    bool logged_nothing() const { return log.lines().empty(); }
};

// ---------------------------------------------------------------- audio and video

class AudioVideoTest : public ResourceTest {
protected:
    // Parameters are ordered by how often tests vary them, not as the builder takes them; check
    // the call below before adding one. A null scheme gives http.
    std::string build(const upnpav_filter_values *filter, const char *size = "1234",
                      const char *duration = "0:03:00.000", const char *urlpath = "/music/a b.mp3",
                      int mode = 1, const char *scheme = nullptr, const char *prefix = "/AUDIO/DLNA-1-0",
                      const char *pi = kPI, const char *ip = kIp, const char *port = kPort,
                      const char *user_agent = nullptr) {
        return take(libupnpav_create_resource_string_for_audio_video(
            pi, scheme, urlpath, mode, prefix, size, ip, port, duration, filter, user_agent, log.handle()));
    }
    // What the default arguments of build() lead to, with the blank in the path written as %20.
    const std::string url = std::string("http://") + kHost + "/AUDIO/DLNA-1-0/music/a%20b.mp3";
};

// Size comes before duration whatever the combination. A size that is requested but null gives an
// empty attribute here, whereas the image builder drops it.
TEST_F(AudioVideoTest, AttributesFollowTheFilter) {
    struct Case {
        Flags flags;
        const char *size;
        std::string attrs;
    } cases[] = {
        {{true, false, false}, "1234", ""},
        {{true, true, false}, "1234", "size=&quot;1234&quot; "},
        {{true, false, true}, "1234", "duration=&quot;0:03:00.000&quot; "},
        {{true, true, true}, "1234", "size=&quot;1234&quot; duration=&quot;0:03:00.000&quot; "},
        {{true, true, false}, nullptr, "size=&quot;&quot; "},
        {{true, false, false, true}, "1234", ""},  // resolution is the image builder's
    };
    for (const Case &c : cases) {
        upnpav_filter_values f = make_filter(c.flags);
        std::string got = build(&f, c.size);
        EXPECT_EQ(got, av_element(c.attrs, url)) << c.attrs;
        EXPECT_TRUE(upnpav_test::WellFormedOnceUnescaped(got));
    }
    EXPECT_TRUE(logged_nothing());
}

// Without a filter, or without its res flag, no element is wanted, so NULL is a normal answer and
// must not be logged. The size, duration and resolution flags do not bring the element back.
TEST_F(AudioVideoTest, NoResRequestedGivesNullSilently) {
    upnpav_filter_values no_res = make_filter({false, true, true, true});
    EXPECT_EQ(build(nullptr), "");
    EXPECT_EQ(build(&no_res), "");
    EXPECT_TRUE(logged_nothing());
}

TEST_F(AudioVideoTest, UrlModesAndSchemes) {
    upnpav_filter_values f = make_filter({true});
    struct Case {
        int mode;
        const char *scheme, *prefix, *urlpath;
        std::string url;
    } cases[] = {
        {1, nullptr, "/VIDEO/DLNA-11-0", "/v/a b;c.mp4", "http://192.168.1.2:8200/VIDEO/DLNA-11-0/v/a%20b%3bc.mp4"},
        {2, nullptr, "/ST/AUDIO/DLNA-1-0", "http://radio.example/live?x=1",
         "http://192.168.1.2:8200/ST/AUDIO/DLNA-1-0/radio.example/live?x=1"},
        {3, "rtsp", "", "cam/stream 1", "rtsp://192.168.1.2:8200/cam/stream 1"},
        {1, "https", "", "/a", "https://192.168.1.2:8200/a"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(build(&f, "1", nullptr, c.urlpath, c.mode, c.scheme, c.prefix), av_element("", c.url)) << c.mode;
    EXPECT_TRUE(logged_nothing());
}

TEST_F(AudioVideoTest, BadModesAndShortStationUrlsFail) {
    upnpav_filter_values f = make_filter({true});
    struct Case {
        int mode;
        const char *urlpath;
    } cases[] = {{0, "/a.mp3"}, {4, "/a.mp3"}, {-1, "/a.mp3"}, {2, "http://"}, {2, "abc"}};
    for (const Case &c : cases) {
        // Cleared for each case, or the message of an earlier one could satisfy the check.
        log.clear();
        EXPECT_EQ(build(&f, "1", nullptr, c.urlpath, c.mode), "") << c.mode;
        EXPECT_TRUE(log.has(std::string(kAV) + " for " + c.urlpath + " failed")) << c.mode;
    }
    // Eight characters leave one to append.
    EXPECT_EQ(build(&f, "1", nullptr, "http://h", 2, nullptr, "/P"), av_element("", "http://192.168.1.2:8200/P/h"));
}

// An address that cannot be parsed, the empty one included, gives the same message as a null
// parameter. The case with both prefix and filter null proves the order of checks: a null filter
// alone would return silently.
TEST_F(AudioVideoTest, MissingParametersAndBadAddressesAreReported) {
    upnpav_filter_values f = make_filter({true});
    const std::string msg = std::string(kAV) + " failed, reason: parameter is zero";
    struct Case {
        const char *pi, *urlpath, *prefix, *ip, *port;
        const upnpav_filter_values *filter;
    } cases[] = {
        {nullptr, "/a", "", kIp, kPort, &f}, {kPI, nullptr, "", kIp, kPort, &f},
        {kPI, "/a", nullptr, kIp, kPort, &f}, {kPI, "/a", "", nullptr, kPort, &f},
        {kPI, "/a", "", kIp, nullptr, &f},
        {kPI, "/a", nullptr, kIp, kPort, nullptr},  // checked before the filter
        {kPI, "/a", "", "not-an-address", kPort, &f}, {kPI, "/a", "", "", kPort, &f},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(build(c.filter, "1", nullptr, c.urlpath, 1, nullptr, c.prefix, c.pi, c.ip, c.port), "");
        EXPECT_TRUE(log.has(msg)) << (c.ip ? c.ip : "(null)");
    }
}

// IPv6 addresses get brackets so that their colons are not taken for the port's. Ports keep their
// low 16 bits: 70000 - 65536 = 4464, while -1 and 2147483647 both have those bits all set and give
// 65535.
TEST_F(AudioVideoTest, HostsOfBothFamiliesAndPortTexts) {
    upnpav_filter_values f = make_filter({true});
    struct Case {
        const char *ip, *port, *host;
    } cases[] = {
        {"10.0.0.1", "80", "10.0.0.1:80"},
        {"::1", "8200", "[::1]:8200"},
        {"fe80::1", "49000", "[fe80::1]:49000"},
        {kIp, "x", "192.168.1.2:0"},           // not a number
        {kIp, " 81x", "192.168.1.2:81"},       // read like atoi
        {kIp, "70000", "192.168.1.2:4464"},    // cut to 16 bits
        {kIp, "-1", "192.168.1.2:65535"},
        {kIp, "99999999999999999999", "192.168.1.2:65535"},  // clamped to INT_MAX, then cut
    };
    for (const Case &c : cases) {
        EXPECT_EQ(build(&f, "1", nullptr, "/a", 1, nullptr, "", kPI, c.ip, c.port),
                  av_element("", std::string("http://") + c.host + "/a"))
            << c.ip << " " << c.port;
    }
}

TEST_F(AudioVideoTest, DurationFallbackAndLgEstimate) {
    // The size flag is off, so no size attribute appears, yet the size is still used for
    // estimating the duration.
    upnpav_filter_values f = make_filter({true, false, true});
    const char *lg = "Linux/2.6 UPnP/1.0 LGE_DLNA_SDK/1.5.0";
    // The estimate takes 24 KiB for one second, so this is the smallest size that gives n seconds:
    // 1080 * 24576 = 26542080 bytes for 18 minutes.
    auto kib24 = [](unsigned long long n) { return std::to_string(n * 24 * 1024); };
    // The largest size that still gives n seconds, one byte short of n + 1. Paired with kib24 it
    // shows that the division rounds down.
    auto less_one = [](unsigned long long n) { return std::to_string((n + 1) * 24 * 1024 - 1); };
    struct Case {
        std::string size;
        const char *duration, *urlpath, *user_agent, *expected;
        // Tells a null size from an empty one, which the string field cannot do.
        bool no_size;
    } cases[] = {
        {kib24(1080), nullptr, "/a.mp3", lg, "0:18:00.000", false},
        {less_one(1080), nullptr, "/a.mp3", lg, "0:18:00.000", false},
        {kib24(3600), nullptr, "/a.mp3", lg, "1:00:00.000", false},
        {less_one(3600), nullptr, "/a.mp3", lg, "1:00:00.000", false},
        {kib24(3750), nullptr, "/a.mp3", lg, "1:02:30.000", false},
        {less_one(3750), nullptr, "/a.mp3", lg, "1:02:30.000", false},
        {kib24(40690), nullptr, "/a.mp3", lg, "9:18:10.000", false},  // hours capped at 9
        {less_one(40690), nullptr, "/a.mp3", lg, "9:18:10.000", false},
        {"18446744073709551615", nullptr, "/a.mp3", lg, "9:38:02.000", false},
        {"", nullptr, "/a.mp3", lg, "0:00:00.000", false},
        {kib24(1080), "", "/a.mp3", lg, "0:18:00.000", false},  // "" counts as absent
        {kib24(1080), "1:23:45.000", "/a.mp3", lg, "1:23:45.000", false},
        // A record's duration is escaped like its other values.
        {kib24(1080), "1:00<&\"2", "/a.mp3", lg, "1:00&amp;lt;&amp;amp;&amp;quot;2", false},
        {kib24(1080), "0:01\x01", "/a.mp3", lg, "0:01\xEF\xBF\xBD", false},
        {kib24(1080), nullptr, "/a.mp3", "Other/1.0", "0:00:00.000", false},
        {kib24(1080), nullptr, "/a.mp3", nullptr, "0:00:00.000", false},
        {kib24(1080), nullptr, "/a.wma", lg, "0:00:00.000", false},
        {"", nullptr, "/a.mp3", lg, "0:00:00.000", true},
        {"", "", "/a.mp3", nullptr, "0:00:00.000", true},
    };
    // An estimate is made only if the record has no duration, the client is the LG one and the
    // path is an mp3; otherwise a missing duration becomes 0:00:00.000. For 40690 seconds the true
    // value is 11:18:10, and only the hours are lowered to 9.
    for (const Case &c : cases) {
        std::string got = build(&f, c.no_size ? nullptr : c.size.c_str(), c.duration, c.urlpath, 1,
                                nullptr, "", kPI, kIp, kPort, c.user_agent);
        EXPECT_EQ(got, av_element(std::string("duration=&quot;") + c.expected + "&quot; ",
                                  std::string("http://") + kHost + c.urlpath))
            << c.size << " " << (c.user_agent ? c.user_agent : "(none)");
        EXPECT_TRUE(upnpav_test::WellFormedOnceUnescaped(got));
    }
}

TEST_F(AudioVideoTest, LongUrlIsWrittenWholeAndTheElementLimitHolds) {
    upnpav_filter_values f = make_filter({true});
    const std::string path = "/" + std::string(4600, 'p');
    std::string got = build(&f, "1", nullptr, path.c_str(), 1, nullptr, "");
    EXPECT_EQ(got, av_element("", std::string("http://") + kHost + path));

    // The element may be 5119 characters long, not one more.
    const size_t fixed = av_element("", std::string("http://") + kHost + "/a", "").size();
    const std::string fits(5119 - fixed, 'i');
    const std::string too_long(5120 - fixed, 'i');
    EXPECT_EQ(build(&f, "1", nullptr, "/a", 1, nullptr, "", fits.c_str()).size(), 5119u);
    EXPECT_TRUE(logged_nothing());
    EXPECT_EQ(build(&f, "1", nullptr, "/a", 1, nullptr, "", too_long.c_str()), "");
    EXPECT_TRUE(log.has(std::string(" ") + kAV + " failed, buffer to small - file: /a"));

    // An escaped path that grows past the limit fails the same way.
    log.clear();
    // The raw path of 1801 characters would fit, but each blank grows to three characters, making
    // 5401. The log names the path as it was passed in, unescaped.
    const std::string blanks = "/" + std::string(1800, ' ');
    EXPECT_EQ(build(&f, "1", nullptr, blanks.c_str(), 1, nullptr, ""), "");
    EXPECT_TRUE(log.has(std::string(" ") + kAV + " failed, buffer to small - file: " + blanks));
}

TEST_F(AudioVideoTest, AllocationFailuresGiveNullOrAWholeElement) {
    upnpav_filter_values f = make_filter({true, true, true});
    const std::string url = std::string("http://") + kHost + "/a%20b.mp3";
    const std::string full = av_element("size=&quot;1&quot; duration=&quot;0:01:00.000&quot; ", url);
    // The accepted result when the element could be made but the record's duration could not be
    // escaped: the default duration stands in for it.
    const std::string fallback = av_element("size=&quot;1&quot; duration=&quot;0:00:00.000&quot; ", url);
    upnpav_test::sweep_allocation_failures([&] {
        std::string got = build(&f, "1", "0:01:00.000", "/a b.mp3", 1, nullptr, "");
        EXPECT_TRUE(got.empty() || got == full || got == fallback) << got;
    });
    // At least one round must have failed while escaping the path, which proves that this branch
    // was reached.
    EXPECT_TRUE(log.has("escaping urlpath failed: /a b.mp3"));
    // After the sweep the same call has to succeed in full, so no failure may leave anything
    // behind that spoils later calls.
    EXPECT_EQ(build(&f, "1", "0:01:00.000", "/a b.mp3", 1, nullptr, ""), full);
}

// ---------------------------------------------------------------- image

class ImageTest : public ResourceTest {
protected:
    // The escape argument decides whether the path is percent-encoded; with 0 it is appended as
    // given.
    std::string build(const upnpav_filter_values *filter, const char *size = "2048", uint32_t width = 640,
                      uint32_t height = 480, int escape = 1, const char *urlpath = "/p/a b.jpg",
                      const char *prefix = "/IMAGE/DLNA-16-0", const char *pi = kPI,
                      const char *ip = kIp, const char *port = kPort) {
        return take(libupnpav_create_resource_string_for_image(pi, urlpath, prefix, size, ip, port, width,
                                                               height, filter, escape, log.handle()));
    }
    // Differs from av_element() only in having no blank after the closing tag.
    static std::string element(const std::string &attrs, const std::string &url, const char *pi = kPI) {
        return std::string(" &lt;res protocolInfo=&quot;") + pi + "&quot; " + attrs + "&gt;" + url + "&lt;/res&gt;";
    }
    const std::string url = std::string("http://") + kHost + "/IMAGE/DLNA-16-0/p/a%20b.jpg";
};

// Unlike audio and video, the image element is written even without a filter or its res flag; the
// filter controls only the attributes. Resolution comes before size and needs both width and
// height to be non-zero.
TEST_F(ImageTest, AttributesFollowTheFilterSizeAndDimensions) {
    const std::string res = "resolution=&quot;640x480&quot; ", size = "size=&quot;2048&quot; ";
    struct Case {
        bool has_filter;
        Flags flags;
        const char *size;
        uint32_t w, h;
        std::string attrs;
    } cases[] = {
        {false, {}, "2048", 640, 480, ""},
        {true, {}, "2048", 640, 480, ""},
        {true, {false, true, false, true}, "2048", 640, 480, res + size},  // res flag not needed
        {true, {true, true, true, true}, "2048", 640, 480, res + size},
        {true, {true, false, false, true}, "2048", 640, 480, res},
        {true, {true, true, false, false}, "2048", 640, 480, size},
        {true, {true, true, false, true}, nullptr, 640, 480, res},  // no size, no attribute
        {true, {true, true, false, true}, "2048", 0, 480, size},
        {true, {true, true, false, true}, "2048", 640, 0, size},
    };
    for (const Case &c : cases) {
        upnpav_filter_values f = make_filter(c.flags);
        std::string got = build(c.has_filter ? &f : nullptr, c.size, c.w, c.h);
        EXPECT_EQ(got, element(c.attrs, url)) << c.attrs;
        EXPECT_TRUE(upnpav_test::WellFormedOnceUnescaped(got));
    }
    // With escaping off, a path that already has a query and an escaped ampersand must come
    // through unchanged; encoding it would turn the question mark into part of the path.
    EXPECT_EQ(build(nullptr, nullptr, 0, 0, 0, "/SCALEIMAGE/q?x=1&amp;y=2", "/P"),
              element("", std::string("http://") + kHost + "/P/SCALEIMAGE/q?x=1&amp;y=2"));
    EXPECT_EQ(build(nullptr, nullptr, 0, 0, 0, "/p", "", kPI, "::1", "80"), element("", "http://[::1]:80/p"));
    EXPECT_TRUE(logged_nothing());
}

// Address and parameter errors share one message, as in the audio builder, but the text for an
// element that is too long differs.
TEST_F(ImageTest, MissingParametersBadAddressAndOverflowAreReported) {
    const std::string msg = std::string(kImg) + " failed, reason: parameter is zero";
    struct Case {
        const char *pi, *urlpath, *prefix, *ip, *port;
    } cases[] = {
        {nullptr, "/a", "", kIp, kPort}, {kPI, nullptr, "", kIp, kPort}, {kPI, "/a", nullptr, kIp, kPort},
        {kPI, "/a", "", nullptr, kPort}, {kPI, "/a", "", kIp, nullptr},  {kPI, "/a", "", "300.1.1.1", kPort},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(build(nullptr, "1", 1, 1, 1, c.urlpath, c.prefix, c.pi, c.ip, c.port), "");
        EXPECT_TRUE(log.has(msg));
    }

    // The fixed part is 76 characters, one less than for audio and video because the final blank
    // is missing, so 5043 filler characters just fit.
    const size_t fixed = element("", std::string("http://") + kHost + "/a", "").size();
    const std::string fits(5119 - fixed, 'i'), too_long(5120 - fixed, 'i');
    EXPECT_EQ(build(nullptr, "1", 1, 1, 1, "/a", "", fits.c_str()).size(), 5119u);
    EXPECT_EQ(build(nullptr, "1", 1, 1, 1, "/a", "", too_long.c_str()), "");
    EXPECT_TRUE(log.has(std::string(kImg) + " for /a failed, reason: buffer to small"));

    // The URL is never cut short of the element's limit.
    const std::string path = "/" + std::string(4500, 'p');
    EXPECT_EQ(build(nullptr, "1", 1, 1, 1, path.c_str(), ""), element("", std::string("http://") + kHost + path));
}

TEST_F(ImageTest, AllocationFailuresAreClean) {
    upnpav_filter_values f = make_filter({true, true, false, true});
    const std::string full = element("resolution=&quot;640x480&quot; size=&quot;2048&quot; ", url);
    int n = upnpav_test::sweep_allocation_failures([&] {
        std::string got = build(&f);
        EXPECT_TRUE(got.empty() || got == full) << got;
    });
    // Guards the sweep itself: a count below 2 would mean that it hardly reached the builder's
    // allocations.
    EXPECT_GE(n, 2);
    bool escape_failure_logged = false;
    // The message has to start the log line, which the search limited to position 0 checks. It
    // comes from a round where escaping the path failed.
    for (const std::string &line : log.lines())
        escape_failure_logged |= line.rfind(std::string(kImg) + " failed,urlpath:", 0) == 0;
    EXPECT_TRUE(escape_failure_logged);
}

// ---------------------------------------------------------------- bare URL

class CreateUrlTest : public ResourceTest {
protected:
    // The default prefix has no trailing slash; create_url puts one between prefix and path.
    std::string build(const char *urlpath, const char *prefix = "/EXTRACTALBUMART/mp3/DLNA-14-0",
                      const char *ip = kIp, const char *port = kPort) {
        return take(create_url(ip, port, prefix, urlpath, log.handle()));
    }
};

// Paths with and without a leading slash give the same URL, because one slash is dropped and one
// is added. Only one goes, so "//x" still shows two after the prefix. An ampersand is
// percent-encoded as %26.
TEST_F(CreateUrlTest, OneLeadingSlashIsDroppedAndThePathEscaped) {
    const std::string expected = std::string("http://") + kHost + "/EXTRACTALBUMART/mp3/DLNA-14-0/x/y.jpg";
    EXPECT_EQ(build("/x/y.jpg"), expected);
    EXPECT_EQ(build("x/y.jpg"), expected);
    EXPECT_EQ(build("//x"), std::string("http://") + kHost + "/EXTRACTALBUMART/mp3/DLNA-14-0//x");
    EXPECT_EQ(build("/a b&c.jpg", "", "::1", "9"), "http://[::1]:9/a%20b%26c.jpg");
    EXPECT_TRUE(logged_nothing());
}

TEST_F(CreateUrlTest, FailuresAreReported) {
    struct Case {
        const char *urlpath, *prefix, *ip, *port;
    } nulls[] = {{nullptr, "", kIp, kPort}, {"/a", nullptr, kIp, kPort}, {"/a", "", nullptr, kPort}, {"/a", "", kIp, nullptr}};
    for (const Case &c : nulls) {
        log.clear();
        EXPECT_EQ(build(c.urlpath, c.prefix, c.ip, c.port), "");
        EXPECT_TRUE(log.has(" create_url failed, reason: parameter is zero"));
    }
    // A host name is not accepted as an address, and here it has a message of its own, apart from
    // the one for null parameters.
    EXPECT_EQ(build("/a", "", "host.example"), "");
    EXPECT_TRUE(log.has("create_url failed, reason: ipaddr is invalid"));

    // Makes the next allocation fail, which is the one for the escaped path. The -1 afterwards
    // switches the failures off again; without it the length checks below would fail too.
    slab_fail_after(0);
    EXPECT_EQ(build("/a b"), "");
    slab_fail_after(-1);
    EXPECT_TRUE(log.has("create_url escape urlpath for /a b failed"));

    // 5119 characters fit, one more does not.
    const size_t fixed = std::strlen("http://") + std::strlen(kHost) + std::strlen("/");
    const std::string fits = "/" + std::string(5119 - fixed, 'u'), too_long = "/" + std::string(5120 - fixed, 'u');
    EXPECT_EQ(build(fits.c_str(), "").size(), 5119u);
    EXPECT_EQ(build(too_long.c_str(), ""), "");
    EXPECT_TRUE(log.has("create_url failed, reason: buffer to small, file: " + too_long));
}

// A failed allocation may give NULL but never a shortened URL, and the sweep has to reach at least
// two failures to count as a test.
TEST_F(CreateUrlTest, AllocationFailuresAreClean) {
    const std::string expected = std::string("http://") + kHost + "/P/a%20b.jpg";
    int n = upnpav_test::sweep_allocation_failures([&] {
        std::string got = build("/a b.jpg", "/P");
        EXPECT_TRUE(got.empty() || got == expected) << got;
    });
    EXPECT_GE(n, 2);
}

}  // namespace
