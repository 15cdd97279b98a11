/*
 * Checks that a property kind or a date, with a value and a filter, gives the same escaped line
 * and the same return code through the list routines and through ElementBuilder. The fixture's
 * line() makes both calls and compares them, so most tests state only the expected code and text.
 * Code 0 means one line was written, 1 that the filter left it out, and -1 that there was nothing
 * valid to write or an allocation failed. The string list is shared by the calls of a test and has
 * to be freed before a new call is counted.
 */
#include "support/test_support.h"

#include <string>
#include <vector>

#include "libupnpav_xml/xml_builder.h"
#include "libupnpav_xml/xml_property.h"

using upnpav_test::UpnpavTest;

namespace {

using Flag = uint8_t upnpav_filter_values::*;

// One row per property kind: its number, the single filter flag that lets it through, and the
// exact text expected for the value V. Lines are compared byte for byte, so the leading blank and
// the form of the quotes count too.
struct KindCase {
    int kind;
    Flag flag;        // the filter key's flag
    const char *line; // with the value V
};

// The property table as clients read it.
const KindCase kKinds[] = {
    {1, &upnpav_filter_values::upnp_genre, " &lt;upnp:genre&gt;V&lt;/upnp:genre&gt;"},
    {2, &upnpav_filter_values::upnp_album, " &lt;upnp:album&gt;V&lt;/upnp:album&gt;"},
    {4, &upnpav_filter_values::dc_publisher, " &lt;dc:publisher&gt;V&lt;/dc:publisher&gt;"},
    {7, &upnpav_filter_values::upnp_author, " &lt;upnp:author&gt;V&lt;/upnp:author&gt;"},
    {8, &upnpav_filter_values::upnp_author_role, " &lt;upnp:author role=\"Composer\"&gt;V&lt;/upnp:author&gt;"},
    {9, &upnpav_filter_values::dc_description, " &lt;dc:description&gt;V&lt;/dc:description&gt;"},
    {10, &upnpav_filter_values::upnp_long_description,
     " &lt;upnp:longDescription&gt;V&lt;/upnp:longDescription&gt;"},
    {12, &upnpav_filter_values::dc_creator, " &lt;dc:creator&gt;V&lt;/dc:creator&gt;"},
    {13, &upnpav_filter_values::upnp_actor, " &lt;upnp:actor&gt;V&lt;/upnp:actor&gt;"},
    {16, &upnpav_filter_values::upnp_artist,
     " &lt;upnp:artist role=&quot;AlbumArtist&quot;&gt;V&lt;/upnp:artist&gt;"},
    {17, &upnpav_filter_values::upnp_artist, " &lt;upnp:artist role=&quot;Performer&quot;&gt;V&lt;/upnp:artist&gt;"},
};

// Every flag of the record, to build "all but one" filters.
const Flag kAllFlags[] = {
    &upnpav_filter_values::attr_child_count, &upnpav_filter_values::attr_searchable,
    &upnpav_filter_values::attr_ref_id, &upnpav_filter_values::res, &upnpav_filter_values::res_size,
    &upnpav_filter_values::res_duration, &upnpav_filter_values::res_bitrate,
    &upnpav_filter_values::res_sample_frequency, &upnpav_filter_values::res_bits_per_sample,
    &upnpav_filter_values::res_nr_audio_channels, &upnpav_filter_values::res_resolution,
    &upnpav_filter_values::res_color_depth, &upnpav_filter_values::res_protection,
    &upnpav_filter_values::upnp_artist, &upnpav_filter_values::upnp_author,
    &upnpav_filter_values::upnp_author_role, &upnpav_filter_values::upnp_actor,
    &upnpav_filter_values::upnp_producer, &upnpav_filter_values::upnp_genre,
    &upnpav_filter_values::upnp_album, &upnpav_filter_values::upnp_album_art_uri,
    &upnpav_filter_values::upnp_album_art_uri_profile_id, &upnpav_filter_values::upnp_long_description,
    &upnpav_filter_values::upnp_original_track_number, &upnpav_filter_values::dc_publisher,
    &upnpav_filter_values::dc_description, &upnpav_filter_values::dc_date, &upnpav_filter_values::dc_creator,
};
// Works because each flag is a single byte, so the size of the record equals its number of flags.
// A flag added to the record but not to kAllFlags stops the build here; otherwise all_but() would
// silently leave it at 0. An entry listed twice would hide a forgotten one, since only the count
// is compared.
static_assert(sizeof kAllFlags / sizeof kAllFlags[0] == sizeof(upnpav_filter_values), "every flag");

// The empty braces zero the whole record first, so the flag reached through the member pointer is
// the only one set.
upnpav_filter_values only(Flag flag) {
    upnpav_filter_values f{};
    f.*flag = 1;
    return f;
}

// Sets the listed flags and then clears the one given. The order matters, because the loop also
// sets the flag that must end up 0.
upnpav_filter_values all_but(Flag flag) {
    upnpav_filter_values f{};
    for (Flag each : kAllFlags) f.*each = 1;
    f.*flag = 0;
    return f;
}

class PropertyTest : public UpnpavTest {
protected:
    // The list is released before the base class tears down, so nothing this fixture holds is
    // still allocated at that point.
    void TearDown() override {
        stringlist_free(&list);
        UpnpavTest::TearDown();
    }
    // The line a call writes, through the list routine and the builder alike.
    int line(int kind, const char *value, const upnpav_filter_values *filter, std::string *text) {
        // A test may call this many times. Without the free, lines of earlier calls would still be
        // in the list and the count below would exceed one.
        stringlist_free(&list);
        int rc = append_property_line(kind, value, filter, &list);
        upnpav::ElementBuilder b;
        // The builder is new for each call, so its text is this line alone. It has to return the
        // same code as the list routine, whatever that code is.
        EXPECT_EQ(b.add_property(kind, value, filter), rc) << kind;
        std::vector<std::string> got = upnpav_test::texts(list);
        // Ties the code to the effect: 0 comes with exactly one line, any other code with none.
        EXPECT_EQ(got.size(), rc == 0 ? 1u : 0u) << kind;
        *text = got.empty() ? "" : got[0];
        // With no line, text is empty, and the builder must then give an empty string as well.
        EXPECT_EQ(*text, b.c_str()) << kind;
        return rc;
    }
    stringlist *list = nullptr;
};

// Tries each kind with no filter, with only its own flag, and with every flag but its own. The
// last two together prove that the line depends on that flag and no other: kind 8, for instance,
// needs upnp_author_role and is written even though upnp_author is 0.
TEST_F(PropertyTest, EachKindWritesItsLineWhenItsFlagIsSet) {
    for (const KindCase &k : kKinds) {
        std::string text;
        EXPECT_EQ(line(k.kind, "V", nullptr, &text), 0) << k.kind;
        EXPECT_EQ(text, k.line);
        upnpav_filter_values yes = only(k.flag), no = all_but(k.flag);
        EXPECT_EQ(line(k.kind, "V", &yes, &text), 0) << k.kind;
        EXPECT_EQ(text, k.line);
        EXPECT_EQ(line(k.kind, "V", &no, &text), 1) << k.kind;
        // A line by itself is a fragment with a leading blank, so it is put inside an item element
        // to give the check a single root.
        EXPECT_TRUE(upnpav_test::WellFormedOnceUnescaped("&lt;item&gt;" + std::string(k.line) + "&lt;/item&gt;"));
    }
}

// Kinds 16 and 17 share the upnp_artist flag, so both return 0 here, while the other kinds are
// filtered out with 1.
TEST_F(PropertyTest, OnlyTheArtistFlagWritesBothArtistLines) {
    upnpav_filter_values artist = only(&upnpav_filter_values::upnp_artist);
    for (const KindCase &k : kKinds) {
        std::string text;
        EXPECT_EQ(line(k.kind, "V", &artist, &text), k.kind == 16 || k.kind == 17 ? 0 : 1) << k.kind;
    }
}

TEST_F(PropertyTest, NoValueOrNoSuchKindWritesNothing) {
    upnpav_filter_values none{};
    std::string text;
    // These are the gaps in kKinds plus values beyond both ends. Kind 14 is left out, as it has no
    // row in the table yet is not treated as unknown; its null value is tried separately below.
    for (int kind : {0, 3, 5, 6, 11, 15, 18, -1, 1000}) EXPECT_EQ(line(kind, "V", nullptr, &text), -1) << kind;
    for (const KindCase &k : kKinds) {
        EXPECT_EQ(line(k.kind, nullptr, nullptr, &text), -1) << k.kind;
        // The filter would drop the property with 1, but the missing value is noticed first and
        // gives -1.
        EXPECT_EQ(line(k.kind, nullptr, &none, &text), -1) << k.kind;
    }
    EXPECT_EQ(line(14, nullptr, nullptr, &text), -1);
}

// The value is parsed as an integer and printed again, not copied: leading blanks and zeros go,
// parsing stops at the first non-digit, text without digits gives 0, and 99999999999 is held at
// 2147483647. An empty value is the exception and gives 1.
TEST_F(PropertyTest, TrackNumberIsReadAsANumber) {
    const struct {
        const char *value;
        const char *number;
    } cases[] = {
        {"7", "7"}, {"", "1"}, {"12abc", "12"}, {"abc", "0"}, {" 42", "42"}, {"-3", "-3"},
        {"007", "7"}, {"99999999999", "2147483647"},
    };
    for (const auto &c : cases) {
        std::string text;
        EXPECT_EQ(line(PROPERTY_TRACK_NUMBER, c.value, nullptr, &text), 0);
        EXPECT_EQ(text, std::string(" &lt;upnp:originalTrackNumber&gt;") + c.number + "&lt;/upnp:originalTrackNumber&gt;")
            << c.value;
    }
    upnpav_filter_values yes = only(&upnpav_filter_values::upnp_original_track_number);
    upnpav_filter_values no = all_but(&upnpav_filter_values::upnp_original_track_number);
    std::string text;
    EXPECT_EQ(line(PROPERTY_TRACK_NUMBER, "3", &yes, &text), 0);
    EXPECT_EQ(line(PROPERTY_TRACK_NUMBER, "3", &no, &text), 1);
}

TEST_F(PropertyTest, DateLine) {
    const char *kLine = " &lt;dc:date&gt;2024-05-01&lt;/dc:date&gt;";
    upnpav_filter_values yes = only(&upnpav_filter_values::dc_date);
    upnpav_filter_values no = all_but(&upnpav_filter_values::dc_date);
    const struct {
        const char *value;
        const upnpav_filter_values *filter;
        int rc;
    } cases[] = {{"2024-05-01", nullptr, 0}, {"2024-05-01", &yes, 0}, {"2024-05-01", &no, 1}, {nullptr, nullptr, -1}};
    // Dates have their own routines rather than a kind number, so line() cannot be used and its
    // steps are repeated here.
    for (const auto &c : cases) {
        stringlist_free(&list);
        upnpav::ElementBuilder b;
        EXPECT_EQ(append_date_line(c.value, c.filter, &list), c.rc);
        EXPECT_EQ(b.add_date(c.value, c.filter), c.rc);
        std::vector<std::string> want;
        if (c.rc == 0) want.push_back(kLine);
        EXPECT_EQ(upnpav_test::texts(list), want);
        EXPECT_EQ(b.c_str(), c.rc == 0 ? std::string(kLine) : std::string());
    }
}

// A client that validates dates refuses the whole answer over one free-text
// date, so only ISO 8601 dates get a line.
TEST_F(PropertyTest, DateLineOnlyForIsoDates) {
    const struct {
        const char *value;
        bool written;
    } cases[] = {
        {"2021", true},           {"2021-05", true},       {"2021-05-01", true},
        {"2021-05-01T10:00:00+02:00", true},               {"", false},
        {"31.10.1975", false},    {"1975/10/31", false},   {"2021 Remaster", false},
        {"unknown", false},       {" 2021", false},        {"202", false},
        {"20210", false},         {"2021-5", false},       {"2021-05-1", false},
        {"2021-05-01 10:00", false}, {"2021T10", false},   {"&amp;lt;b&amp;gt;", false},
    };
    // A year, year-month or full date passes, with two digits for month and day. A time may follow
    // only a full date and only after a T: "2021T10" fails for want of month and day, "2021-05-01
    // 10:00" because of the blank.
    for (const auto &c : cases) {
        stringlist_free(&list);
        upnpav::ElementBuilder b;
        EXPECT_EQ(append_date_line(c.value, nullptr, &list), c.written ? 0 : -1) << c.value;
        EXPECT_EQ(b.add_date_escaping(c.value, nullptr), c.written ? 0 : -1) << c.value;
        EXPECT_EQ(upnpav_test::texts(list).size(), c.written ? 1u : 0u) << c.value;
        EXPECT_EQ(*b.c_str() != '\0', c.written) << c.value;
    }
    // A filter without dc:date filters any value out, a date or not.
    upnpav_filter_values no_date{};
    stringlist_free(&list);
    // The filter is consulted before the date's form, so a malformed date gives 1 here and not the
    // -1 it gives without a filter.
    EXPECT_EQ(append_date_line("31.10.1975", &no_date, &list), 1);
    EXPECT_EQ(append_date_line("2021", &no_date, &list), 1);
    EXPECT_EQ(list, nullptr);
}

// One builder collects three lines in call order. Text values are escaped twice, a control
// character that XML forbids becomes U+FFFD, and "4&5" is read as the number 4. The date shows
// that what follows the T is not checked further.
TEST_F(PropertyTest, BuilderCanEscapeOnTheWayIn) {
    upnpav::ElementBuilder b;
    EXPECT_EQ(b.add_property_escaping(PROPERTY_ALBUM, "R&B <live>", nullptr), 0);
    EXPECT_EQ(b.add_date_escaping("2024-05-01T\x01", nullptr), 0);
    EXPECT_EQ(b.add_property_escaping(PROPERTY_TRACK_NUMBER, "4&5", nullptr), 0);
    EXPECT_STREQ(b.c_str(),
                 " &lt;upnp:album&gt;R&amp;amp;B &amp;lt;live&amp;gt;&lt;/upnp:album&gt;"
                 " &lt;dc:date&gt;2024-05-01T\xEF\xBF\xBD&lt;/dc:date&gt;"
                 " &lt;upnp:originalTrackNumber&gt;4&lt;/upnp:originalTrackNumber&gt;");
}

// Guards against a fixed buffer cutting the value: 20000 characters must arrive with the closing
// tag intact.
TEST_F(PropertyTest, LongValueGivesTheWholeLine) {
    std::string value(20000, 'g');
    std::string text;
    EXPECT_EQ(line(PROPERTY_GENRE, value.c_str(), nullptr, &text), 0);
    EXPECT_EQ(text, " &lt;upnp:genre&gt;" + value + "&lt;/upnp:genre&gt;");
}

TEST_F(PropertyTest, FailedAppendAppendsNothing) {
    std::string value(9000, 'v');  // the line itself spills
    // The body is run with allocations made to fail. A failure may lose the line but must not
    // leave a partial or empty entry in the list.
    upnpav_test::sweep_allocation_failures([&] {
        int rc = append_property_line(PROPERTY_GENRE, value.c_str(), nullptr, &list);
        EXPECT_EQ(upnpav_test::texts(list).size(), rc == 0 ? 1u : 0u);
        EXPECT_TRUE(rc == 0 || rc == -1);
        // Needed between the two calls, or the genre line would be counted along with the date
        // line.
        stringlist_free(&list);
        rc = append_date_line("2024", nullptr, &list);
        EXPECT_EQ(upnpav_test::texts(list).size(), rc == 0 ? 1u : 0u);
        stringlist_free(&list);
    });
}

}  // namespace
