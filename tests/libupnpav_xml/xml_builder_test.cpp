/*
 * Exercises ElementBuilder, which joins plain, escaped, formatted and numeric pieces and hands the
 * result over as one block that the caller must free. A piece that would pass the length limit, or
 * an allocation that fails, spoils the whole element, and take() then returns NULL instead of a
 * shortened text. After a successful take() the builder is empty and can be used for the next
 * element.
 */
#include "support/test_support.h"

#include <climits>
#include <cstring>
#include <string>

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_xml/xml_builder.h"

using upnpav::ElementBuilder;
using upnpav_test::UpnpavTest;

namespace {

class BuilderTest : public UpnpavTest {
protected:
    // take() as a string; checks the result is one block of the exact size.
    static std::string take(ElementBuilder &b) {
        // The length has to be read first because take() empties the builder; the block must then
        // measure exactly this plus one byte for the terminator.
        size_t len = b.size();
        char *out = b.take();
        EXPECT_NE(out, nullptr);
        if (out == nullptr) return "(null)";
        std::string s = out;
        size_t bytes = slab_live_bytes(UPNPAV_MOD_XML);
        slab_cbcontext_free(out, "test", __LINE__);
        EXPECT_EQ(bytes - slab_live_bytes(UPNPAV_MOD_XML), len + 1);
        EXPECT_EQ(s.size(), len);
        return s;
    }
};

TEST_F(BuilderTest, JoinsPiecesOfEveryKind) {
    ElementBuilder b;
    EXPECT_TRUE(b.add_text("&lt;item id=&quot;"));
    EXPECT_TRUE(b.add_escaped("a&b"));
    EXPECT_TRUE(b.add("&quot; restricted=&quot;%d&quot; %s", 0, "x"));
    EXPECT_TRUE(b.add_text(nullptr));
    EXPECT_TRUE(b.add_escaped(nullptr));
    // The second argument limits the length: only "|a" of the four characters is added.
    EXPECT_TRUE(b.add_text("|abc", 2));
    EXPECT_TRUE(b.add_uint(18446744073709551615ull));
    // The magnitude of LLONG_MIN does not fit in a long long, so it cannot simply be negated and
    // printed. The 0 added next is the last digit of the expected text.
    EXPECT_TRUE(b.add_int(LLONG_MIN));
    EXPECT_TRUE(b.add_int(0));
    EXPECT_EQ(take(b), "&lt;item id=&quot;a&amp;amp;b&quot; restricted=&quot;0&quot; x|a"
                       "18446744073709551615-92233720368547758080");
    // Empty and usable again after take().
    EXPECT_EQ(b.size(), 0u);
    EXPECT_STREQ(b.c_str(), "");
    b.add_text("again");
    EXPECT_EQ(take(b), "again");
}

// Pieces of every size, across the end of the inline storage and through
// several doublings of the spill block: nothing is ever cut.
TEST_F(BuilderTest, LongPiecesAreWrittenWhole) {
    ElementBuilder b;
    std::string want(4090, '-');
    b.add("%s", want.c_str());
    // 4090 dashes and these 24 characters make 4114, so the piece begins in the inline storage and
    // ends in the spill block.
    b.add("%s|%d", "across the inline end", 42);  // formatted partly inline first
    want += "across the inline end|42";
    for (size_t len : {4090u, 3u, 20u, 5000u, 70000u, 1u}) {
        std::string piece(len, static_cast<char>('a' + len % 26));
        b.add("%s", piece.c_str());
        want += piece;
        std::string raw(len, '&');
        b.add_escaped(raw.c_str());
        for (size_t i = 0; i < len; ++i) want += "&amp;amp;";
        ASSERT_TRUE(b.ok());
        ASSERT_EQ(b.size(), want.size());
        ASSERT_TRUE(b.c_str() == want);
    }
    EXPECT_TRUE(take(b) == want);
}

TEST_F(BuilderTest, LengthLimitFailsTheElement) {
    // The limit counts characters without the terminator, so 5 + 5 = 10 still fits.
    ElementBuilder exact(10);
    exact.add_text("12345");
    exact.add("%d", 12345);
    EXPECT_TRUE(exact.ok());
    EXPECT_EQ(take(exact), "1234512345");

    // Text, format and number reach 5 + 6 = 11. The single ampersand counts as the nine characters
    // of its escaped form, 5 + 9 = 14.
    const struct {
        const char *name;
        bool (*add)(ElementBuilder &);
    } over[] = {
        {"text", [](ElementBuilder &b) { return b.add_text("123456"); }},
        {"format", [](ElementBuilder &b) { return b.add("%d", 123456); }},
        {"escaped", [](ElementBuilder &b) { return b.add_escaped("&"); }},
        {"number", [](ElementBuilder &b) { return b.add_uint(123456); }},
    };
    for (const auto &c : over) {
        ElementBuilder b(10);
        b.add_text("abcde");
        EXPECT_FALSE(c.add(b)) << c.name;
        EXPECT_TRUE(b.too_long()) << c.name;
        EXPECT_STREQ(b.c_str(), "abcde") << c.name;  // nothing of the failed piece
        EXPECT_FALSE(b.add_text("x")) << c.name;     // the failure sticks
        EXPECT_EQ(b.take(), nullptr) << c.name;
    }
}

TEST_F(BuilderTest, FailedAllocationMakesTakeReturnNull) {
    std::string big(10000, 'x');
    std::string want = "<" + big + big + big + ">";
    int made = upnpav_test::sweep_allocation_failures([&] {
        ElementBuilder b;
        b.add_text("<");
        b.add("%s", big.c_str());
        b.add_escaped(big.c_str());
        b.add_text(big.c_str());
        b.add_text(">");
        // Read before take(), which allocates the result itself and can therefore return NULL even
        // when ok() was true; the second check allows for that.
        bool ok = b.ok();
        char *out = b.take();
        if (!ok) {
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_TRUE(out == nullptr || out == want);
        slab_cbcontext_free(out, "test", __LINE__);
    });
    EXPECT_GE(made, 2);  // at least one spill and the result
}

}  // namespace
