/*
 * Checks the pieces that item writers share: the opening, the title and class part, and the close
 * of an item element, written in that order into an ElementBuilder. The helpers that choose a
 * title and format the protocol info are tested as well.
 */
#include "support/test_support.h"

#include "libupnpav_xml/xml_item_frame.h"

using upnpav_test::UpnpavTest;

namespace {

class ItemFrameTest : public UpnpavTest {};

// The text taken from the builder belongs to the caller, who must free it.
std::string take(upnpav::ElementBuilder &b) {
    char *text = b.take();
    std::string s = text != nullptr ? text : "(null)";
    slab_cbcontext_free(text, "test", __LINE__);
    return s;
}

// refID needs a non-empty value and a filter that asks for it; a null filter leaves it out.
TEST_F(ItemFrameTest, FrameWithRefIdOnlyWhenTheFilterAsks) {
    upnpav_filter_values filter{};
    filter.attr_ref_id = 1;
    struct Case {
        const char *ref_id;
        const upnpav_filter_values *filter;
        bool ref_written;
    } cases[] = {{"r&1", &filter, true}, {"", &filter, false}, {nullptr, &filter, false},
                 {"r&1", nullptr, false}};
    for (const Case &c : cases) {
        upnpav::ElementBuilder b;
        // The start tag is still open after this call; item_title_class writes restricted and the
        // closing &gt;.
        upnpav::item_open(b, "a<b", "0", c.ref_id, c.filter);
        upnpav::item_title_class(b, "T&J", "object.item", upnpav::TitleLayout::kSpaced);
        upnpav::item_close(b);
        std::string ref = c.ref_written ? "refID=&quot;r&amp;amp;1&quot; " : "";
        EXPECT_EQ(take(b), "&lt;item id=&quot;a&amp;lt;b&quot; parentID=&quot;0&quot; " + ref +
                               "restricted=&quot;0&quot;&gt; &lt;dc:title&gt;T&amp;amp;J&lt;/dc:title&gt; "
                               "&lt;upnp:class&gt;object.item&lt;/upnp:class&gt;&lt;/item&gt;");
    }
}

TEST_F(ItemFrameTest, TightLayoutAndTitleChoice) {
    upnpav::ElementBuilder b;
    // The tight layout drops the spaces before the title and the class. A null title still gives
    // an empty dc:title.
    upnpav::item_title_class(b, nullptr, "object.item.imageItem.photo", upnpav::TitleLayout::kTight);
    EXPECT_EQ(take(b), "restricted=&quot;0&quot;&gt;&lt;dc:title&gt;&lt;/dc:title&gt;"
                       "&lt;upnp:class&gt;object.item.imageItem.photo&lt;/upnp:class&gt;");
    EXPECT_STREQ(upnpav::title_or_file_name("Song", "/m/a.mp3"), "Song");
    EXPECT_STREQ(upnpav::title_or_file_name("", "/m/a.mp3"), "a.mp3");
    EXPECT_STREQ(upnpav::title_or_file_name(nullptr, "noslash"), "noslash");
    EXPECT_EQ(upnpav::title_or_file_name(nullptr, nullptr), nullptr);

    char buf[32];
    EXPECT_TRUE(upnpav::format_http_protocol_info(buf, sizeof buf, "audio/mpeg", "*"));
    EXPECT_STREQ(buf, "http-get:*:audio/mpeg:*");
    // The full text is 23 characters plus the NUL, so it fits 32 bytes and is refused at 8.
    EXPECT_FALSE(upnpav::format_http_protocol_info(buf, 8, "audio/mpeg", "*"));
}

}  // namespace
