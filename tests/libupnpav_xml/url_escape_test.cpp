/*
 * Pins down which bytes escape_urlpath turns into lowercase %xx and how long the buffer behind its
 * result lives. The returned text belongs to the escaper: the tests do not free it, and a later
 * call overwrites it in place or replaces it. The capacity checks rely on starting with no buffer,
 * and the slab counters show when one is allocated or released.
 */
#include "support/test_support.h"

#include "libupnpav_xml/url_escape.h"

#include <string>

using upnpav_test::UpnpavTest;

namespace {

using UrlEscapeTest = UpnpavTest;

TEST_F(UrlEscapeTest, EscapesExactlyTheSetControlsHighBytesAndAmpersand) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a b&c", "a%20b%26c"},
        {"\xC3\xA9", "%c3%a9"},
        {";", "%3b"},
        {"~", "%7e"},
        {"'", "%27"},
        {std::string("\x01\x1f\x7f\x80\xff", 5), "%01%1f%7f%80%ff"},
        {"=@?<>\"#%{}|\\^[]`", "%3d%40%3f%3c%3e%22%23%25%7b%7d%7c%5c%5e%5b%5d%60"},
        {"!$()*+,-./:_", "!$()*+,-./:_"},
        {"/Music/AZaz09.mp3", "/Music/AZaz09.mp3"},
        {"", ""},
    };
    for (const Case &c : cases) {
        const char *got = escape_urlpath(c.in.c_str());
        ASSERT_NE(got, nullptr) << c.in;
        EXPECT_EQ(got, c.out) << c.in;
    }
    // Every other printable ASCII byte passes.
    std::string plain;
    for (int ch = 0x20; ch < 0x7F; ++ch) {
        if (std::string(";=@?<>\"#%{}|\\^~[]`' &").find(static_cast<char>(ch)) == std::string::npos)
            plain += static_cast<char>(ch);
    }
    EXPECT_EQ(escape_urlpath(plain.c_str()), plain);
}

TEST_F(UrlEscapeTest, NullTextGivesNullAndNoBuffer) {
    EXPECT_EQ(escape_urlpath(nullptr), nullptr);
    EXPECT_EQ(escape_urlpath_capacity(), 0u);
}

TEST_F(UrlEscapeTest, BufferIsReusedForShorterTextsAndGrowsForLongerOnes) {
    const char *first = escape_urlpath("");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(escape_urlpath_capacity(), 1u);  // one byte on first use

    const char *grown = escape_urlpath("abcd");
    // Room is made for three output bytes per input byte plus the terminator, 4 * 3 + 1 = 13, so
    // four tildes fit below without growing.
    EXPECT_EQ(escape_urlpath_capacity(), 13u);
    size_t live = slab_live_blocks("libupnpav_xml");
    // No longer than before: same buffer, nothing allocated.
    unsigned long calls = slab_alloc_calls();
    // Both sides are pointers, so this compares addresses; the next line then reads the new text
    // through the older pointer.
    EXPECT_EQ(escape_urlpath("~~~~"), grown);
    EXPECT_STREQ(grown, "%7e%7e%7e%7e");
    EXPECT_EQ(escape_urlpath("x"), grown);
    EXPECT_EQ(slab_alloc_calls(), calls);
    EXPECT_EQ(escape_urlpath_capacity(), 13u);

    // Longer: replaced, the old one released.
    ASSERT_NE(escape_urlpath("abcde"), nullptr);
    EXPECT_EQ(escape_urlpath_capacity(), 16u);
    EXPECT_EQ(slab_live_blocks("libupnpav_xml"), live);
}

TEST_F(UrlEscapeTest, FailedGrowthLeavesNoBufferUntilALaterCall) {
    ASSERT_NE(escape_urlpath("ab"), nullptr);
    size_t live = slab_live_blocks(nullptr);
    slab_fail_after(0);
    EXPECT_EQ(escape_urlpath("abcdef"), nullptr);
    slab_fail_after(-1);
    EXPECT_EQ(escape_urlpath_capacity(), 0u);
    // The old buffer is gone although its replacement failed, so a pointer from the earlier call
    // must not be used afterwards.
    EXPECT_EQ(slab_live_blocks(nullptr), live - 1);
    EXPECT_STREQ(escape_urlpath("a b"), "a%20b");
}

}  // namespace
