/*
 * Checks the element that libupnpav_xml_create_item_tag builds for a plain upnp_item. Tests fill
 * an Item and pass it to write(), which returns the element as a string and checks that it is
 * well-formed after one unescape. Defaults, escaping, missing ids, very long titles and failed
 * allocations are covered.
 */
#include "support/test_support.h"

#include <string>

using upnpav_test::dup;
using upnpav_test::UpnpavTest;
using upnpav_test::WellFormedOnceUnescaped;

namespace {

// A plain item on the stack; its texts are slab copies.
struct Item {
    // Null arguments stand for missing fields. The fields not set here are zero from the
    // initialiser of rec.
    Item(const char *upnp_class, const char *parent_id, const char *id, const char *title) {
        rec.upnp_class = dup(upnp_class);
        rec.parent_id = dup(parent_id);
        rec.id = dup(id);
        rec.title = dup(title);
    }
    ~Item() {
        slab_cbcontext_free(rec.upnp_class, "test", __LINE__);
        slab_cbcontext_free(rec.parent_id, "test", __LINE__);
        slab_cbcontext_free(rec.id, "test", __LINE__);
        slab_cbcontext_free(rec.title, "test", __LINE__);
    }
    // A copied Item would hold the same four pointers and free them a second time.
    Item(const Item &) = delete;
    Item &operator=(const Item &) = delete;
    upnp_item rec{};
};

// The record is passed as const, so unlike the container writer this call can't fill in a missing
// title.
std::string write(const Item &item) {
    char *out = libupnpav_xml_create_item_tag(&item.rec);
    std::string s = out != nullptr ? out : "(null)";
    slab_cbcontext_free(out, "test", __LINE__);
    if (out != nullptr) {
        EXPECT_TRUE(WellFormedOnceUnescaped(s));
    }
    return s;
}

class ItemTest : public UpnpavTest {};

// A null class is written as object.item.
TEST_F(ItemTest, PlainItem) {
    Item item(nullptr, "3", "7", "Notes");
    EXPECT_EQ(write(item),
              "&lt;item id=&quot;7&quot; parentID=&quot;3&quot; restricted=&quot;0&quot;&gt; "
              "&lt;dc:title&gt;Notes&lt;/dc:title&gt; &lt;upnp:class&gt;object.item&lt;/upnp:class&gt;&lt;/item&gt;");
}

// A null title and an empty one give the same empty dc:title; the id is not used as a fallback. A
// class set in the record replaces the default.
TEST_F(ItemTest, Variants) {
    const std::string head = "&lt;item id=&quot;7&quot; parentID=&quot;3&quot; restricted=&quot;0&quot;&gt; ";
    const struct {
        const char *upnp_class, *title;
        std::string element;
    } cases[] = {
        {"object.item.playlistItem", "P",
         head + "&lt;dc:title&gt;P&lt;/dc:title&gt; &lt;upnp:class&gt;object.item.playlistItem&lt;/upnp:class&gt;&lt;/item&gt;"},
        {nullptr, nullptr,
         head + "&lt;dc:title&gt;&lt;/dc:title&gt; &lt;upnp:class&gt;object.item&lt;/upnp:class&gt;&lt;/item&gt;"},
        {nullptr, "",
         head + "&lt;dc:title&gt;&lt;/dc:title&gt; &lt;upnp:class&gt;object.item&lt;/upnp:class&gt;&lt;/item&gt;"},
        {nullptr, "Tom & Jerry",
         head + "&lt;dc:title&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt; &lt;upnp:class&gt;object.item&lt;/upnp:class&gt;&lt;/item&gt;"},
    };
    for (const auto &k : cases) {
        Item item(k.upnp_class, "3", "7", k.title);
        EXPECT_EQ(write(item), k.element) << (k.title ? k.title : "(null)");
    }
    Item ids(nullptr, "<3>", "a&b", "T");
    const std::string prefix = "&lt;item id=&quot;a&amp;amp;b&quot; parentID=&quot;&amp;lt;3&amp;gt;&quot; ";
    // Comparing the start is enough here, since both ids stand before restricted.
    EXPECT_EQ(write(ids).substr(0, prefix.size()), prefix);
}

// Either id missing gives NULL for the whole element, while a missing title or class does not.
TEST_F(ItemTest, MissingIdsGiveNull) {
    Item no_parent(nullptr, nullptr, "7", "T");
    Item no_id(nullptr, "3", nullptr, "T");
    EXPECT_EQ(write(no_parent), "(null)");
    EXPECT_EQ(write(no_id), "(null)");
    EXPECT_EQ(libupnpav_xml_create_item_tag(nullptr), nullptr);
}

// A title far beyond any fixed buffer: the element is complete.
TEST_F(ItemTest, LongTitleGivesTheWholeElement) {
    std::string title;
    // Each round adds 6 bytes, 120000 in all. Escaped, a round is 2 + 9 + 8 + 2 = 21 bytes, so the
    // title alone takes 420000 bytes in the element.
    for (int i = 0; i < 20000; ++i) title += "ab&<\xC3\xA9";
    Item item(nullptr, "3", "7", title.c_str());
    std::string element = write(item);
    std::string escaped;
    for (int i = 0; i < 20000; ++i) escaped += "ab&amp;amp;&amp;lt;\xC3\xA9";
    // Comparing inside EXPECT_TRUE keeps a failure from printing both huge strings.
    EXPECT_TRUE(element == "&lt;item id=&quot;7&quot; parentID=&quot;3&quot; restricted=&quot;0&quot;&gt; &lt;dc:title&gt;" +
                               escaped + "&lt;/dc:title&gt; &lt;upnp:class&gt;object.item&lt;/upnp:class&gt;&lt;/item&gt;");
}

TEST_F(ItemTest, FailedAllocationGivesNull) {
    Item item(nullptr, "3", "7", std::string(6000, 't').c_str());  // spills once
    // The reference element is built before the sweep, while allocations still succeed.
    std::string want = write(item);
    int made = upnpav_test::sweep_allocation_failures([&] {
        char *out = libupnpav_xml_create_item_tag(&item.rec);
        // Whichever allocation fails, the result must be NULL and not a shortened element.
        EXPECT_TRUE(out == nullptr || out == want);
        slab_cbcontext_free(out, "test", __LINE__);
    });
    EXPECT_EQ(made, 2);
}

}  // namespace
