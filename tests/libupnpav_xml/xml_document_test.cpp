/*
 * Checks how a DIDL-Lite document is put together from a string list. libupnpav_xml_add_didl_tag
 * appends the start or end tag according to a stage number, the container and item elements are
 * appended between them, and libupnpav_xml_create_browse_response joins the list into one string.
 * The caller moves the stage to 2 once the elements are in. The fixed system update id response is
 * tested here too.
 */
#include "support/test_support.h"

#include <string>
#include <vector>

using upnpav_test::dup;
using upnpav_test::UpnpavTest;
using upnpav_test::WellFormedOnceUnescaped;

namespace {

const std::string kStart =
    "&lt;DIDL-Lite xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot; "
    "xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot; "
    "xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot;&gt;";
const std::string kEnd = "&lt;/DIDL-Lite&gt;";

class DocumentTest : public UpnpavTest {
protected:
    // TearDown also runs after a failed ASSERT, so the list is released even when a test stops
    // early.
    void TearDown() override {
        stringlist_free(&list);
        UpnpavTest::TearDown();
    }
    // Joining leaves the list as it was, so a test may call this more than once.
    std::string joined() const {
        char *out = libupnpav_xml_create_browse_response(list);
        std::string s = out != nullptr ? out : "(null)";
        slab_cbcontext_free(out, "test", __LINE__);
        return s;
    }
    stringlist *list = nullptr;
};

// Stage 0 appends the start tag and moves to 1; stage 2 appends the end tag and moves to 3. Other
// values, negative ones included, append nothing and stay as they are, so a repeated call can't
// write a tag twice.
TEST_F(DocumentTest, StageDecidesTheTag) {
    const struct {
        int stage;
        std::vector<std::string> appended;
        int after;
    } cases[] = {
        {0, {kStart}, 1}, {1, {}, 1}, {2, {kEnd}, 3}, {3, {}, 3}, {7, {}, 7}, {-1, {}, -1},
    };
    for (const auto &c : cases) {
        stringlist_free(&list);
        int stage = c.stage;
        libupnpav_xml_add_didl_tag(&list, &stage);
        EXPECT_EQ(upnpav_test::texts(list), c.appended) << c.stage;
        EXPECT_EQ(stage, c.after);
    }
    // With no list the stage must stay 0, or the start tag would count as written.
    int stage = 0;
    libupnpav_xml_add_didl_tag(nullptr, &stage);
    EXPECT_EQ(stage, 0);
    libupnpav_xml_add_didl_tag(&list, nullptr);  // nothing, and no crash
}

TEST_F(DocumentTest, BrowseOfFoldersAndItemsGivesOneDocument) {
    auto *folder = static_cast<upnp_container *>(slab_dcalloc(1, sizeof(upnp_container), "test", __LINE__));
    folder->parent_id = dup("0");
    folder->id = dup("12");
    folder->upnp_class = dup("object.container.storageFolder");
    folder->title = dup("R&B \"live\"");
    upnp_item item{};
    item.parent_id = dup("12");
    item.id = dup("13");
    // Both bytes are replaced by U+FFFD when escaped, so the joined document can still be
    // well-formed.
    item.title = dup("caf\xE9 <\x01>");  // Latin-1 and a control in a tag

    int stage = 0;
    libupnpav_xml_add_didl_tag(&list, &stage);
    char *e1 = libupnpav_xml_create_container_tag(folder, nullptr, nullptr);
    char *e2 = libupnpav_xml_create_item_tag(&item);
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    stringlist_append_string(&list, e1);
    stringlist_append_string(&list, e2);
    // The start tag left the stage at 1, where a further call does nothing; the end tag needs 2.
    stage = 2;
    libupnpav_xml_add_didl_tag(&list, &stage);
    EXPECT_EQ(stage, 3);
    std::string doc = joined();
    EXPECT_EQ(doc, kStart + e1 + e2 + kEnd);
    EXPECT_TRUE(WellFormedOnceUnescaped(doc));

    // Appending did not hand these two strings to the list, so the test releases them itself,
    // after the comparison that still reads them.
    slab_cbcontext_free(e1, "test", __LINE__);
    slab_cbcontext_free(e2, "test", __LINE__);
    libupnpav_free_upnp_container(folder);
    slab_cbcontext_free(item.parent_id, "test", __LINE__);
    slab_cbcontext_free(item.id, "test", __LINE__);
    slab_cbcontext_free(item.title, "test", __LINE__);
}

TEST_F(DocumentTest, EmptyDocument) {
    int stage = 0;
    libupnpav_xml_add_didl_tag(&list, &stage);
    stage = 2;
    libupnpav_xml_add_didl_tag(&list, &stage);
    EXPECT_EQ(joined(), kStart + kEnd);
    EXPECT_TRUE(WellFormedOnceUnescaped(joined()));
}

TEST_F(DocumentTest, SystemUpdateIdIsAlwaysZero) {
    for (int i = 0; i < 2; ++i) {
        // The second round shows that the id does not count up between calls.
        char *id = libupnpav_xml_create_system_update_id_response();
        EXPECT_STREQ(id, "<Id>0</Id>");
        slab_cbcontext_free(id, "test", __LINE__);
    }
    upnpav_test::sweep_allocation_failures([] {
        char *id = libupnpav_xml_create_system_update_id_response();
        EXPECT_TRUE(id == nullptr || std::string(id) == "<Id>0</Id>");
        slab_cbcontext_free(id, "test", __LINE__);
    });
}

TEST_F(DocumentTest, FailedJoinGivesNull) {
    int stage = 0;
    libupnpav_xml_add_didl_tag(&list, &stage);
    upnpav_test::sweep_allocation_failures([&] {
        char *out = libupnpav_xml_create_browse_response(list);
        // Just the start tag was appended, so a successful join equals kStart; a failed one must
        // give NULL and no partial text.
        EXPECT_TRUE(out == nullptr || out == kStart);
        slab_cbcontext_free(out, "test", __LINE__);
    });
}

}  // namespace
