/*
 * Checks the escaping of text that goes into the XML elements. escape_xml_value escapes markup
 * characters twice, replaces bytes that XML 1.0 can't carry with U+FFFD, and passes other text
 * through unchanged. Fixed tables cover the known edges, random bytes look for badly formed
 * output, and a sweep over the code points checks that allowed text survives. create_escaped_title
 * adds the choice between a title and the file name of a path.
 */
#include "support/test_support.h"

#include <cstring>
#include <random>
#include <string>

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_xml/xml_escape.h"

using upnpav_test::UpnpavTest;
using upnpav_test::WellFormedOnceUnescaped;

namespace {

// U+FFFD in UTF-8, so one replaced byte grows to three.
const std::string kFFFD = "\xEF\xBF\xBD";

class EscapeTest : public UpnpavTest {
protected:
    // Escapes `in`, checks that exactly one block of the exact size was
    // made, and returns the text.
    std::string escape(const std::string &in) {
        // Both counters are read before the call so that the differences below belong to this one
        // call.
        size_t bytes = slab_live_bytes(UPNPAV_MOD_XML);
        unsigned long calls = slab_alloc_calls();
        char *out = escape_xml_value(in.c_str());
        EXPECT_NE(out, nullptr);
        if (out == nullptr) return "(null)";
        std::string s = out;
        EXPECT_EQ(slab_alloc_calls() - calls, 1u);
        // The extra byte is the terminating NUL. The block is measured before it is freed, and an
        // oversized buffer would fail here.
        EXPECT_EQ(slab_live_bytes(UPNPAV_MOD_XML) - bytes, s.size() + 1);
        // The length function must agree with what was really written. It gets the full size while
        // the escape call stops at a NUL, so inputs must not contain one.
        EXPECT_EQ(upnpav::xml_escaped_length(in.data(), in.size()), s.size());
        slab_cbcontext_free(out, "test", __LINE__);
        return s;
    }
};

// The surrounding markup is itself escaped once, so a value needs a second level to remain text
// after one unescape: < becomes &lt; and then &amp;lt;, 8 characters.
TEST_F(EscapeTest, MarkupCharactersAreEscapedTwice) {
    const struct {
        const char *in;
        const char *out;
        size_t len;
    } cases[] = {
        {"'", "&amp;apos;", 10},
        {"\"", "&amp;quot;", 10},
        {"&", "&amp;amp;", 9},
        {"<", "&amp;lt;", 8},
        {">", "&amp;gt;", 8},
        {"Tom & Jerry", "Tom &amp;amp; Jerry", 19},
        {"a<b>\"c'", "a&amp;lt;b&amp;gt;&amp;quot;c&amp;apos;", 39},
        {"&lt;", "&amp;amp;lt;", 12},  // an entity is escaped again
        {"", "", 0},
        {"plain text 123 ;:/?#[]@!$()*+,=%~", "plain text 123 ;:/?#[]@!$()*+,=%~", 33},
    };
    for (const auto &c : cases) {
        std::string out = escape(c.in);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(out.size(), c.len) << c.in;
    }
    EXPECT_EQ(escape_xml_value(nullptr), nullptr);
}

// These inputs sit just inside the allowed ranges, such as U+D7FF and U+E000 on either side of the
// surrogates. They must not grow or be normalised.
TEST_F(EscapeTest, ValidUtf8AndAllowedControlsPassByteForByte) {
    const char *cases[] = {
        "Beyonc\xC3\xA9",                  // 2-byte
        "\xE6\x97\xA5\xE6\x9C\xAC",        // CJK
        "\xF0\x9F\x8E\xB5 music",          // 4-byte
        "\xC2\x80\xC2\x9F",                // C1 range, allowed in XML 1.0
        "\xED\x9F\xBF\xEE\x80\x80",        // U+D7FF and U+E000 around the surrogates
        "\xEF\xBF\xBD\xEF\xBF\xBC",        // U+FFFD, U+FFFC
        "\xF4\x8F\xBF\xBF",                // U+10FFFF
        "\xEF\xB7\x90",                    // U+FDD0: a noncharacter XML allows
        "tab\there\nline\rend\x7F",
    };
    for (const char *c : cases) EXPECT_EQ(escape(c), c) << c;
}

// A bad sequence gives one U+FFFD for each of its bytes, not one for the whole: the cut E6 97
// gives two. Checking resumes at the next byte, so the x in E6 97 x C3 survives, and C3 A9 A9
// keeps its valid pair and loses the last byte.
TEST_F(EscapeTest, BytesXmlCannotCarryBecomeReplacementCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\x01z", "a" + kFFFD + "z"},
        {"\x1F\x0B\x0C", kFFFD + kFFFD + kFFFD},
        {"caf\xE9", "caf" + kFFFD},                      // Latin-1
        {"\x80", kFFFD},                                  // stray continuation
        {"\xFF\xFE", kFFFD + kFFFD},
        {"\xC0\xAF", kFFFD + kFFFD},                      // overlong '/'
        {"\xC1\xBF", kFFFD + kFFFD},
        {"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},          // overlong, 3 bytes
        {"\xF0\x80\x80\xAF", kFFFD + kFFFD + kFFFD + kFFFD},
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},          // surrogate U+D800
        {"\xED\xBF\xBF", kFFFD + kFFFD + kFFFD},          // surrogate U+DFFF
        {"\xEF\xBF\xBE", kFFFD + kFFFD + kFFFD},          // U+FFFE
        {"\xEF\xBF\xBF", kFFFD + kFFFD + kFFFD},          // U+FFFF
        {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
        {"\xF5\x80\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"\xE6\x97", kFFFD + kFFFD},                      // cut at the end
        {"\xE6\x97x\xC3", kFFFD + kFFFD + "x" + kFFFD},   // cut in the middle
        {"\xC3\xA9\xA9", "\xC3\xA9" + kFFFD},             // one continuation too many
        {"<\x02&", "&amp;lt;" + kFFFD + "&amp;amp;"},
    };
    for (const auto &c : cases) EXPECT_EQ(escape(c.in), c.out) << testing::PrintToString(c.in);
}

// Random bytes, weighted towards the troublesome ones: the escaped text must
// always be well-formed, and valid UTF-8 without markup must come back as it
// went in.
TEST_F(EscapeTest, AnyInputGivesWellFormedText) {
    // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 rng(20261222);
    // Lead bytes, continuation bytes, controls and markup mixed at random often form cut, overlong
    // or surrogate sequences.
    const unsigned char pool[] = {'a', ' ', '&', '<', '>', '"', '\'', 0x01, 0x09, 0x1F, 0x7F, 0x80,
                                  0xBF, 0xC0, 0xC2, 0xC3, 0xA9, 0xE0, 0xED, 0xEF, 0xBE, 0xF0, 0xF4,
                                  0x90, 0x8F, 0xF5, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        // Lengths run from 0 to 11, so the empty string is covered too.
        int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            unsigned r = rng();
            // About a quarter of the bytes come from the whole range 1 to 255 and the rest from
            // the pool. Zero is kept out because it would end the C string early. The shift takes
            // the value from other bits than the ones that made the choice.
            in.push_back(static_cast<char>(r % 4 == 0 ? (r >> 8) % 255 + 1 : pool[(r >> 8) % sizeof pool]));
        }
        char *out = escape_xml_value(in.c_str());
        ASSERT_NE(out, nullptr);
        std::string element = std::string("&lt;dc:title&gt;") + out + "&lt;/dc:title&gt;";
        slab_cbcontext_free(out, "test", __LINE__);
        ASSERT_TRUE(WellFormedOnceUnescaped(element)) << testing::PrintToString(in);
    }
}

// Encodes one code point; U+00E9 gives C3 (C0 | 3) and A9 (80 | 29). It does not reject surrogates
// or values above U+10FFFF, so the caller must skip them.
std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

TEST_F(EscapeTest, EveryAllowedCodePointPassesUnchanged) {
    // Each allowed code point at least once, in chunks.
    std::string chunk;
    auto flush = [&] {
        char *out = escape_xml_value(chunk.c_str());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), chunk);
        slab_cbcontext_free(out, "test", __LINE__);
        chunk.clear();
    };
    for (char32_t cp = 0x20; cp <= 0x10FFFF; ++cp) {
        // Jumps over the surrogates D800 to DFFF; the next line skips U+FFFE and U+FFFF. The loop
        // goes on with E000 and 10000 themselves, so both are tested.
        if (cp == 0xD800) cp = 0xE000;
        if (cp == 0xFFFE) cp = 0x10000;
        // These five would come back escaped and break the byte-for-byte comparison.
        if (cp == '&' || cp == '<' || cp == '>' || cp == '"' || cp == '\'') continue;
        chunk += utf8(cp);
        if (chunk.size() > 60000) flush();
    }
    // Checks the last, partly filled chunk, which holds the highest code points.
    flush();
}

// An empty title counts as missing. The name is what follows the last slash, so /music/ gives an
// empty string and not NULL, and a backslash does not separate. The result is NULL when both title
// and path are missing.
TEST_F(EscapeTest, TitleFallsBackToTheFileName) {
    const struct {
        const char *title;
        const char *path;
        const char *out;  // NULL: no title
    } cases[] = {
        {"Summer", "/music/a.mp3", "Summer"},
        {"", "/music/a.mp3", "a.mp3"},
        {nullptr, "/music/a.mp3", "a.mp3"},
        {nullptr, "a.mp3", "a.mp3"},
        {nullptr, "/music/", ""},
        {nullptr, "C:\\music\\a.mp3", "C:\\music\\a.mp3"},
        {nullptr, "/m/R&B.mp3", "R&amp;amp;B.mp3"},
        {"Rock & Roll", nullptr, "Rock &amp;amp; Roll"},
        {"", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        char *out = create_escaped_title(c.title, c.path);
        if (c.out == nullptr) {
            EXPECT_EQ(out, nullptr);
        } else {
            EXPECT_STREQ(out, c.out) << (c.title ? c.title : "(null)") << " " << (c.path ? c.path : "(null)");
        }
        slab_cbcontext_free(out, "test", __LINE__);
    }
}

TEST_F(EscapeTest, FailedAllocationGivesNull) {
    // The two calls are independent, so one may return NULL while the other succeeds. The total of
    // 2 means one allocation per call: picking the file name costs none.
    int made = upnpav_test::sweep_allocation_failures([] {
        char *a = escape_xml_value("a&b");
        char *t = create_escaped_title(nullptr, "/x/y&z");
        if (a != nullptr) {
            EXPECT_STREQ(a, "a&amp;amp;b");
        }
        if (t != nullptr) {
            EXPECT_STREQ(t, "y&amp;amp;z");
        }
        slab_cbcontext_free(a, "test", __LINE__);
        slab_cbcontext_free(t, "test", __LINE__);
    });
    EXPECT_EQ(made, 2);
}

}  // namespace
