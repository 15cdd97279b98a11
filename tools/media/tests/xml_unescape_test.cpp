#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <libupnpav.h>

#include "xml_unescape.h"

namespace {

// The library's own decoder, which the server used before: the fast one
// must give the very same bytes.
std::string library_decoded(const std::string &text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    EXPECT_EQ(libupnpav_xml_decode_entity_references(copy.data()), 0);
    return copy.data();
}

std::string decoded(std::string text) {
    media::xml_unescape_in_place(&text);
    return text;
}

TEST(XmlUnescape, DecodesTheFiveEntitiesOnceAndLeavesTheRest) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"&lt;item id=&quot;0/a&quot;&gt;", "<item id=\"0/a\">"},
        {"&apos;&amp;", "'&"},
        {"&amp;amp;", "&amp;"},          // one level only
        {"&amp;lt;&amp;quot;", "&lt;&quot;"},
        {"&#65;&#x42;", "&#65;&#x42;"},  // no numeric references
        {"&", "&"}, {"&&lt;", "&<"}, {"a&l", "a&l"}, {"&lt", "&lt"}, {"&apos", "&apos"},
        {"&AMP;&Lt;", "&AMP;&Lt;"},      // case counts
        {"&nbsp;x&;", "&nbsp;x&;"},
        {"Caf\xc3\xa9 Cr\xc3\xa8me &amp; Br\xc3\xbbl\xc3\xa9" "e", "Caf\xc3\xa9 Cr\xc3\xa8me & Br\xc3\xbbl\xc3\xa9" "e"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decoded(c.in), c.out) << c.in;
        EXPECT_EQ(decoded(c.in), library_decoded(c.in)) << c.in;
    }
}

TEST(XmlUnescape, AgreesWithTheLibrarysDecoderOnEveryMixOfEntityPieces) {
    // Texts made of the pieces entities are made of, where a decoder that
    // is off by one or decodes twice would differ.
    const std::vector<std::string> pieces = {"&", ";", "l", "t", "g", "amp", "quot", "apos", "&lt;", "&amp;",
                                             "&quot;", "&apos;", "&gt;", "x", "#", "\xc3\xa9"};
    std::mt19937 random(16);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        size_t length = random() % 12;
        for (size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        ASSERT_EQ(decoded(text), library_decoded(text)) << text;
    }
}

}  // namespace
