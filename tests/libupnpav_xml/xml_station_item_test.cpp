/*
 * Tests the item element written for a radio station's record, comparing the whole escaped text.
 * With a server address the res element points back to this server, which relays the stream; with
 * a null address it holds the station's own URL. Most tests start from station(), change a few
 * fields and call write(), which builds the record and collects the result. A resource that cannot
 * be made leaves an item without one, while a missing id, parent id or path gives no item at all.
 */
#include "media_fixture.h"

#include "libupnpav_xml/url_escape.h"

#include <string>
#include <vector>

using media_test::AudioFields;
using media_test::AudioRecord;
using media_test::kHost;
using media_test::kIp;
using media_test::kNull;
using media_test::kPort;
using media_test::take;
using media_test::without;
using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

// The base case the tests alter. Its path has an ampersand, so the expected URLs also show that it
// is escaped twice.
AudioFields station() {
    AudioFields f;
    f.id = "s1";
    f.parent_id = "s";
    f.ref_id = "r9";  // never written
    f.path = "http://radio.example/live?x=1&y=2";
    f.title = "Jazz FM";
    f.artist = "Ann";
    return f;
}

// The expected item is put together in order from kStart, the title, kClass, the artist lines, the
// resource and kEnd. The title stands between the first two, so kStart ends in its opening tag.
const std::string kStart =
    "&lt;item id=&quot;s1&quot; parentID=&quot;s&quot; restricted=&quot;0&quot;&gt; &lt;dc:title&gt;";
const std::string kClass = "&lt;/dc:title&gt; &lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;";
// The single artist field yields both an actor and an AlbumArtist line; a null or empty artist
// yields neither.
const std::string kArtists = " &lt;upnp:actor&gt;Ann&lt;/upnp:actor&gt;"
                             " &lt;upnp:artist role=&quot;AlbumArtist&quot;&gt;Ann&lt;/upnp:artist&gt;";
const std::string kMp3 = "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" + media_test::kAvFlags;
const std::string kRelayed = " &lt;res protocolInfo=&quot;" + kMp3 + "&quot; &gt;" + kHost +
                             "/ST/AUDIO/DLNA-1-0/radio.example/live?x=1&amp;amp;y=2&lt;/res&gt; ";
const std::string kDirect =
    " &lt;res protocolInfo=&quot;" + kMp3 + "&quot; &gt;http://radio.example/live?x=1&amp;amp;y=2&lt;/res&gt;";
const std::string kEnd = "&lt;/item&gt;";

class StationItemTest : public UpnpavTest {
protected:
    // A null ip selects the direct form. The record is a local that lives until the result has
    // been taken. Here a null result comes back as kNull, so it cannot be confused with an empty
    // item.
    std::string write(const AudioFields &f, const char *ip = kIp) {
        AudioRecord rec(f);
        return take(libupnpav_xml_create_stations_item_tag(rec.get(), ip, kPort, nullptr, log.handle()));
    }
    LogCapture log;
};

TEST_F(StationItemTest, RelayedAndDirect) {
    EXPECT_EQ(write(station()), kStart + "Jazz FM" + kClass + kArtists + kRelayed + kEnd);
    EXPECT_EQ(write(station(), nullptr), kStart + "Jazz FM" + kClass + kArtists + kDirect + kEnd);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StationItemTest, Variants) {
    struct Case {
        const char *what;
        AudioFields f;
        const char *ip;
        std::string element;
    };
    // Each push_back copies f, so changing f afterwards does not affect cases already stored.
    // Fields not reset carry over to the next case, as the path does for the empty title.
    std::vector<Case> cases;
    AudioFields f = station();
    f.title = nullptr;
    f.artist = nullptr;
    f.path = "http://radio.example/stream";
    cases.push_back({"no title, no artist, direct", f, nullptr,
                     kStart + "unknown" + kClass + " &lt;res protocolInfo=&quot;" + kMp3 +
                         "&quot; &gt;http://radio.example/stream&lt;/res&gt;" + kEnd});
    cases.push_back({"the same, relayed", f, kIp,
                     kStart + "unknown" + kClass + " &lt;res protocolInfo=&quot;" + kMp3 + "&quot; &gt;" + kHost +
                         "/ST/AUDIO/DLNA-1-0/radio.example/stream&lt;/res&gt; " + kEnd});
    // A null title became "unknown" above, but an empty one is written as it is. For the artist,
    // null and empty come to the same.
    f.title = "";
    f.artist = "";
    cases.push_back({"empty title stays empty", f, nullptr,
                     kStart + kClass + " &lt;res protocolInfo=&quot;" + kMp3 +
                         "&quot; &gt;http://radio.example/stream&lt;/res&gt;" + kEnd});
    // With an address the file's own profile counts; without, always MP3.
    f = station();
    // Relayed, the .aac ending selects the AAC_ISO profile and the DLNA-3-0 part of the URL;
    // direct, the same file is announced as MP3.
    f.path = "http://r.example/a.aac";
    cases.push_back({"AAC stream, relayed", f, kIp,
                     kStart + "Jazz FM" + kClass + kArtists +
                         " &lt;res protocolInfo=&quot;http-get:*:audio/mpeg:DLNA.ORG_PN=AAC_ISO;DLNA.ORG_OP=01;"
                         "DLNA.ORG_CI=0;" + media_test::kAvFlags + "&quot; &gt;" + kHost +
                         "/ST/AUDIO/DLNA-3-0/r.example/a.aac&lt;/res&gt; " + kEnd});
    cases.push_back({"AAC stream, direct", f, nullptr,
                     kStart + "Jazz FM" + kClass + kArtists + " &lt;res protocolInfo=&quot;" + kMp3 +
                         "&quot; &gt;http://r.example/a.aac&lt;/res&gt;" + kEnd});
    f = station();
    f.title = "<Jazz & \"Blues\">";
    f.artist = "A'nn";
    cases.push_back({"values escaped twice", f, "fe80::1",
                     kStart + "&amp;lt;Jazz &amp;amp; &amp;quot;Blues&amp;quot;&amp;gt;" + kClass +
                         " &lt;upnp:actor&gt;A&amp;apos;nn&lt;/upnp:actor&gt;"
                         " &lt;upnp:artist role=&quot;AlbumArtist&quot;&gt;A&amp;apos;nn&lt;/upnp:artist&gt;"
                         " &lt;res protocolInfo=&quot;" + kMp3 + "&quot; &gt;http://[fe80::1]:8200"
                         "/ST/AUDIO/DLNA-1-0/radio.example/live?x=1&amp;amp;y=2&lt;/res&gt; " + kEnd});
    for (const Case &c : cases) EXPECT_EQ(write(c.f, c.ip), c.element) << c.what;
}

TEST_F(StationItemTest, RelayedUrlIsNeverCutInsideACharacter) {
    // "mms://" is one byte shorter than "http://": the cut falls inside the é.
    AudioFields f = station();
    f.path = "mms://\xc3\xa9t\xc3\xa9.example/live";
    std::string element = write(f);
    EXPECT_TRUE(upnpav_test::WellFormedOnceUnescaped(element));
    EXPECT_NE(element.find("/ST/AUDIO/DLNA-1-0/t\xc3\xa9.example/live&lt;/res&gt;"), std::string::npos) << element;
}

TEST_F(StationItemTest, ResourceNotMadeLeavesTheItemWithoutIt) {
    const std::string bare = kStart + "Jazz FM" + kClass + kArtists + kEnd;
    // A host name instead of a numeric address makes the resource builder fail and log. The item
    // is still written, only without res.
    EXPECT_EQ(write(station(), "radio.example"), bare);
    EXPECT_TRUE(log.has("libupnpav_create_resource_string_for_audio_video failed, reason: parameter is zero"));
    AudioFields f = station();
    f.path = "http://";
    // Empties the log of the first failure before the second cause is tried: a path with nothing
    // after its scheme.
    log.clear();
    EXPECT_EQ(write(f), bare);
    EXPECT_TRUE(log.has("libupnpav_create_resource_string_for_audio_video for http:// failed"));
}

TEST_F(StationItemTest, Failures) {
    const struct {
        const char *what;
        const char *path, *id, *parent_id;
    } cases[] = {
        {"no station URL", nullptr, "s1", "s"},
        {"no id", "http://r/x", nullptr, "s"},
        {"no parent id", "http://r/x", "s1", nullptr},
    };
    // The three fields are required in both forms, so each case runs with and without an address.
    // These failures are silent, as the empty log below confirms.
    for (const auto &c : cases) {
        AudioFields f = station();
        f.path = c.path;
        f.id = c.id;
        f.parent_id = c.parent_id;
        EXPECT_EQ(write(f), kNull) << c.what;
        EXPECT_EQ(write(f, nullptr), kNull) << c.what;
    }
    EXPECT_TRUE(log.lines().empty());
    // Called directly because write() always passes a record. A null record gives null as well.
    EXPECT_EQ(libupnpav_xml_create_stations_item_tag(nullptr, kIp, kPort, nullptr, log.handle()), nullptr);
}

TEST_F(StationItemTest, AllocationFailuresGiveNullOrNoResource) {
    AudioRecord rec(station());
    // The cast gives both elements of the braced list the same type, which the loop needs to
    // deduce it.
    for (const char *ip : {kIp, static_cast<const char *>(nullptr)}) {
        const std::string full = kStart + "Jazz FM" + kClass + kArtists + (ip ? kRelayed : kDirect) + kEnd;
        // The complete item minus its resource, the only reduced form that is accepted. A lost
        // title or artist line would match neither text.
        const std::string bare = without(full, ip ? kRelayed : kDirect);
        upnpav_test::sweep_allocation_failures([&] {
            // Run at the start of each round, so that a round does not depend on what the URL
            // escaper kept from the one before.
            escape_urlpath_release();
            char *element = libupnpav_xml_create_stations_item_tag(rec.get(), ip, kPort, nullptr, log.handle());
            // Null is a valid outcome when an allocation fails. The return ends only this round;
            // the sweep goes on.
            if (element == nullptr) return;
            std::string s = element;
            slab_cbcontext_free(element, "test", __LINE__);
            EXPECT_TRUE(s == full || s == bare) << s;
        });
    }
}

}  // namespace
