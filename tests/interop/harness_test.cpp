// The checker itself: it must read what is there and refuse what a strict
// control point refuses, or every other interop test proves nothing.
#include "interop_harness.h"

#include <libgupnp-av/gupnp-av.h>

#include "support/test_support.h"

namespace {

using interop::Browse;

// Feeds hand-written answers to the checker, so what it accepts or refuses here doesn't depend on
// the library's writers.
class InteropHarness : public upnpav_test::UpnpavTest {};

// The DIDL-Lite markup is escaped once, the way it lies as text inside the SOAP Result. The dc and
// upnp prefixes are declared here; dlna is not, so an element that uses it must declare it itself.
const char kStart[] =
    "&lt;DIDL-Lite xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot; "
    "xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot; "
    "xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot;&gt;";
const char kEnd[] = "&lt;/DIDL-Lite&gt;";

// The elements passed in must be escaped like the frame: markup once, special characters in values
// twice. An ampersand meant for a title is thus written &amp;amp; and turns into &amp; and then &
// on the way.
std::string doc(const std::string &elements) { return kStart + elements + kEnd; }

// One container and one item that between them use each kind of value the checker compares. One
// role attribute has bare double quotes, which are legal in element text and must read like the
// escaped ones.
TEST_F(InteropHarness, ReadsEveryCheckedValue) {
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
    // The text holds two objects and still the count reads 1, so after read_result() this argument
    // says nothing about how many objects there are.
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
    // A role becomes part of the key, after an @, so the same property can be told apart by role.
    track.props = {{"upnp:artist@Performer", "Q"},
                   {"upnp:author@Composer", "C"},
                   {"upnp:originalTrackNumber", "7"}};
    track.album_art = "http://h/a.jpg";
    track.album_art_profile = "JPEG_TN";
    // The flags are the first eight of the 32 hex digits in DLNA.ORG_FLAGS. The URL is the decoded
    // one: &amp;amp; in the text has become a single ampersand.
    interop::ExpectedRes res =
        interop::dlna_res("http://h/x?a=1&b=2", "audio/mpeg", "MP3", 0, 0x01700000u);
    res.size = 12;
    res.duration = "0:18:00.000";
    track.res = {res};
    interop::expect_objects({folder, track}, b);
}

// Each of these answers breaks a strict client somewhere on the way.
TEST_F(InteropHarness, RefusesWhatAStrictClientRefuses) {
    // An item left open on purpose; the cases that use it add their flaw and, except for the one
    // cut off, close it. Apart from the flaw the document should be sound, or a case would be
    // refused for the wrong reason.
    const std::string item_start =
        "&lt;item id=&quot;2&quot; parentID=&quot;1&quot; restricted=&quot;0&quot;&gt;"
        "&lt;upnp:class&gt;object.item&lt;/upnp:class&gt;";
    // The flaws show at different stages. A bare ampersand already breaks the SOAP text, while one
    // escaped only once survives that and breaks the DIDL-Lite inside. The byte e9 starts a longer
    // UTF-8 sequence that never comes, and a protocolInfo needs four fields separated by colons,
    // where "http-get:*" has two.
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
        // A new one for each case, so nothing read from an earlier answer is left in it.
        Browse b;
        EXPECT_FALSE(interop::read_result(c.result, &b)) << c.what;
    }
}

}  // namespace

namespace {

using interop::UrlBack;

// Sets the fields all the forms below share. The number, the width and height, and the kind belong
// to single forms and are set by the test afterwards.
UrlBack back(UrlBack::Form form, int profile, int ci, const std::string &path) {
    UrlBack b;
    b.form = form;
    b.profile = profile;
    b.ci = ci;
    b.path = path;
    return b;
}

// Checks URLs against the parts they should be read back as. Paths are given decoded, so %20 in a
// URL has to match a space.
TEST_F(InteropHarness, ReadsUrlsBackThroughTheLibrary) {
    UrlBack numbered = back(UrlBack::Numbered, 11, 0, "/v/a b.mp4");
    numbered.number = 512;
    EXPECT_TRUE(interop::url_reads_back("http://192.168.1.20:8200/512/VIDEO/DLNA-11-0/v/a%20b.mp4", numbered));
    // The same URL with a number one higher must fail, which shows that the number is compared and
    // not skipped.
    numbered.number = 513;
    EXPECT_FALSE(interop::url_reads_back("http://192.168.1.20:8200/512/VIDEO/DLNA-11-0/v/a%20b.mp4", numbered));

    // The path is given as UTF-8 bytes: the two escapes %c3%a9 in the URL make one letter. The
    // host is an IPv6 address, whose brackets and colons must not be taken for a port or a path.
    UrlBack scaled = back(UrlBack::ScaleImage, 14, 1, "/p/\xc3\xa9.jpg");
    scaled.width = 160;
    scaled.height = 120;
    EXPECT_TRUE(interop::url_reads_back("http://[::1]:8200/SCALEIMAGE/160/120/DLNA-14-1/p/%c3%a9.jpg", scaled));

    UrlBack art = back(UrlBack::AlbumArt, 14, 0, "/m/a.jpg");
    art.kind = "mp3";
    EXPECT_TRUE(interop::url_reads_back("http://192.168.1.20:8200/EXTRACTALBUMART/mp3/DLNA-14-0/m/a.jpg", art));

    // For a station the query belongs to the address being passed on, so it has to come back as
    // part of the path.
    UrlBack station = back(UrlBack::Station, 1, 0, "/radio.example/live?a=1&b=2");
    EXPECT_TRUE(interop::url_reads_back("http://192.168.1.20:8200/ST/AUDIO/DLNA-1-0/radio.example/live?a=1&b=2", station));

    const UrlBack plain = back(UrlBack::Regular, 1, 0, "/m/a.mp3");
    EXPECT_TRUE(interop::url_reads_back("http://192.168.1.20:8200/AUDIO/DLNA-1-0/m/a.mp3", plain));
    // From here on each refusal changes one thing in a URL that was just accepted or swaps its
    // scheme: another file name, a path that decodes to /m/../a.mp3, an rtsp address, and a
    // percent sign without two hex digits after it.
    EXPECT_FALSE(interop::url_reads_back("http://192.168.1.20:8200/AUDIO/DLNA-1-0/m/b.mp3", plain));
    EXPECT_FALSE(interop::url_reads_back("http://192.168.1.20:8200/AUDIO/DLNA-1-0/m/%2e%2e/a.mp3", plain));
    EXPECT_FALSE(interop::url_reads_back("rtsp://192.168.1.20:554/m/a.mp3", plain));
    EXPECT_FALSE(interop::url_reads_back("http://192.168.1.20:8200/AUDIO/DLNA-1-0/m/a.mp3?%zz", plain));
    // url_parses() takes no expected parts and judges the URL alone. A raw space or double quote
    // must be escaped to get through, as the last line shows with %20.
    EXPECT_FALSE(interop::url_parses("http://192.168.1.20:8200/AUDIO/DLNA-1-0/m/a b.mp3"));
    EXPECT_FALSE(interop::url_parses("http://192.168.1.20:8200/AUDIO/DLNA-1-0/m/\"a\".mp3"));
    EXPECT_TRUE(interop::url_parses("http://[fd00::20]:8200/AUDIO/DLNA-1-0/m/a%20b.mp3"));
}

}  // namespace
