/*
 * Checks the exact element that libupnpav_xml_create_video_item_tag returns for a video file under
 * various filters, client descriptions, server addresses and failures. write() makes a record and
 * a filter for one call, and the result is compared whole with kStart, kRef, kTitle, a res element
 * and kEnd, leaving out the pieces a case should not have. Blanks and attribute order therefore
 * count. A bad server address costs just the res element, while a missing id or a path that is no
 * media file costs the whole item.
 */
#include "media_fixture.h"

#include "libupnpav_xml/url_escape.h"

#include <string>
#include <vector>

using media_test::Filter;
using media_test::kHost;
using media_test::kIp;
using media_test::kNull;
using media_test::kPort;
using media_test::take;
using media_test::VideoFields;
using media_test::VideoRecord;
using media_test::without;
using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

// The two descriptions differ only in mv, 1.7 against 2.0. The first selects the older forms
// expected in Variants, the second the same forms as no description at all.
constexpr char kSony17[] = "av=\"5.0\"; cn=\"Sony Corporation\"; mn=\"X\"; mv=\"1.7\"";
constexpr char kSony20[] = "av=\"5.0\"; cn=\"Sony Corporation\"; mn=\"X\"; mv=\"2.0\"";

// kStart and kRef each end in a blank, so kRef can be left out without disturbing the spacing
// before restricted.
const std::string kStart = "&lt;item id=&quot;v1&quot; parentID=&quot;v&quot; ";
const std::string kRef = "refID=&quot;42&quot; ";
const std::string kTitle = "restricted=&quot;0&quot;&gt; &lt;dc:title&gt;Holiday&lt;/dc:title&gt; "
                           "&lt;upnp:class&gt;object.item.videoItem&lt;/upnp:class&gt;";
const std::string kEnd = "&lt;/item&gt;";

// attrs must be empty or end in a blank, because the closing bracket follows it directly. The host
// is a separate argument so that ServerAddresses can pass an IPv6 one.
std::string res(const std::string &mime, const std::string &fourth, const std::string &attrs,
                const std::string &url, const std::string &host = kHost) {
    return " &lt;res protocolInfo=&quot;http-get:*:" + mime + ":" + fourth + "&quot; " + attrs + "&gt;" +
           host + url + "&lt;/res&gt; ";
}

// Without flags the field still ends in the semicolon after DLNA.ORG_CI=0.
std::string fourth(const char *profile, bool flags = true) {
    return std::string("DLNA.ORG_PN=") + profile + ";DLNA.ORG_OP=01;DLNA.ORG_CI=0;" +
           (flags ? media_test::kAvFlags : "");
}

// The resource of the default fields when the filter lets everything through. The file name is
// percent-encoded, %20 for a blank and %26 for an ampersand, so unlike the streaming item it needs
// no XML escape for the ampersand.
const std::string kRes = res("video/mp4", fourth("MPEG4_P2_MP4_SP_AAC"),
                             "size=&quot;512&quot; duration=&quot;1:02:03.000&quot; ",
                             "/VIDEO/DLNA-11-0/video/Holiday%20%26%20Sea.mp4");

class VideoItemTest : public UpnpavTest {
protected:
    std::string write(const VideoFields &f, const char *filter_text, const char *client_info = nullptr,
                      int numbered = 0, const char *ip = kIp) {
        VideoRecord rec(f);
        Filter filter(filter_text);
        return take(libupnpav_xml_create_video_item_tag(rec.get(), ip, kPort, filter, nullptr, client_info,
                                                        numbered, log.handle()));
    }
    LogCapture log;
};

// The filter * brings in refID, size and duration along with the resource; the narrower filters in
// Variants show each of them missing.
TEST_F(VideoItemTest, MainFormWithEveryPiece) {
    EXPECT_EQ(write(VideoFields(), "*"), kStart + kRef + kTitle + kRes + kEnd);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(VideoItemTest, Variants) {
    // Each case keeps its own copy of the fields, so the f below can be changed after a push
    // without altering the cases already stored.
    struct Case {
        const char *what;
        VideoFields f;
        const char *filter, *client_info;
        int numbered;
        std::string element;
    };
    const std::string plain_url = "/video/Holiday%20%26%20Sea.mp4";
    std::vector<Case> cases;
    VideoFields f;
    cases.push_back({"no filter record: no refID, no res", f, nullptr, nullptr, 0, kStart + kTitle + kEnd});
    // The filter res alone gives the element without size and duration. A nonzero numbered
    // argument puts /512 in front of the path that the plain URL case has.
    cases.push_back({"numbered URL", f, "res", nullptr, 1,
                     kStart + kTitle + res("video/mp4", fourth("MPEG4_P2_MP4_SP_AAC"), "",
                                           "/512/VIDEO/DLNA-11-0" + plain_url) + kEnd});
    cases.push_back({"plain URL", f, "res", nullptr, 0,
                     kStart + kTitle + res("video/mp4", fourth("MPEG4_P2_MP4_SP_AAC"), "",
                                           "/VIDEO/DLNA-11-0" + plain_url) + kEnd});
    f.ref_id = "";
    // The filter asks for refID, but an empty value is left out rather than written as an empty
    // attribute. No resource appears either, since the filter does not name it.
    cases.push_back({"empty refID", f, "@refID", nullptr, 0, kStart + kTitle + kEnd});
    f = VideoFields();
    f.duration = nullptr;
    // Naming res@duration is enough to bring in the res element, and a null duration is written as
    // zero time instead of being dropped.
    cases.push_back({"no duration", f, "res@duration", nullptr, 0,
                     kStart + kTitle + res("video/mp4", fourth("MPEG4_P2_MP4_SP_AAC"),
                                           "duration=&quot;0:00:00.000&quot; ", "/VIDEO/DLNA-11-0" + plain_url) +
                         kEnd});
    f = VideoFields();
    f.path = "/video/rec.ts";
    // The same file gets a different profile and URL part by client: the 1.7 description gives the
    // _ISO profile, DLNA-10-0 and no flags, while 2.0 or no description gives DLNA-9-0 with flags.
    cases.push_back({"transport stream for an old Sony client", f, "res", kSony17, 0,
                     kStart + kTitle + res("video/mpeg", fourth("MPEG_TS_SD_EU_ISO", false), "",
                                           "/VIDEO/DLNA-10-0/video/rec.ts") + kEnd});
    cases.push_back({"transport stream for a newer Sony client", f, "res", kSony20, 0,
                     kStart + kTitle + res("video/mpeg", fourth("MPEG_TS_SD_EU"), "",
                                           "/VIDEO/DLNA-9-0/video/rec.ts") + kEnd});
    cases.push_back({"transport stream, no client description", f, "res", nullptr, 0,
                     kStart + kTitle + res("video/mpeg", fourth("MPEG_TS_SD_EU"), "",
                                           "/VIDEO/DLNA-9-0/video/rec.ts") + kEnd});
    // The old Sony form drops the flags of every profile, not just TS.
    f.path = "/video/a.avi";
    cases.push_back({"AVI for an old Sony client", f, "res", kSony17, 0,
                     kStart + kTitle + res("video/x-msvideo", fourth("AVI", false), "",
                                           "/VIDEO/DLNA-8-0/video/a.avi") + kEnd});
    f.path = "/video/a.mkv";
    // With no profile the fourth field shrinks to a single * and the URL carries DLNA-0-0.
    cases.push_back({"no profile", f, "res", nullptr, 0,
                     kStart + kTitle + res("video/x-matroska", "*", "", "/VIDEO/DLNA-0-0/video/a.mkv") + kEnd});
    for (const Case &c : cases) EXPECT_EQ(write(c.f, c.filter, c.client_info, c.numbered), c.element) << c.what;
}

// With a null title the last part of the path is used, extension included. Finding it turns the
// backslashes into slashes in the caller's own record, so the test holds the record itself: the
// one inside write() is gone before it could be looked at.
TEST_F(VideoItemTest, TitleFromThePathRepairedInTheRecord) {
    VideoFields f;
    f.title = nullptr;
    f.path = "C:\\video\\a.avi";
    VideoRecord rec(f);
    EXPECT_EQ(take(libupnpav_xml_create_video_item_tag(rec.get(), kIp, kPort, nullptr, nullptr, nullptr, 0,
                                                       log.handle())),
              kStart + "restricted=&quot;0&quot;&gt; &lt;dc:title&gt;a.avi&lt;/dc:title&gt; "
                       "&lt;upnp:class&gt;object.item.videoItem&lt;/upnp:class&gt;" + kEnd);
    EXPECT_STREQ(rec.get()->path, "C:/video/a.avi");
}

TEST_F(VideoItemTest, ServerAddresses) {
    EXPECT_EQ(write(VideoFields(), "*", nullptr, 0, "999.1.1.1"), kStart + kRef + kTitle + kEnd);
    EXPECT_TRUE(log.has("libupnpav_create_resource_string_for_audio_video failed, reason: parameter is zero"));
    EXPECT_EQ(write(VideoFields(), "res", nullptr, 0, "::1"),
              kStart + kTitle + res("video/mp4", fourth("MPEG4_P2_MP4_SP_AAC"), "",
                                    "/VIDEO/DLNA-11-0/video/Holiday%20%26%20Sea.mp4", "http://[::1]:8200") +
                  kEnd);
}

TEST_F(VideoItemTest, Failures) {
    // logged says whether the item-properties message must appear: path problems write it, missing
    // ids fail without it.
    struct Case {
        const char *what;
        VideoFields f;
        bool logged;
    };
    std::vector<Case> cases;
    VideoFields f;
    f.path = "/video/sub.srt";
    cases.push_back({"not a media file", f, true});
    f.path = nullptr;
    cases.push_back({"no path", f, true});
    f = VideoFields();
    f.id = nullptr;
    cases.push_back({"no id", f, false});
    f = VideoFields();
    f.parent_id = nullptr;
    cases.push_back({"no parent id", f, false});
    for (const Case &c : cases) {
        // The log file gathers messages across calls; without this, the message of the first case
        // would still be found in the cases that expect none.
        log.clear();
        EXPECT_EQ(write(c.f, "*"), kNull) << c.what;
        EXPECT_EQ(log.has("libupnpav_xml_create_video_item_tag error item-properties not found"), c.logged)
            << c.what;
    }
    EXPECT_EQ(libupnpav_xml_create_video_item_tag(nullptr, kIp, kPort, nullptr, nullptr, nullptr, 0, nullptr),
              nullptr);
}

TEST_F(VideoItemTest, AllocationFailuresGiveNullOrNoResource) {
    const std::string numbered_res = res("video/mp4", fourth("MPEG4_P2_MP4_SP_AAC"),
                                         "size=&quot;512&quot; duration=&quot;1:02:03.000&quot; ",
                                         "/512/VIDEO/DLNA-11-0/video/Holiday%20%26%20Sea.mp4");
    const std::string full = kStart + kRef + kTitle + numbered_res + kEnd;
    const std::string bare = without(full, numbered_res);
    // The extra parentheses keep this from being parsed as the declaration of a function named
    // rec.
    VideoRecord rec((VideoFields()));
    Filter filter("*");
    upnpav_test::sweep_allocation_failures([&] {
        // The escaper keeps its buffer between calls. Letting it go makes each pass allocate it
        // again, so that allocation can be made to fail too.
        escape_urlpath_release();
        char *element = libupnpav_xml_create_video_item_tag(rec.get(), kIp, kPort, filter, nullptr, kSony20, 1,
                                                            log.handle());
        if (element == nullptr) return;
        std::string s = element;
        slab_cbcontext_free(element, "test", __LINE__);
        // Two results are allowed besides null: the full item, or the item with the entire
        // resource missing. A resource cut short matches neither.
        EXPECT_TRUE(s == full || s == bare) << s;
    });
}

}  // namespace
