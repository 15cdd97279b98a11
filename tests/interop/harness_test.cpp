// The checker itself: it must read what is there and refuse what a strict
// control point refuses, or every other interop test proves nothing.
#include "interop_harness.h"

#include <libgupnp-av/gupnp-av.h>

namespace {

using interop::Browse;

const char kStart[] =
    "&lt;DIDL-Lite xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot; "
    "xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot; "
    "xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot;&gt;";
const char kEnd[] = "&lt;/DIDL-Lite&gt;";

std::string doc(const std::string &elements) { return kStart + elements + kEnd; }

TEST(InteropHarness, ReadsEveryCheckedValue) {
    Browse b;
    ASSERT_TRUE(interop::read_result(
        doc("&lt;container id=&quot;1&quot; parentID=&quot;0&quot; restricted=&quot;0&quot; "
            "searchable=&quot;1&quot; childCount=&quot;3&quot; &gt;&lt;dc:title&gt;A &amp;amp; B"
            "&lt;/dc:title&gt; &lt;upnp:class&gt;object.container.storageFolder&lt;/upnp:class&gt; "
            "&lt;upnp:storageUsed&gt;-1&lt;/upnp:storageUsed&gt; &lt;/container&gt;"
            "&lt;item id=&quot;2&quot; parentID=&quot;1&quot; restricted=&quot;0&quot;&gt; "
            "&lt;dc:title&gt;t&lt;/dc:title&gt; &lt;upnp:class&gt;object.item.audioItem.musicTrack"
            "&lt;/upnp:class&gt; &lt;upnp:artist role=&quot;Performer&quot;&gt;Q&lt;/upnp:artist&gt; "
            "&lt;upnp:author role=\"Composer\"&gt;C&lt;/upnp:author&gt; "
            "&lt;upnp:originalTrackNumber&gt;7&lt;/upnp:originalTrackNumber&gt; "
            "&lt;upnp:albumArtURI xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; "
            "dlna:profileID=&quot;JPEG_TN&quot;&gt;http://h/a.jpg&lt;/upnp:albumArtURI&gt; "
            "&lt;res protocolInfo=&quot;http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;"
            "DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000&quot; size=&quot;12&quot; "
            "duration=&quot;0:18:00.000&quot; &gt;http://h/x?a=1&amp;amp;b=2&lt;/res&gt; &lt;/item&gt;"),
        &b));
    EXPECT_EQ(b.out_args.at("NumberReturned"), "1");

    interop::ExpectedObject folder;
    folder.container = true;
    folder.id = "1";
    folder.parent_id = "0";
    folder.title = "A & B";
    folder.upnp_class = "object.container.storageFolder";
    folder.searchable = true;
    folder.child_count = 3;
    folder.props = {{"upnp:storageUsed", "-1"}};

    interop::ExpectedObject track;
    track.id = "2";
    track.parent_id = "1";
    track.title = "t";
    track.upnp_class = "object.item.audioItem.musicTrack";
    track.props = {{"upnp:artist@Performer", "Q"},
                   {"upnp:author@Composer", "C"},
                   {"upnp:originalTrackNumber", "7"}};
    track.album_art = "http://h/a.jpg";
    track.album_art_profile = "JPEG_TN";
    interop::ExpectedRes res =
        interop::dlna_res("http://h/x?a=1&b=2", "audio/mpeg", "MP3", 0, 0x01700000u);
    res.size = 12;
    res.duration = "0:18:00.000";
    track.res = {res};
    interop::expect_objects({folder, track}, b);
}

// Each of these answers breaks a strict client somewhere on the way.
TEST(InteropHarness, RefusesWhatAStrictClientRefuses) {
    const std::string item_start =
        "&lt;item id=&quot;2&quot; parentID=&quot;1&quot; restricted=&quot;0&quot;&gt;"
        "&lt;upnp:class&gt;object.item&lt;/upnp:class&gt;";
    const struct {
        const char *what;
        std::string result;
    } cases[] = {
        {"an ampersand not escaped for SOAP", doc(item_start + "&lt;dc:title&gt;a & b&lt;/dc:title&gt;&lt;/item&gt;")},
        {"markup not escaped for SOAP", doc(item_start + "<dc:title>a</dc:title>&lt;/item&gt;")},
        {"a value escaped only once", doc(item_start + "&lt;dc:title&gt;a &amp; b&lt;/dc:title&gt;&lt;/item&gt;")},
        {"a control character", doc(item_start + "&lt;dc:title&gt;a\x01&lt;/dc:title&gt;&lt;/item&gt;")},
        {"a byte that is not UTF-8", doc(item_start + "&lt;dc:title&gt;caf\xe9&lt;/dc:title&gt;&lt;/item&gt;")},
        {"an undeclared prefix",
         doc(item_start + "&lt;upnp:albumArtURI dlna:profileID=&quot;JPEG_TN&quot;&gt;u"
                          "&lt;/upnp:albumArtURI&gt;&lt;/item&gt;")},
        {"an element cut off", doc(item_start + "&lt;dc:title&gt;a&lt;/dc:ti")},
        {"a protocolInfo with two fields",
         doc(item_start + "&lt;res protocolInfo=&quot;http-get:*&quot;&gt;http://h/x&lt;/res&gt;&lt;/item&gt;")},
        {"no DIDL-Lite", "&lt;DIDL xmlns=&quot;urn:x&quot;/&gt;"},
    };
    for (const auto &c : cases) {
        Browse b;
        EXPECT_FALSE(interop::read_result(c.result, &b)) << c.what;
    }
}

}  // namespace
