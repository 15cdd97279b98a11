/*
 * Checks the exact text that libupnpav_xml_create_streaming_video_item_tag returns for a video
 * stream, and the inputs for which it must return null instead. stream() supplies a set of fields,
 * write() turns them into a record and makes the call, and the result is compared whole with a
 * string joined from the constants and res(). The expected text is XML that has already been
 * escaped once, so an ampersand inside a value appears escaped twice.
 */
#include "media_fixture.h"

#include <string>

using media_test::kIp;
using media_test::kNull;
using media_test::take;
using media_test::VideoFields;
using media_test::VideoRecord;
using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

VideoFields stream() {
    VideoFields f;
    f.id = "c1";
    f.parent_id = "c";
    f.ref_id = "42";  // never written
    f.path = "live/cam1";
    f.title = "Door & Yard";
    return f;
}

const std::string kStart = "&lt;item id=&quot;c1&quot; parentID=&quot;c&quot; restricted=&quot;0&quot;&gt; &lt;dc:title&gt;";
const std::string kClass = "&lt;/dc:title&gt; &lt;upnp:class&gt;object.item.videoItem.movie&lt;/upnp:class&gt;";
const std::string kEnd = "&lt;/item&gt;";

// The blanks before and after the element belong to the expected text, which is why kClass does
// not end in one and kEnd does not begin with one.
std::string res(const std::string &protocol, const std::string &url) {
    return " &lt;res protocolInfo=&quot;" + protocol + ":*::video/mp4&quot; &gt;" + url + "&lt;/res&gt; ";
}

class StreamingItemTest : public UpnpavTest {
protected:
    // The port is fixed at 554; ip and protocol have defaults so that a case names just the one it
    // varies.
    std::string write(const VideoFields &f, const char *ip = kIp, const char *protocol = "rtsp-rtp-udp") {
        VideoRecord rec(f);
        return take(libupnpav_xml_create_streaming_video_item_tag(rec.get(), ip, "554", protocol, nullptr, nullptr,
                                                                  nullptr, log.handle()));
    }
    LogCapture log;
};

TEST_F(StreamingItemTest, MainForm) {
    EXPECT_EQ(write(stream()), kStart + "Door &amp;amp; Yard" + kClass +
                                   res("rtsp-rtp-udp", "rtsp://192.168.1.2:554/live/cam1") + kEnd);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StreamingItemTest, Variants) {
    // A null title becomes the word unknown, while an empty one leaves the title element empty.
    const struct {
        const char *what;
        const char *path, *title, *ip;
        std::string element;
    } cases[] = {
        {"no title", "live/cam1", nullptr, kIp,
         kStart + "unknown" + kClass + res("rtsp-rtp-udp", "rtsp://192.168.1.2:554/live/cam1") + kEnd},
        {"empty title", "live/cam1", "", kIp,
         kStart + kClass + res("rtsp-rtp-udp", "rtsp://192.168.1.2:554/live/cam1") + kEnd},
        {"leading slash: two slashes", "/live/cam1", "T", kIp,
         kStart + "T" + kClass + res("rtsp-rtp-udp", "rtsp://192.168.1.2:554//live/cam1") + kEnd},
        // Escaped for XML, not for URLs.
        {"blank and ampersand", "live/cam 1&2", "T", kIp,
         kStart + "T" + kClass + res("rtsp-rtp-udp", "rtsp://192.168.1.2:554/live/cam 1&amp;amp;2") + kEnd},
        {"IPv6", "live/cam1", "T", "fe80::1",
         kStart + "T" + kClass + res("rtsp-rtp-udp", "rtsp://[fe80::1]:554/live/cam1") + kEnd},
    };
    for (const auto &c : cases) {
        VideoFields f = stream();
        f.path = c.path;
        f.title = c.title;
        EXPECT_EQ(write(f, c.ip), c.element) << c.what;
    }
}

// Without a usable address or protocol the whole item is refused. cam.local is refused because it
// is a host name, not a numeric address.
TEST_F(StreamingItemTest, NoElementWithoutItsResource) {
    EXPECT_EQ(write(stream(), "cam.local"), kNull);
    EXPECT_TRUE(log.has("libupnpav_create_resource_string_for_audio_video failed, reason: parameter is zero"));
    EXPECT_EQ(write(stream(), nullptr), kNull);
    EXPECT_EQ(write(stream(), kIp, nullptr), kNull);
    // A protocolInfo that cannot be held is not cut.
    std::string protocol(2000, 'p');
    EXPECT_EQ(write(stream(), kIp, protocol.c_str()), kNull);
    const struct {
        const char *path, *id, *parent_id;
    } cases[] = {{nullptr, "c1", "c"}, {"live", nullptr, "c"}, {"live", "c1", nullptr}};
    for (const auto &c : cases) {
        VideoFields f = stream();
        f.path = c.path;
        f.id = c.id;
        f.parent_id = c.parent_id;
        EXPECT_EQ(write(f), kNull);
    }
    // Called directly because write() builds a record for each call; the log handle is null here
    // as well.
    EXPECT_EQ(libupnpav_xml_create_streaming_video_item_tag(nullptr, kIp, "554", "rtsp", nullptr, nullptr,
                                                            nullptr, nullptr),
              nullptr);
}

TEST_F(StreamingItemTest, AllocationFailuresGiveNull) {
    const std::string full = kStart + "Door &amp;amp; Yard" + kClass +
                             res("rtsp-rtp-udp", "rtsp://192.168.1.2:554/live/cam1") + kEnd;
    // Built before the sweep, so that injected failures strike the call under test and not the
    // making of the record.
    VideoRecord rec(stream());
    upnpav_test::sweep_allocation_failures([&] {
        char *element = libupnpav_xml_create_streaming_video_item_tag(rec.get(), kIp, "554", "rtsp-rtp-udp",
                                                                      nullptr, nullptr, nullptr, log.handle());
        if (element == nullptr) return;
        // A call that does not return null must return the full text; an element with a piece left
        // out fails here.
        EXPECT_EQ(element, full);
        slab_cbcontext_free(element, "test", __LINE__);
    });
}

}  // namespace
