/*
 * Checks the photo item writers, one for local files and two for cloud stores, by comparing the
 * escaped element they return with text put together from small builders. A test fills a Photo,
 * runs it through a NamedWriter and looks at the whole element or at its res and album-art parts.
 * Two helpers are also called directly: the one that computes scaled sizes and the ones that build
 * a single store picture. The last test repeats the writers under allocation failure and checks
 * for leaks.
 */
#include "media_fixture.h"

#include "libupnpav_xml/xml_photo.h"

#include <regex>
#include <string>
#include <vector>

using media_test::Filter;
using media_test::kIp;
using media_test::kNull;
using media_test::kPort;
using media_test::take;
using upnpav_test::dup;
using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;
using upnpav_test::WellFormedOnceUnescaped;

namespace {

// Start of the URLs expected in the output. It has to agree with the address and port that the
// write helper hands to the writers.
const std::string kServer = media_test::kHost;
const std::string kImageFlags = "DLNA.ORG_FLAGS=00f00000000000000000000000000000";

using Writer = char *(*)(upnp_image_item *, const char *, const char *, const upnpav_filter_values *,
                         const char *, clog2file *);

// The name is kept beside the function pointer because the log messages begin with it; tests use
// it to build the expected message and to mark which writer failed.
struct NamedWriter {
    const char *name;
    Writer write;
};
const NamedWriter kLocal = {"libupnpav_xml_create_image_item_tag_msrv4",
                            libupnpav_xml_create_image_item_tag_msrv4};
const NamedWriter kTcloud = {"libupnpav_xml_create_image_item_tag_tcloud",
                             libupnpav_xml_create_image_item_tag_tcloud};
const NamedWriter kHidrive = {"libupnpav_xml_create_image_item_tag_hidrive",
                              libupnpav_xml_create_image_item_tag_hidrive};

// A photo record as the media server fills it.
class Photo : public media_test::Owned<upnp_image_item, libupnpav_free_upnp_image_item> {
public:
    // The strings are duplicated so that the record holds its own copies, which the free function
    // named in the base can release. Tests that change a field later use dup for the same reason.
    // The id, parent or path may be null, which the refusal test relies on.
    Photo(const char *path, uint32_t width, uint32_t height, const char *id = "7",
          const char *parent_id = "3") {
        rec_->id = dup(id);
        rec_->parent_id = dup(parent_id);
        rec_->path = dup(path);
        rec_->width = width;
        rec_->height = height;
    }
};

std::string write(const NamedWriter &w, Photo &photo, const upnpav_filter_values *filter,
                  clog2file *log = nullptr) {
    // For the usual case of a valid record. Tests that need a null record or another address call
    // the function pointer themselves.
    return take(w.write(photo.get(), kIp, kPort, filter, nullptr, log));
}

// Start of an item up to its class. The title is inserted as it stands, so it must be passed in
// its final form: markup is escaped once, but a value inside it twice, and an ampersand therefore
// reads as amp;amp; after its first sign.
std::string head(const char *id, const char *parent_id, const char *title, const char *ref = nullptr) {
    std::string s = std::string("&lt;item id=&quot;") + id + "&quot; parentID=&quot;" + parent_id + "&quot; ";
    if (ref != nullptr) s += std::string("refID=&quot;") + ref + "&quot; ";
    return s + "restricted=&quot;0&quot;&gt;&lt;dc:title&gt;" + title +
           "&lt;/dc:title&gt;&lt;upnp:class&gt;object.item.imageItem.photo&lt;/upnp:class&gt;";
}

// One image res as the element tables read; `pn` "" for the fourth field "*".
std::string res(const std::string &mime, const std::string &pn, int ci, const std::string &resolution,
                const std::string &size, const std::string &url) {
    // The blank in front belongs to the line, as with each optional line of the element. With an
    // empty profile the ci argument has no effect, because the fourth field is then a bare star.
    // The url must already be escaped for the output.
    std::string s = " &lt;res protocolInfo=&quot;http-get:*:" + mime + ":";
    s += pn.empty() ? "*"
                    : "DLNA.ORG_PN=" + pn + ";DLNA.ORG_OP=01;DLNA.ORG_CI=" + std::to_string(ci) + ";" +
                          kImageFlags;
    s += "&quot; ";
    if (!resolution.empty()) s += "resolution=&quot;" + resolution + "&quot; ";
    if (!size.empty()) s += "size=&quot;" + size + "&quot; ";
    return s + "&gt;" + url + "&lt;/res&gt;";
}

bool ends_with(const std::string &text, const std::string &end) {
    // The length test comes first, since the subtraction would wrap around for a text shorter than
    // the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping matches would count as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The scaled-image res elements of a local JPEG, as "{w}x{h}:{pn}:{name}";
// each must carry ci 1 and a resolution equal to its URL's size.
std::vector<std::string> scaled_copies(const std::string &element, const std::string &path) {
    // Groups: 1 is the profile name, 2 and 3 the resolution attribute, 4 and 5 the size in the
    // URL, 6 the profile number, 7 the path. The flags pattern is 00f followed by 29 zeros, 32
    // digits in all. The photo's own res has DLNA.ORG_CI=0 and therefore does not match.
    static const std::regex re(
        " &lt;res protocolInfo=&quot;http-get:\\*:image/jpeg:DLNA\\.ORG_PN=([A-Z_]+);DLNA\\.ORG_OP=01;"
        "DLNA\\.ORG_CI=1;DLNA\\.ORG_FLAGS=00f0{29}&quot; resolution=&quot;(\\d+)x(\\d+)&quot; "
        "&gt;http://192\\.168\\.1\\.2:8200/SCALEIMAGE/(\\d+)/(\\d+)/DLNA-(\\d+)-1([^&]*)&lt;/res&gt;");
    std::vector<std::string> out;
    for (std::sregex_iterator it(element.begin(), element.end(), re), end; it != end; ++it) {
        const std::smatch &m = *it;
        // The resolution told to the client and the size asked for in the URL are separate pieces
        // of text, so they are compared for each copy.
        EXPECT_EQ(m[2].str() + "x" + m[3].str(), m[4].str() + "x" + m[5].str());
        EXPECT_EQ(m[7].str(), path);
        // The number comes before the name, for example 1280x960:17:JPEG_LRG.
        out.push_back(m[4].str() + "x" + m[5].str() + ":" + m[6].str() + ":" + m[1].str());
    }
    // No res of another shape: the photo's own and the copies only.
    EXPECT_EQ(count(element, "&lt;res "), 1 + static_cast<int>(out.size())) << element;
    return out;
}

// The album-art line, or "".
std::string album_art(const std::string &element) {
    const std::string end = "&lt;/upnp:albumArtURI&gt;";
    // The opening tag is searched for without its end, so it is found with or without attributes.
    // The blank in front is part of the result, and the expected texts start with it too.
    const size_t from = element.find(" &lt;upnp:albumArtURI");
    const size_t to = element.find(end);
    if (from == std::string::npos || to == std::string::npos) return "";
    return element.substr(from, to + end.size() - from);
}

class PhotoTest : public UpnpavTest {
protected:
    LogCapture log;
};

// ------------------------------------------------------------ local photos

TEST_F(PhotoTest, LocalJpegWholeElement) {
    // The backslashes and the blank exercise both path steps: the record ends up with slashes and
    // a real blank, while the URLs carry %20. The last check of this test looks at the record
    // itself.
    Photo p("\\photos\\a b.jpg", 4000, 3000);
    p->ref_id = dup("5");
    p->title = dup("Beach & Sun");
    p->long_description = dup("L");
    p->description = dup("D<");
    p->publisher = dup("P");
    p->extra_text = dup("never written");
    p->date = dup("2024-01-02");
    p->size = 123456;
    Filter all("*");
    // Path as it ends each URL below, behind either the IMAGE part or the SCALEIMAGE part with its
    // width and height.
    const std::string url = "/photos/a%20b.jpg";
    const std::string scaled = kServer + "/SCALEIMAGE/";
    // This fixes the order of the element: text lines, the photo's own res, the album art, then
    // the copies from large to small. The own res is the one with ci 0 and a size attribute; the
    // copies have ci 1 and no size.
    EXPECT_EQ(write(kLocal, p, all),
              head("7", "3", "Beach &amp;amp; Sun", "5") +
                  " &lt;upnp:longDescription&gt;L&lt;/upnp:longDescription&gt;"
                  " &lt;dc:description&gt;D&amp;lt;&lt;/dc:description&gt;"
                  " &lt;dc:publisher&gt;P&lt;/dc:publisher&gt;"
                  " &lt;dc:date&gt;2024-01-02&lt;/dc:date&gt;" +
                  res("image/jpeg", "JPEG_LRG", 0, "4000x3000", "123456", kServer + "/IMAGE/DLNA-17-0" + url) +
                  " &lt;upnp:albumArtURI xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; "
                  "dlna:profileID=&quot;JPEG_TN&quot;&gt;" + scaled + "160/160/DLNA-14-1" + url +
                  "&lt;/upnp:albumArtURI&gt;" +
                  res("image/jpeg", "JPEG_LRG", 1, "1280x960", "", scaled + "1280/960/DLNA-17-1" + url) +
                  res("image/jpeg", "JPEG_MED", 1, "1024x768", "", scaled + "1024/768/DLNA-16-1" + url) +
                  res("image/jpeg", "JPEG_MED", 1, "800x600", "", scaled + "800/600/DLNA-16-1" + url) +
                  res("image/jpeg", "JPEG_SM", 1, "640x480", "", scaled + "640/480/DLNA-15-1" + url) +
                  res("image/jpeg", "JPEG_TN", 1, "160x160", "", scaled + "160/160/DLNA-14-1" + url) +
                  res("image/jpeg", "JPEG_SM_ICO", 1, "48x48", "", scaled + "48/48/DLNA-12-1" + url) +
                  "&lt;/item&gt;");
    EXPECT_STREQ(p->path, "/photos/a b.jpg");  // repaired in the record
}

TEST_F(PhotoTest, ScaledCopyLadder) {
    const struct {
        // A landscape or square photo is scaled by width to 1280, 1024, 800 and 640, a portrait
        // one by height to 1024, 786, 600 and 480. The other side is cut to a whole number:
        // 3000x4000 at height 786 gives 3000 * 786 / 4000 = 589.5, so 589. Steps not smaller than
        // the photo are left out.
        uint32_t width, height;
        // Both sides decide the class. 1024x768 is still JPEG_MED, but 768x1024 is JPEG_LRG
        // because its height is above 768; likewise 640x480 is JPEG_SM and 640x640 is JPEG_MED.
        // The 160x160 and 48x48 entries are fixed sizes and ignore the photo's proportions.
        std::vector<std::string> copies;
        std::string album_art;  // URL after the host, then the profile
    } cases[] = {
        {4000, 3000,
         {"1280x960:17:JPEG_LRG", "1024x768:16:JPEG_MED", "800x600:16:JPEG_MED", "640x480:15:JPEG_SM",
          "160x160:14:JPEG_TN", "48x48:12:JPEG_SM_ICO"},
         "/SCALEIMAGE/160/160/DLNA-14-1 JPEG_TN"},
        // 786 is above the medium class's 768.
        {3000, 4000,
         {"768x1024:17:JPEG_LRG", "589x786:17:JPEG_LRG", "450x600:16:JPEG_MED", "360x480:15:JPEG_SM",
          "160x160:14:JPEG_TN", "48x48:12:JPEG_SM_ICO"},
         "/SCALEIMAGE/160/160/DLNA-14-1 JPEG_TN"},
        // Single precision: 449 and 239 where exact arithmetic gives 450 and 240.
        {1920, 1080,
         {"1280x720:17:JPEG_LRG", "1024x576:16:JPEG_MED", "800x449:16:JPEG_MED", "640x360:15:JPEG_SM",
          "160x160:14:JPEG_TN", "48x48:12:JPEG_SM_ICO"},
         "/SCALEIMAGE/160/160/DLNA-14-1 JPEG_TN"},
        {512, 1024,
         {"393x786:17:JPEG_LRG", "300x600:16:JPEG_MED", "239x480:15:JPEG_SM", "160x160:14:JPEG_TN",
          "48x48:12:JPEG_SM_ICO"},
         "/SCALEIMAGE/160/160/DLNA-14-1 JPEG_TN"},
        {1280, 960,
         {"1024x768:16:JPEG_MED", "800x600:16:JPEG_MED", "640x480:15:JPEG_SM", "160x160:14:JPEG_TN",
          "48x48:12:JPEG_SM_ICO"},
         "/SCALEIMAGE/160/160/DLNA-14-1 JPEG_TN"},
        // Every scaled height comes out 0; one side at most 160: the photo is its own album art.
        {2000, 1, {"160x160:14:JPEG_TN", "48x48:12:JPEG_SM_ICO"}, "/IMAGE/DLNA-17-0 JPEG_LRG"},
        {160, 120, {"48x48:12:JPEG_SM_ICO"}, "/IMAGE/DLNA-14-0 JPEG_TN"},
        {48, 48, {"160x160:14:JPEG_TN"}, "/IMAGE/DLNA-12-0 JPEG_SM_ICO"},
        // Square: scaled by width; a copy of the photo's own size is no copy.
        {1000, 1000,
         {"800x800:17:JPEG_LRG", "640x640:16:JPEG_MED", "160x160:14:JPEG_TN", "48x48:12:JPEG_SM_ICO"},
         "/SCALEIMAGE/160/160/DLNA-14-1 JPEG_TN"},
    };
    Filter all("*");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Photo p("/photos/a.jpg", c.width, c.height);
        const std::string element = write(kLocal, p, all);
        // Comparing whole vectors also checks the order and that no further copy turns up.
        EXPECT_EQ(scaled_copies(element, "/photos/a.jpg"), c.copies);
        // The table holds URL and profile in one string, split at the blank. A SCALEIMAGE URL
        // means a made thumbnail; an IMAGE URL means the photo itself serves as album art, under
        // its own profile.
        const std::string url = c.album_art.substr(0, c.album_art.find(' '));
        const std::string profile = c.album_art.substr(c.album_art.find(' ') + 1);
        EXPECT_EQ(album_art(element),
                  " &lt;upnp:albumArtURI xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; "
                  "dlna:profileID=&quot;" + profile + "&quot;&gt;" + kServer + url + "/photos/a.jpg&lt;/upnp:albumArtURI&gt;");
    }
}

TEST_F(PhotoTest, ScaledSizesAtTheEdges) {
    // The function fills the caller's array and returns how many entries it used. The array must
    // have room for kMaxScaledCopies, and entries past the returned count are not to be read,
    // hence the ASSERT before each look.
    upnpav::PhotoSize out[upnpav::kMaxScaledCopies];
    // One pixel wider than a table entry gives a copy; the entry itself none.
    ASSERT_EQ(upnpav::photo_scaled_copies(641, 481, out), 1u);
    // From 641x481 the width becomes 640 and the height 640 * 481 / 641 = 480.2, cut to 480.
    EXPECT_EQ(out[0].width, 640u);
    EXPECT_EQ(out[0].height, 480u);
    EXPECT_EQ(upnpav::photo_scaled_copies(640, 480, out), 0u);
    // The largest sizes stay in range.
    ASSERT_EQ(upnpav::photo_scaled_copies(4294967295u, 4294967294u, out), 4u);
    // The exact height would lie just below 1280 and be cut to 1279. In single precision both
    // sides round to 2^32, the ratio is 1, and the copy comes out square. The count of 4 covers
    // the scaled steps; the fixed 160x160 and 48x48 pictures are not part of this function's
    // result.
    EXPECT_EQ(out[0].width, 1280u);
    EXPECT_EQ(out[0].height, 1280u);
}

TEST_F(PhotoTest, NoExtrasWithoutAKnownSizeOrForOtherKinds) {
    // A dot beyond the 4095 characters that are looked at counts as none.
    const std::string long_path = "/" + std::string(4200, 'a') + ".jpg";
    const struct {
        const char *path;
        uint32_t width, height;
    } cases[] = {
        {"/p/a.png", 4000, 3000}, {"/p/a.gif", 4000, 3000}, {"/p/a.jpg", 0, 3000},
        {"/p/a.jpg", 4000, 0},    {long_path.c_str(), 4000, 3000},
    };
    Filter all("*");
    for (const auto &c : cases) {
        // Shortened so that the path of over 4200 characters does not flood a failure message.
        SCOPED_TRACE(std::string(c.path).substr(0, 12));
        Photo p(c.path, c.width, c.height);
        const std::string element = write(kLocal, p, all);
        // The one res left is the photo's own. It is still written when the size is unknown or the
        // file is no JPEG.
        EXPECT_EQ(count(element, "&lt;res "), 1);
        EXPECT_EQ(count(element, "albumArtURI"), 0);
        EXPECT_TRUE(ends_with(element, "&lt;/res&gt;&lt;/item&gt;"));
    }
}

TEST_F(PhotoTest, FilterDecidesOptionalParts) {
    Photo p("/photos/a.jpg", 4000, 3000);
    p->ref_id = dup("5");
    p->description = dup("D");
    p->date = dup("");  // empty: no line
    const std::string tn = kServer + "/SCALEIMAGE/160/160/DLNA-14-1/photos/a.jpg";

    // No filter record: every line with a value, every res bare, no refID, no album art.
    const std::string bare = write(kLocal, p, nullptr);
    EXPECT_EQ(bare.find("refID"), std::string::npos);
    EXPECT_NE(bare.find(" &lt;dc:description&gt;D&lt;/dc:description&gt;"), std::string::npos);
    EXPECT_EQ(bare.find("dc:date"), std::string::npos);
    EXPECT_EQ(bare.find("albumArtURI"), std::string::npos);
    EXPECT_EQ(bare.find("resolution="), std::string::npos);
    EXPECT_EQ(bare.find("size="), std::string::npos);
    // Seven is the photo's own res plus the six copies of a 4000x3000 photo. The missing filter
    // strips their attributes but not the elements.
    EXPECT_EQ(count(bare, "&lt;res "), 7);

    // Three levels of asking: the album art alone, the album art through its attribute, and
    // neither. The dlna namespace is declared only together with the profileID attribute, so the
    // first form is a bare tag.
    Filter art("upnp:albumArtURI");
    Filter art_profile("upnp:albumArtURI@dlna:profileID");
    Filter title("dc:title");
    EXPECT_EQ(album_art(write(kLocal, p, art)), " &lt;upnp:albumArtURI&gt;" + tn + "&lt;/upnp:albumArtURI&gt;");
    EXPECT_EQ(album_art(write(kLocal, p, art_profile)),
              " &lt;upnp:albumArtURI xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; "
              "dlna:profileID=&quot;JPEG_TN&quot;&gt;" + tn + "&lt;/upnp:albumArtURI&gt;");
    const std::string plain = write(kLocal, p, title);
    EXPECT_EQ(album_art(plain), "");
    EXPECT_EQ(plain.find("dc:description"), std::string::npos);
    // The filter names just dc:title, yet the count is the same as without a filter.
    EXPECT_EQ(count(plain, "&lt;res "), 7);  // copies whatever the filter says
}

// ------------------------------------------------------------ the family

TEST_F(PhotoTest, EveryWriterRefusesWhatItCannotWrite) {
    for (const NamedWriter *w : {&kLocal, &kTcloud, &kHidrive}) {
        SCOPED_TRACE(w->name);
        // The local writer's message has a blank after the comma and the cloud writers' messages
        // have none. The texts are compared exactly, so the difference must be kept here.
        const std::string blank = w == &kLocal ? " " : "";
        log.clear();
        // The ids have four characters because the hidrive writer drops three and refuses shorter
        // ones. With shorter ids it could fail for that reason and hide the one under test, the
        // unknown file type.
        Photo text("/p/notes.txt", 10, 10, "abc1", "abc2");
        EXPECT_EQ(write(*w, text, nullptr, log.handle()), kNull);
        EXPECT_TRUE(log.has(std::string(w->name) + " failed," + blank + "item-properties not found"));

        Photo no_id("/p/a.jpg", 10, 10, nullptr, "abc2");
        Photo no_parent("/p/a.jpg", 10, 10, "abc1", nullptr);
        Photo no_path(nullptr, 10, 10, "abc1", "abc2");
        EXPECT_EQ(write(*w, no_id, nullptr), kNull);
        EXPECT_EQ(write(*w, no_parent, nullptr), kNull);
        EXPECT_EQ(write(*w, no_path, nullptr), kNull);
        // Called through the pointer, since the write helper needs a Photo to take the record
        // from.
        EXPECT_EQ(w->write(nullptr, kIp, kPort, nullptr, nullptr, nullptr), nullptr);

        // A res that cannot be made (no address) leaves the element without it.
        Photo bad_ip("/p/a.jpg", 1000, 800, "abc1", "abc2");
        // A 1000x800 photo would normally bring pictures as well, so a count of 0 shows that they
        // are dropped along with the photo's own res. The item is still closed properly.
        const std::string element = take(w->write(bad_ip.get(), "not-an-ip", kPort, nullptr, nullptr, nullptr));
        EXPECT_EQ(count(element, "&lt;res "), 0);
        EXPECT_TRUE(ends_with(element, "&lt;/upnp:class&gt;&lt;/item&gt;")) << element;
    }
}

// ------------------------------------------------------------ cloud photos

TEST_F(PhotoTest, TcloudWholeElement) {
    // No title is set, so the file name x.jpg takes its place. The item keeps the id T42, but the
    // picture query drops the first character and asks for 42.
    Photo p("/cloud/x.jpg", 1000, 800, "T42", "T1");
    p->ref_id = dup("R");
    p->size = 5000;
    Filter all("*");
    const std::string pictures = kServer + "/SCALEIMAGE/";
    // The byte size is part of the photo's own URL, here /5000/IMAGE/. The separators in the
    // picture query are escaped twice, like any value. There is no album-art line, even though the
    // filter asks for everything.
    EXPECT_EQ(write(kTcloud, p, all),
              head("T42", "T1", "x.jpg", "R") +
                  res("image/jpeg", "JPEG_LRG", 0, "1000x800", "5000", kServer + "/5000/IMAGE/DLNA-17-0/cloud/x.jpg") +
                  res("image/jpeg", "JPEG_TN", 1, "160x160", "", pictures + "DLNA-14-1/?id=42&amp;amp;w=160&amp;amp;h=160") +
                  res("image/jpeg", "JPEG_SM", 1, "480x480", "", pictures + "DLNA-15-1/?id=42&amp;amp;w=480&amp;amp;h=480") +
                  "&lt;/item&gt;");
}

TEST_F(PhotoTest, HidriveWholeElement) {
    // No size: the pictures all the same; the ids lose three characters.
    Photo p("/hd/a b.png", 0, 0, "abc123", "xyz9");
    p->ref_id = dup("ref1");
    p->title = dup("T");
    p->publisher = dup("Pub");
    p->size = 77;
    Filter all("*");
    const std::string pictures = kServer + "/SCALEIMAGE/";
    // With no width and height the PNG's own res has no profile: the fourth field is a star and
    // the URL says DLNA-0-0. The two pictures have sizes of their own and so keep their PNG
    // profiles. Unlike the tcloud writer, this one writes the blank in the path as %20.
    EXPECT_EQ(write(kHidrive, p, all),
              head("123", "9", "T", "ref1") + " &lt;dc:publisher&gt;Pub&lt;/dc:publisher&gt;" +
                  res("image/png", "", 0, "", "77", kServer + "/77/IMAGE/DLNA-0-0/hd/a%20b.png") +
                  res("image/png", "PNG_TN", 1, "160x160", "", pictures + "DLNA-20-1/?pid=23&amp;amp;width=160&amp;amp;height=160") +
                  res("image/png", "PNG_LRG", 1, "480x480", "", pictures + "DLNA-21-1/?pid=23&amp;amp;width=480&amp;amp;height=480") +
                  "&lt;/item&gt;");
}

TEST_F(PhotoTest, TcloudPicturesNoLargerThanThePhoto) {
    // Both sides must reach the picture's size, and being equal is enough: 480x480 gets both
    // pictures, 300x200 just the small one, and 159x1000 none because of its width. A side of 0
    // gives none either.
    const struct {
        uint32_t width, height;
        int pictures;  // 2: both, 1: 160 only, 0: none
    } cases[] = {{1000, 800, 2}, {480, 480, 2}, {300, 200, 1}, {160, 160, 1},
                 {159, 1000, 0}, {150, 1000, 0}, {0, 800, 0},   {800, 0, 0}};
    Filter all("*");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Photo p("/cloud/x.jpg", c.width, c.height, "T42", "T1");
        const std::string element = write(kTcloud, p, all);
        EXPECT_EQ(count(element, "&amp;amp;w=160&amp;amp;h=160"), c.pictures >= 1 ? 1 : 0);
        EXPECT_EQ(count(element, "&amp;amp;w=480&amp;amp;h=480"), c.pictures == 2 ? 1 : 0);
        // The photo's own res is there in each case, also when a side is 0.
        EXPECT_EQ(count(element, "&lt;res "), 1 + c.pictures);
    }
}

TEST_F(PhotoTest, CloudPicturesOfPngAndGif) {
    const struct {
        const char *path, *mime;
        std::string small, large;  // profile name and number of each picture
    } kinds[] = {{"/c/x.png", "image/png", "PNG_TN 20", "PNG_LRG 21"},
                 {"/c/x.gif", "image/gif", "GIF_LRG 22", "GIF_LRG 22"}};
    Filter all("*");
    for (const NamedWriter *w : {&kTcloud, &kHidrive}) {
        for (const auto &k : kinds) {
            SCOPED_TRACE(std::string(w->name) + " " + k.path);
            Photo p(k.path, 1000, 800, "abc123", "xyz9");
            const std::string element = write(*w, p, all);
            // The search position moves forward from profile to URL and on to the next picture.
            // Without it the second GIF search would find the first picture again, because both
            // GIF pictures have the same profile and number.
            size_t at = 0;
            for (const std::string &picture : {k.small, k.large}) {
                const std::string name = picture.substr(0, picture.find(' '));
                const std::string number = picture.substr(picture.find(' ') + 1);
                at = element.find(std::string(k.mime) + ":DLNA.ORG_PN=" + name + ";DLNA.ORG_OP=01;DLNA.ORG_CI=1;", at);
                ASSERT_NE(at, std::string::npos) << element;
                at = element.find("/SCALEIMAGE/DLNA-" + number + "-1/?", at);
                ASSERT_NE(at, std::string::npos) << element;
            }
            // The photo's own res and the two pictures.
            EXPECT_EQ(count(element, "&lt;res "), 3);
        }
    }
}

TEST_F(PhotoTest, HidriveIdsLoseThreeCharacters) {
    // Three outcomes: an id or parent shorter than three characters refuses the whole element, one
    // of exactly three leaves an empty attribute, and a longer one keeps its rest. An item id left
    // empty also means no pictures, since the query has nothing to ask for; an empty parent does
    // not matter to them.
    const struct {
        const char *id, *parent_id;
        std::string start;  // "" for NULL
        int pictures;
    } cases[] = {
        {"abc123", "xyz9", "&lt;item id=&quot;123&quot; parentID=&quot;9&quot; ", 2},
        // The query drops one more character; nothing is left to drop from "".
        {"abcd", "xyz", "&lt;item id=&quot;d&quot; parentID=&quot;&quot; ", 2},
        {"abc", "xyz9", "&lt;item id=&quot;&quot; parentID=&quot;9&quot; ", 0},
        {"ab", "xyz9", "", 0},
        {"abc123", "xy", "", 0},
        {"", "", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.parent_id);
        Photo p("/hd/a.jpg", 1000, 800, c.id, c.parent_id);
        const std::string element = write(kHidrive, p, nullptr);
        if (c.start.empty()) {
            EXPECT_EQ(element, kNull);
            continue;
        }
        // Only the beginning is compared, as the rest of the element is the same for these cases
        // and is checked elsewhere.
        EXPECT_EQ(element.substr(0, c.start.size()), c.start);
        EXPECT_EQ(count(element, "?pid="), c.pictures);
    }
    // The drops add up: abcde becomes de in the item and e in the query. The separator after the e
    // makes sure that nothing follows it, and both pictures must carry it.
    Photo p("/hd/a.jpg", 1000, 800, "abcde", "xyz9");
    EXPECT_EQ(count(write(kHidrive, p, nullptr), "?pid=e&amp;amp;"), 2);
}

TEST_F(PhotoTest, TcloudPathKeepsItsMarkupEscapedButNoPercentEscapes) {
    // Width and height are 0, so the own res is the single one and has profile number 0. The byte
    // size was not set either, which is why the URL starts with /0/IMAGE/.
    Photo p("/c/a&b<c\"d e.jpg", 0, 0, "T42", "T1");
    Filter all("*");
    const std::string element = write(kTcloud, p, all);
    EXPECT_NE(element.find("&gt;" + kServer + "/0/IMAGE/DLNA-0-0/c/a&amp;amp;b&amp;lt;c&amp;quot;d e.jpg&lt;/res&gt;"),
              std::string::npos)
        << element;
    // Searches the entire element, so the blank must stay a blank wherever the path or the file
    // name appears.
    EXPECT_EQ(element.find('%'), std::string::npos);
    // The title is the file name, escaped like any value.
    EXPECT_NE(element.find("&lt;dc:title&gt;a&amp;amp;b&amp;lt;c&amp;quot;d e.jpg&lt;/dc:title&gt;"),
              std::string::npos);
}

TEST_F(PhotoTest, StorePictureBuilders) {
    using Builder = char *(*)(const upnp_image_item *, uint32_t, uint32_t, const char *, const char *,
                              const char *, const char *, const char *, const upnpav_filter_values *,
                              clog2file *);
    // The two builders share a signature and differ in their query names. Each drops the first
    // character of the id it is given, T42 to 42. The hidrive writer passes an id that is already
    // shortened, which explains the four characters lost in its queries.
    const struct {
        const char *name;
        Builder build;
        const char *query;
    } builders[] = {
        {"create_scale_image_url_tcloud", create_scale_image_url_tcloud, "?id=42&amp;amp;w=160&amp;amp;h=160"},
        {"create_hidrive_thumbnail_url", create_hidrive_thumbnail_url, "?pid=42&amp;amp;width=160&amp;amp;height=160"},
    };
    Photo p("/c/x.jpg", 1000, 800);
    for (const auto &b : builders) {
        SCOPED_TRACE(b.name);
        log.clear();
        // A null id, a null record and an empty id each give NULL. The message is looked for after
        // the null id, where a log is passed.
        EXPECT_EQ(b.build(p.get(), 160, 160, kIp, kPort, nullptr, "image/jpeg", nullptr, nullptr, log.handle()), nullptr);
        EXPECT_TRUE(log.has(std::string(b.name) + " failed, missing UPNP ID!"));
        EXPECT_EQ(b.build(nullptr, 160, 160, kIp, kPort, "T42", "image/jpeg", nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(b.build(p.get(), 160, 160, kIp, kPort, "", "image/jpeg", nullptr, nullptr, nullptr), nullptr);
        // No filter record: no resolution attribute.
        EXPECT_EQ(take(b.build(p.get(), 160, 160, kIp, kPort, "T42", "image/jpeg", nullptr, nullptr, nullptr)),
                  res("image/jpeg", "JPEG_TN", 1, "", "", kServer + "/SCALEIMAGE/DLNA-14-1/" + b.query));
    }
    // Only the tcloud builder keeps to the photo's size.
    EXPECT_EQ(create_scale_image_url_tcloud(p.get(), 480, 900, kIp, kPort, "T42", "image/jpeg", nullptr, nullptr, nullptr),
              nullptr);
    // The width of 480 fits the 1000x800 photo but the height of 900 does not. The tcloud builder
    // refuses because of that one side; this one builds the line anyway.
    EXPECT_NE(take(create_hidrive_thumbnail_url(p.get(), 480, 900, kIp, kPort, "T42", "image/jpeg", nullptr,
                                                nullptr, nullptr)),
              kNull);
}

// ------------------------------------------------------------ memory

// With the k-th allocation and every later one refused, for every k: NULL
// with the writer's message, or (once nothing is refused) the whole element;
// never a leak.
TEST_F(PhotoTest, AllocationFailuresGiveNullAndLeakNothing) {
    Filter all("*");
    for (const NamedWriter *w : {&kLocal, &kTcloud, &kHidrive}) {
        SCOPED_TRACE(w->name);
        // Ids, title, path and size are chosen to suit each of the three writers: the id is long
        // enough for hidrive to shorten, and the photo large enough for tcloud to add both
        // pictures.
        Photo p("/photos/a b.jpg", 4000, 3000, "abc123", "xyz9");
        p->ref_id = dup("5");
        p->title = dup("Beach & Sun");
        p->long_description = dup(std::string(5000, 'L').c_str());  // outgrows the inline buffer
        p->date = dup("2024-01-02");
        p->size = 123456;
        // Made before any allocation is refused, as the reference for the runs below. The ASSERT
        // keeps a NULL here from turning the later comparison into nonsense.
        const std::string full = write(*w, p, all);
        ASSERT_NE(full, kNull);
        // Two messages are possible, depending on where the refusal hits: while the file type is
        // determined, or while the element is put together. The first reads as if the type were
        // unknown.
        const std::string join_failed = std::string(w->name) + " failed, reason: stringlist_join returns NULL";
        const std::string mime_failed = std::string(w->name) + (w == &kLocal ? " failed, item-properties not found"
                                                                             : " failed,item-properties not found");
        int nulls = 0;
        const int runs = upnpav_test::sweep_allocation_failures([&] {
            // Taken before the call, so blocks held by the photo and the filter count on both
            // sides of the comparison.
            const size_t live = slab_live_blocks(nullptr);
            log.clear();
            char *out = w->write(p.get(), kIp, kPort, all, nullptr, log.handle());
            if (out == nullptr) {
                ++nulls;
                EXPECT_TRUE(log.has(join_failed) || log.has(mime_failed));
            } else {
                // A result that is not NULL must equal the reference. A writer that quietly left
                // out a line or a res after a refused allocation would fail here.
                EXPECT_EQ(out, full);
                // The result belongs to the caller and has to be released before the live blocks
                // are compared, or it would itself count as a leak.
                slab_cbcontext_free(out, "test", __LINE__);
            }
            EXPECT_EQ(slab_live_blocks(nullptr), live) << "blocks leaked";
        });
        // Every run counted by the sweep must have ended in NULL, so no refusal went unnoticed by
        // the writer.
        EXPECT_EQ(nulls, runs);
        EXPECT_GE(runs, 2);  // at least the element's growth and the result
    }
}

}  // namespace
