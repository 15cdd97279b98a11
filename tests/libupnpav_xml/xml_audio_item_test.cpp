/*
 * Checks the item element that the audio writer builds from a upnp_audio_item record. Whole
 * strings are compared, so the order of the pieces, their spaces and their escaping all count. The
 * constants hold the pieces for the default AudioFields, and the tests join the ones they expect
 * in the writer's order. write() passes one record and filter through the writer and gives the
 * released text, or kNull for a refused record, while the log tells a reported refusal from a
 * silent one. The last test fails allocations in turn and accepts NULL or an element that lacks
 * only whole optional pieces.
 */
#include "media_fixture.h"

#include "libupnpav_xml/url_escape.h"

#include <string>
#include <vector>

using media_test::AudioFields;
using media_test::AudioRecord;
using media_test::Filter;
using media_test::kHost;
using media_test::kIp;
using media_test::kNull;
using media_test::kPort;
using media_test::take;
using media_test::without;
using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

// Logged when no MIME type is found for the path or there is no path; a missing id or parent id
// gives NULL without this message.
constexpr char kWriterFailed[] = "libupnpav_xml_create_audio_item_tag failed, item-properties not found";

// The pieces of the element of the default AudioFields.
const std::string kStart = "&lt;item id=&quot;a1&quot; parentID=&quot;a&quot; ";
// An attribute of the item start tag, so it has to stand between kStart and kTitle; the trailing
// space separates it from restricted.
const std::string kRef = "refID=&quot;r9&quot; ";
// The ampersand of "Rock & Roll" is escaped twice, once as an XML value and once with the whole
// element: & becomes &amp; and then &amp;amp;.
const std::string kTitle =
    "restricted=&quot;0&quot;&gt; &lt;dc:title&gt;Rock &amp;amp; Roll&lt;/dc:title&gt; "
    "&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;";
const std::string kGenre = " &lt;upnp:genre&gt;Rock&lt;/upnp:genre&gt;";
// The artist field, Freddie, feeds three lines: this one, kCreator and kPerformer. Changing the
// default artist means changing all three.
const std::string kActor = " &lt;upnp:actor&gt;Freddie&lt;/upnp:actor&gt;";
const std::string kAlbum = " &lt;upnp:album&gt;Best&lt;/upnp:album&gt;";
const std::string kTrack = " &lt;upnp:originalTrackNumber&gt;5&lt;/upnp:originalTrackNumber&gt;";
const std::string kDate = " &lt;dc:date&gt;1975-10-31&lt;/dc:date&gt;";
const std::string kPublisher = " &lt;dc:publisher&gt;EMI&lt;/dc:publisher&gt;";
const std::string kDescription = " &lt;dc:description&gt;Live&lt;/dc:description&gt;";
const std::string kAuthor = " &lt;upnp:author&gt;Mercury&lt;/upnp:author&gt;";
// Both author lines carry the composer field, but they answer to separate filter names,
// upnp:author and upnp:author@role. The plain quotes around Composer read the same as &quot; once
// the answer is unescaped.
const std::string kComposer = " &lt;upnp:author role=\"Composer\"&gt;Mercury&lt;/upnp:author&gt;";
const std::string kCreator = " &lt;dc:creator&gt;Freddie&lt;/dc:creator&gt;";
const std::string kAlbumArtist = " &lt;upnp:artist role=&quot;AlbumArtist&quot;&gt;Queen&lt;/upnp:artist&gt;";
const std::string kPerformer = " &lt;upnp:artist role=&quot;Performer&quot;&gt;Freddie&lt;/upnp:artist&gt;";
// The order is the writer's, whatever the order of names in a filter. These strings are built at
// start-up from top to bottom, so a joined constant must stay below its parts.
const std::string kLines = kGenre + kActor + kAlbum + kTrack + kDate + kPublisher + kDescription +
                           kAuthor + kComposer + kCreator + kAlbumArtist + kPerformer;
// For kind 1 the extension of the stored file moves into the segment after EXTRACTALBUMART, and
// the path itself ends in .jpg.
const std::string kArt =
    " &lt;upnp:albumArtURI xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; "
    "dlna:profileID=&quot;JPEG_TN&quot;&gt;" + std::string(kHost) +
    "/EXTRACTALBUMART/mp3/DLNA-14-0/music/Queen/song%20one.jpg&lt;/upnp:albumArtURI&gt;";
const std::string kProtocolInfo =
    "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" + media_test::kAvFlags;
const std::string kUrl = std::string(kHost) + "/AUDIO/DLNA-1-0/music/Queen/song%20one.mp3";
// The space before the closing &gt; belongs to the writer's format and remains when size or
// duration is left out, as does the space after the element.
const std::string kRes = " &lt;res protocolInfo=&quot;" + kProtocolInfo +
                         "&quot; size=&quot;4000000&quot; duration=&quot;0:05:55.000&quot; &gt;" + kUrl +
                         "&lt;/res&gt; ";
const std::string kEnd = "&lt;/item&gt;";

class AudioItemTest : public UpnpavTest {
protected:
    std::string write(const AudioFields &f, const char *filter_text, int numbered = 0,
                      const char *ip = kIp) {
        // The record lives only for this call. A test that wants to look at the record afterwards
        // has to own an AudioRecord itself.
        AudioRecord rec(f);
        Filter filter(filter_text);
        return take(libupnpav_xml_create_audio_item_tag(rec.get(), ip, kPort, filter, nullptr, numbered,
                                                        log.handle()));
    }
    LogCapture log;
};

TEST_F(AudioItemTest, MainFormWithEveryPiece) {
    EXPECT_EQ(write(AudioFields(), "*"), kStart + kRef + kTitle + kLines + kArt + kRes + kEnd);
    EXPECT_TRUE(log.lines().empty());
}

// The title and class are written whatever the filter says, whereas refID, album art and res must
// be asked for. Pieces come out in the writer's order:
// "upnp:author@role,dc:date,upnp:originalTrackNumber" gives track, date, then composer.
TEST_F(AudioItemTest, FilterChoosesThePieces) {
    const std::string res_size = " &lt;res protocolInfo=&quot;" + kProtocolInfo +
                                 "&quot; size=&quot;4000000&quot; &gt;" + kUrl + "&lt;/res&gt; ";
    const struct {
        const char *filter;
        std::string element;
    } cases[] = {
        // No filter record: every line that has a value, nothing else.
        {nullptr, kStart + kTitle + kLines + kEnd},
        {"res,res@size", kStart + kTitle + res_size + kEnd},
        {"@refID,upnp:albumArtURI", kStart + kRef + kTitle + kArt + kEnd},
        // One flag for both artist lines.
        {"upnp:artist", kStart + kTitle + kAlbumArtist + kPerformer + kEnd},
        {"upnp:author@role,dc:date,upnp:originalTrackNumber", kStart + kTitle + kTrack + kDate + kComposer + kEnd},
        {"upnp:genre,upnp:actor", kStart + kTitle + kGenre + kActor + kEnd},
        {"upnp:album,dc:publisher", kStart + kTitle + kAlbum + kPublisher + kEnd},
        {"upnp:author,dc:description,dc:creator", kStart + kTitle + kDescription + kAuthor + kCreator + kEnd},
    };
    for (const auto &c : cases) EXPECT_EQ(write(AudioFields(), c.filter), c.element) << c.filter;
}

TEST_F(AudioItemTest, ValueRules) {
    // head stops inside the title element and cls starts with its end tag, so a title case adds
    // just the expected value between them.
    const std::string head = kStart + "restricted=&quot;0&quot;&gt; &lt;dc:title&gt;";
    const std::string cls = "&lt;/dc:title&gt; &lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;";
    auto track = [](const char *n) {
        return std::string(" &lt;upnp:originalTrackNumber&gt;") + n + "&lt;/upnp:originalTrackNumber&gt;";
    };
    auto album_artist = [](const char *a) {
        return std::string(" &lt;upnp:artist role=&quot;AlbumArtist&quot;&gt;") + a + "&lt;/upnp:artist&gt;";
    };
    // AudioFields holds bare pointers, so this string has to outlive the cases that point into it.
    const std::string long_title(6000, 'x');
    struct Case {
        const char *what;
        AudioFields f;
        const char *filter;
        std::string element;
    };
    // push_back copies the fields, so f can be changed afterwards without touching earlier cases.
    // Changes add up until f is assigned a fresh AudioFields.
    std::vector<Case> cases;
    AudioFields f;
    f.title = "";
    cases.push_back({"empty title: the file name", f, "dc:title", head + "song one.mp3" + cls + kEnd});
    f.title = nullptr;
    cases.push_back({"no title: the file name", f, "dc:title", head + "song one.mp3" + cls + kEnd});
    f.title = long_title.c_str();
    cases.push_back({"a long title is written whole", f, "dc:title", head + long_title + cls + kEnd});
    f = AudioFields();
    f.ref_id = "";
    cases.push_back({"empty refID", f, "@refID", kStart + kTitle + kEnd});
    f = AudioFields();
    f.album_artist = "";
    f.artist = "Queen";
    cases.push_back({"album artist falls back to the artist", f, "upnp:artist",
                     kStart + kTitle + album_artist("Queen") +
                         " &lt;upnp:artist role=&quot;Performer&quot;&gt;Queen&lt;/upnp:artist&gt;" + kEnd});
    f.album_artist = nullptr;
    f.artist = "A&B";
    cases.push_back({"NULL album artist falls back too", f, "upnp:artist",
                     kStart + kTitle + album_artist("A&amp;amp;B") +
                         " &lt;upnp:artist role=&quot;Performer&quot;&gt;A&amp;amp;B&lt;/upnp:artist&gt;" + kEnd});
    // album_artist is still NULL from the case before, so the fallback finds an empty artist as
    // well and neither line is written.
    f.artist = "";
    cases.push_back({"neither artist", f, "upnp:artist", kStart + kTitle + kEnd});
    f = AudioFields();
    f.track_number = 0;
    cases.push_back({"track 0 is written as 1", f, "upnp:originalTrackNumber", kStart + kTitle + track("1") + kEnd});
    // The first three digits are kept, not the last: 1234 gives 123, and 4294967295 gives 429.
    f.track_number = 1234;
    cases.push_back({"track keeps three digits", f, "upnp:originalTrackNumber", kStart + kTitle + track("123") + kEnd});
    f.track_number = 4294967295u;
    cases.push_back({"largest track", f, "upnp:originalTrackNumber", kStart + kTitle + track("429") + kEnd});
    f = AudioFields();
    f.genre = "";
    f.album = nullptr;
    cases.push_back({"empty and NULL values write no line", f, "upnp:genre,upnp:album", kStart + kTitle + kEnd});
    for (const Case &c : cases) EXPECT_EQ(write(c.f, c.filter), c.element) << c.what;
}

// The writer changes the caller's record: backslashes in its path become slashes in place. The
// title taken from the file name depends on this, since a.mp3 is what follows the last slash of
// the repaired path.
TEST_F(AudioItemTest, PathRepairedInTheRecord) {
    AudioFields f;
    f.title = nullptr;
    f.path = "C:\\music\\a.mp3";
    AudioRecord rec(f);
    std::string element = take(libupnpav_xml_create_audio_item_tag(rec.get(), kIp, kPort, nullptr, nullptr, 0,
                                                                   log.handle()));
    EXPECT_STREQ(rec.get()->path, "C:/music/a.mp3");
    EXPECT_NE(element.find("&lt;dc:title&gt;a.mp3&lt;/dc:title&gt;"), std::string::npos) << element;
}

TEST_F(AudioItemTest, AlbumArtSources) {
    // A given URL is written without a profileID; the extracted form below has one, together with
    // the namespace declaration it needs.
    auto plain = [](const std::string &uri) {
        return " &lt;upnp:albumArtURI&gt;" + uri + "&lt;/upnp:albumArtURI&gt;";
    };
    auto extracted = [](const char *profile, const std::string &url) {
        return std::string(" &lt;upnp:albumArtURI xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; "
                           "dlna:profileID=&quot;") + profile + "&quot;&gt;" + url + "&lt;/upnp:albumArtURI&gt;";
    };
    // A non-empty URI is used whatever the kind. With a NULL or empty one, kind 1 gives a JPEG
    // address, kind 2 a PNG address, and 0 and 3 no art. Only the last dot of the path counts:
    // "/m/v1.2/a.b.wma" yields the segment wma and the name a.b.jpg, with the directory v1.2
    // untouched.
    const struct {
        const char *path;
        uint32_t kind;
        const char *uri;
        std::string art;
    } cases[] = {
        // A given URL wins over the embedded picture; its query ampersand is
        // escaped like any value.
        {"/m/a.mp3", 2, "http://covers.example/x?id=7&size=160",
         plain("http://covers.example/x?id=7&amp;amp;size=160")},
        {"/m/a.mp3", 0, "http://covers.example/a.jpg", plain("http://covers.example/a.jpg")},
        {"/m/a.mp3", 1, nullptr, extracted("JPEG_TN", std::string(kHost) + "/EXTRACTALBUMART/mp3/DLNA-14-0/m/a.jpg")},
        {"/m/a.mp3", 2, "", extracted("PNG_TN", std::string(kHost) + "/EXTRACTALBUMART/mp3/DLNA-20-0/m/a.png")},
        {"/m/v1.2/a.b.wma", 1, nullptr,
         extracted("JPEG_TN", std::string(kHost) + "/EXTRACTALBUMART/wma/DLNA-14-0/m/v1.2/a.b.jpg")},
        {"/m/a.mp3", 0, nullptr, ""},
        {"/m/a.mp3", 3, "", ""},
    };
    for (const auto &c : cases) {
        AudioFields f;
        f.path = c.path;
        f.album_art_kind = c.kind;
        f.album_art_uri = c.uri;
        EXPECT_EQ(write(f, "upnp:albumArtURI"), kStart + kTitle + c.art + kEnd) << c.path << " " << c.kind;
    }
    // Asking for the profileID changes nothing: the extracted picture always
    // has it, a given URL never.
    AudioFields f;
    // The default kind is still 1 here, so the record has an embedded picture too and the given
    // URL must win over it.
    f.album_art_uri = "http://c/x.jpg";
    // The attribute name alone is enough to have the art element written; upnp:albumArtURI itself
    // is not in this filter.
    EXPECT_EQ(write(f, "upnp:albumArtURI@dlna:profileID"), kStart + kTitle + plain("http://c/x.jpg") + kEnd);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AudioItemTest, UrlForms) {
    // With numbered set, the record's size, 4000000, becomes the first path segment. The size
    // attribute stays out because the filter names only res.
    EXPECT_EQ(write(AudioFields(), "res", 1),
              kStart + kTitle + " &lt;res protocolInfo=&quot;" + kProtocolInfo + "&quot; &gt;" + kHost +
                  "/4000000/AUDIO/DLNA-1-0/music/Queen/song%20one.mp3&lt;/res&gt; " + kEnd);
    AudioFields flac;
    // This type gets no profile name: the last protocolInfo field is just *, and the URL carries
    // DLNA-0-0. The IPv6 address must be put in brackets, or its colons would run into the port.
    flac.path = "/m/a.flac";
    flac.album_art_kind = 0;
    EXPECT_EQ(write(flac, "res", 0, "fe80::1"),
              kStart + kTitle + " &lt;res protocolInfo=&quot;http-get:*:audio/flac:*&quot; &gt;"
                                "http://[fe80::1]:8200/AUDIO/DLNA-0-0/m/a.flac&lt;/res&gt; " + kEnd);
}

TEST_F(AudioItemTest, InvalidServerAddressLeavesOutResAndArt) {
    // A bad address does not fail the item. Only the two pieces that need a URL are dropped, and
    // each leaves its own trace in the log.
    EXPECT_EQ(write(AudioFields(), "res,upnp:albumArtURI", 0, "not-an-ip"), kStart + kTitle + kEnd);
    EXPECT_TRUE(log.has("libupnpav_create_resource_string_for_audio_video failed, reason: parameter is zero"));
    EXPECT_TRUE(log.has("create_url failed, reason: ipaddr is invalid"));
    // The expected text follows the logged wording letter for letter, so the message can only be
    // changed together with this line.
    EXPECT_TRUE(log.has("create_mp3_album_art_uri_tag faield cannot create resource-string for albumart - "
                        "mp3 filename: /music/Queen/song one.mp3"));
}

TEST_F(AudioItemTest, Failures) {
    struct Case {
        const char *what;
        AudioFields f;
        const char *message;  // NULL: nothing logged
    };
    std::vector<Case> cases;
    AudioFields f;
    f.path = "/music/notes.txt";
    cases.push_back({"not a media file", f, kWriterFailed});
    // The platform finds no MIME type without an extension, so that check
    // comes first.
    f.path = "/music/track";
    cases.push_back({"no extension", f, kWriterFailed});
    f.path = nullptr;
    cases.push_back({"no path", f, kWriterFailed});
    f = AudioFields();
    f.id = nullptr;
    cases.push_back({"no id", f, nullptr});
    f = AudioFields();
    f.parent_id = nullptr;
    cases.push_back({"no parent id", f, nullptr});
    // The parent id is still NULL from the case before, so this record fails both checks; the
    // logged message shows which one was reached first.
    f.path = "/music/x.srt";  // the MIME failure is checked before the ids
    cases.push_back({"MIME failure before the ids", f, kWriterFailed});
    for (const Case &c : cases) {
        // All cases write to the one log of the fixture; without clearing it, a message from an
        // earlier case would satisfy or spoil the check of a later one.
        log.clear();
        EXPECT_EQ(write(c.f, "*"), kNull) << c.what;
        if (c.message != nullptr)
            EXPECT_TRUE(log.has(c.message)) << c.what;
        else
            EXPECT_TRUE(log.lines().empty()) << c.what;
    }
    EXPECT_EQ(libupnpav_xml_create_audio_item_tag(nullptr, kIp, kPort, nullptr, nullptr, 0, log.handle()), nullptr);
}

TEST_F(AudioItemTest, AllocationFailuresGiveNullOrALesserElement) {
    const std::string full = kStart + kRef + kTitle + kLines + kArt + kRes + kEnd;
    // The art and res pieces may be lost singly or together, but only whole. A missing refID,
    // title or value line, or a piece cut short, counts as an error.
    const std::string allowed[] = {full, without(full, kArt), without(full, kRes),
                                   without(without(full, kArt), kRes)};
    // The inner parentheses are needed: without them the line would declare a function. The record
    // and the filter are made before the sweep so that their own allocations are not the ones that
    // fail.
    AudioRecord rec((AudioFields()));
    Filter filter("*");
    LogCapture sweep_log;
    int calls = upnpav_test::sweep_allocation_failures([&] {
        // The escaper keeps its buffer between calls. Releasing it at the start of a round makes
        // the writer allocate it again, so the sweep can fail that allocation too.
        escape_urlpath_release();
        char *element = libupnpav_xml_create_audio_item_tag(rec.get(), kIp, kPort, filter, nullptr, 0,
                                                            sweep_log.handle());
        if (element == nullptr) return;
        std::string s = element;
        slab_cbcontext_free(element, "test", __LINE__);
        bool ok = false;
        for (const std::string &a : allowed) ok = ok || s == a;
        EXPECT_TRUE(ok) << s;
    });
    EXPECT_GE(calls, 2);  // the URL escaper's buffer and the element
}

}  // namespace
