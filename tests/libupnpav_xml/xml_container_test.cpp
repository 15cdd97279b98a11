/*
 * Checks the escaped container element that the library builds from a upnp_container record and a
 * filter, and what it logs when it can't. A test makes a Container, passes it to the fixture's
 * write(), and compares the returned string and the lines caught by the shared log. The markup is
 * escaped once (&lt;container) and values such as id and title twice, so one unescape must give
 * well-formed XML. The call can also change the record: a missing title is filled in from the id.
 */
#include "support/test_support.h"

#include <memory>
#include <string>
#include <vector>

using upnpav_test::dup;
using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;
using upnpav_test::WellFormedOnceUnescaped;

namespace {

// A record as the media server fills it, released with the library's
// release function.
struct Container {
    // A null argument leaves its field null, which the missing-title and bad-argument tests depend
    // on.
    Container(const char *parent_id, const char *id, const char *upnp_class, const char *title,
              uint32_t child_count = 0) {
        rec = static_cast<upnp_container *>(slab_dcalloc(1, sizeof(upnp_container), "test", __LINE__));
        rec->parent_id = dup(parent_id);
        rec->id = dup(id);
        rec->upnp_class = dup(upnp_class);
        rec->title = dup(title);
        rec->child_count = child_count;
    }
    ~Container() { libupnpav_free_upnp_container(rec); }
    // The destructor releases rec, so a copy would release the same record twice.
    Container(const Container &) = delete;
    Container &operator=(const Container &) = delete;
    upnp_container *rec;
};

constexpr char kFunction[] = "libupnpav_xml_create_container_tag";

class ContainerTest : public UpnpavTest {
protected:
    // The element as a string, "(null)" for NULL.
    std::string write(Container &c, const upnpav_filter_values *filter, bool well_formed = true) {
        // c is not const because this call may store a title in the record.
        char *out = libupnpav_xml_create_container_tag(c.rec, filter, log.handle());
        std::string s = out != nullptr ? out : "(null)";
        slab_cbcontext_free(out, "test", __LINE__);
        // Callers pass well_formed = false when the expected element holds a raw ampersand, since
        // that text would not parse even after unescaping.
        if (out != nullptr && well_formed) {
            EXPECT_TRUE(WellFormedOnceUnescaped(s));
        }
        return s;
    }
    // Filter fields other than these two stay zero from the value initialisation, so a test sees
    // the effect of these two flags alone.
    static upnpav_filter_values flags(bool searchable, bool child_count) {
        upnpav_filter_values f{};
        f.attr_searchable = searchable;
        f.attr_child_count = child_count;
        return f;
    }
    LogCapture log;
};

TEST_F(ContainerTest, StorageFolderWithBothAttributes) {
    Container c("0", "12", "object.container.storageFolder", "Music", 5);
    upnpav_filter_values both = flags(true, true);
    EXPECT_EQ(write(c, &both),
              "&lt;container id=&quot;12&quot; parentID=&quot;0&quot; restricted=&quot;0&quot; "
              "searchable=&quot;1&quot; childCount=&quot;5&quot; &gt;&lt;dc:title&gt;Music&lt;/dc:title&gt; "
              "&lt;upnp:class&gt;object.container.storageFolder&lt;/upnp:class&gt; "
              "&lt;upnp:storageUsed&gt;-1&lt;/upnp:storageUsed&gt; &lt;/container&gt;");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ContainerTest, FilterAndClassVariants) {
    upnpav_filter_values neither = flags(false, false), searchable = flags(true, false),
                         child = flags(false, true);
    // head stops after the space behind restricted and title starts with the closing &gt;, so each
    // case can put its optional attributes between them.
    const std::string head = "&lt;container id=&quot;1&quot; parentID=&quot;0&quot; restricted=&quot;0&quot; ";
    const std::string title = "&gt;&lt;dc:title&gt;T&lt;/dc:title&gt; &lt;upnp:class&gt;";
    const struct {
        // Null is not the same as a filter with both flags off: without a filter searchable is
        // written and childCount is left out, while the &neither cases have neither attribute.
        const upnpav_filter_values *filter;
        const char *upnp_class;
        std::string element;
    } cases[] = {
        {nullptr, "object.container",
         head + "searchable=&quot;1&quot; " + title + "object.container&lt;/upnp:class&gt; &lt;/container&gt;"},
        {&neither, "object.container", head + title + "object.container&lt;/upnp:class&gt; &lt;/container&gt;"},
        {&searchable, "object.container",
         head + "searchable=&quot;1&quot; " + title + "object.container&lt;/upnp:class&gt; &lt;/container&gt;"},
        {&child, "object.container",
         head + "childCount=&quot;4294967295&quot; " + title + "object.container&lt;/upnp:class&gt; &lt;/container&gt;"},
        // Only the exact class gets storageUsed.
        {&neither, "object.container.StorageFolder",
         head + title + "object.container.StorageFolder&lt;/upnp:class&gt; &lt;/container&gt;"},
        {&neither, "object.container.storageFolder",
         head + title + "object.container.storageFolder&lt;/upnp:class&gt; "
                        "&lt;upnp:storageUsed&gt;-1&lt;/upnp:storageUsed&gt; &lt;/container&gt;"},
    };
    for (const auto &k : cases) {
        // The largest 32-bit count shows that childCount is printed unsigned; a signed format
        // would give -1 instead of 4294967295.
        Container c("0", "1", k.upnp_class, "T", 4294967295u);
        EXPECT_EQ(write(c, k.filter), k.element) << k.upnp_class;
    }
}

// The id a&b becomes a&amp;b and then a&amp;amp;b, and the parent id and title go through the same
// two steps. The class x&y is copied as it stands, so whoever fills the record must supply a class
// that needs no escaping.
TEST_F(ContainerTest, ValuesAreEscapedButTheClassIsNot) {
    upnpav_filter_values neither = flags(false, false);
    Container c("p<1>", "a&b", "object.container.x&y", "Rock & Roll");
    EXPECT_EQ(write(c, &neither, false),  // the raw ampersand is the caller's
              "&lt;container id=&quot;a&amp;amp;b&quot; parentID=&quot;p&amp;lt;1&amp;gt;&quot; "
              "restricted=&quot;0&quot; &gt;&lt;dc:title&gt;Rock &amp;amp; Roll&lt;/dc:title&gt; "
              "&lt;upnp:class&gt;object.container.x&y&lt;/upnp:class&gt; &lt;/container&gt;");
}

TEST_F(ContainerTest, MissingTitleBecomesACopyOfTheIdInTheRecord) {
    upnpav_filter_values neither = flags(false, false);
    Container c("0", "a&b", "object.container", nullptr);
    std::string element = write(c, &neither);
    EXPECT_NE(element.find("&lt;dc:title&gt;a&amp;amp;b&lt;/dc:title&gt;"), std::string::npos) << element;
    // The record keeps the plain a&b; escaping is applied to the element's text and not to the
    // stored title.
    const char *title = c.rec->title;
    const char *id = c.rec->id;
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "a&b");
    EXPECT_NE(title, id);  // a copy, released with the record

    // An empty title counts as present: the element gets an empty dc:title and the id 7 is not
    // used in its place.
    Container empty("0", "7", "object.container", "");
    EXPECT_NE(write(empty, &neither).find("&lt;dc:title&gt;&lt;/dc:title&gt;"), std::string::npos);
    const char *still = empty.rec->title;
    EXPECT_STREQ(still, "");
}

// The element must fit 1023 characters; escaping counts.
TEST_F(ContainerTest, ElementOfMoreThan1023CharactersFails) {
    upnpav_filter_values neither = flags(false, false);
    // The title is empty and not null, because a null one would be replaced by the id and make
    // base one character too large.
    Container probe("0", "1", "object.container", "");
    const size_t base = write(probe, &neither).size();

    // The x's fill what is left after the frame and the 9 bytes of the escaped ampersand: base +
    // (1023 - base - 9) + 9 = 1023, the largest size accepted.
    std::string fits(1023 - base - 9, 'x');
    fits += "&";  // 9 bytes once escaped
    Container exact("0", "1", "object.container", fits.c_str());
    std::string element = write(exact, &neither);
    EXPECT_EQ(element.size(), 1023u);
    EXPECT_TRUE(log.lines().empty());

    // One more character makes 1024, so the call gives NULL instead of a cut element. The log
    // message quotes the title unescaped and is matched exactly as spelled.
    std::string over = fits + "y";
    Container big("0", "1", "object.container", over.c_str());
    EXPECT_EQ(write(big, &neither), "(null)");
    EXPECT_TRUE(log.has(std::string(kFunction) + " failed with: " + over + ", reason: buffer to small"));
}

TEST_F(ContainerTest, BadArgumentsAreLogged) {
    EXPECT_EQ(libupnpav_xml_create_container_tag(nullptr, nullptr, log.handle()), nullptr);
    EXPECT_TRUE(log.has(std::string(kFunction) + " failed, argument 'container' zero"));

    const struct {
        const char *parent_id, *id, *upnp_class, *field;
    } cases[] = {
        {"0", nullptr, "object.container", "id"},
        {nullptr, "1", "object.container", "parent_id"},
        {"0", "1", nullptr, "upnp_class"},
    };
    // The log is not cleared between cases; the field name in the message tells them apart. The
    // title is set throughout, so it can't be the reason for the NULL.
    for (const auto &k : cases) {
        Container c(k.parent_id, k.id, k.upnp_class, "T");
        EXPECT_EQ(write(c, nullptr), "(null)");
        EXPECT_TRUE(log.has(std::string(kFunction) + " failed, container->" + k.field + " is zero")) << k.field;
    }
}

TEST_F(ContainerTest, FailedAllocations) {
    const std::string want =
        "&lt;container id=&quot;9&quot; parentID=&quot;0&quot; restricted=&quot;0&quot; searchable=&quot;1&quot; "
        "&gt;&lt;dc:title&gt;9&lt;/dc:title&gt; &lt;upnp:class&gt;object.container&lt;/upnp:class&gt; "
        "&lt;/container&gt;";
    // Records made before the sweep, a fresh one for each run.
    std::vector<std::unique_ptr<Container>> records;
    // A title copied in one run stays in its record, and a second run on that record would skip
    // the allocation under test. Building the records here also keeps their own allocations out of
    // the sweep.
    for (int i = 0; i < 8; ++i) records.emplace_back(new Container("0", "9", "object.container", nullptr));
    size_t run = 0;
    int made = upnpav_test::sweep_allocation_failures([&] {
        ASSERT_LT(run, records.size());
        upnp_container *rec = records[run++]->rec;
        // Lines from an earlier failed run would break the check below that the log is empty.
        log.clear();
        char *out = libupnpav_xml_create_container_tag(rec, nullptr, log.handle());
        // The title shows which allocation failed: still null means the copy of the id, which is
        // logged; set, with no element returned, means the final copy of the result.
        const char *title = rec->title;
        if (out != nullptr) {
            EXPECT_EQ(out, want);
        } else if (title == nullptr) {
            EXPECT_TRUE(log.has(std::string(kFunction) + " failed, container->title is zero"));
        } else {
            EXPECT_TRUE(log.lines().empty());  // the final copy fails silently
        }
        slab_cbcontext_free(out, "test", __LINE__);
    });
    EXPECT_EQ(made, 2);  // the title copy and the result
}

}  // namespace
