/*
 * Escapes plain text for XML, and rewrites text already escaped for readers that accept less.
 * xml_escape looks at single bytes and copies those beyond ASCII unchanged. restrict_escaped
 * expects escaped input and escapes nothing itself; it takes ASCII bytes one by one and asks
 * utf8_at how many bytes each other character spans.
 */
#include "net/xml_escape.h"

#include <cstdint>

namespace server {

std::string xml_escape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// The code point of the UTF-8 sequence at text[at] and its length, or 0 for
// bytes that are no sequence XML allows (overlong, surrogates, beyond
// U+10FFFF, U+FFFE and U+FFFF, cut short).
size_t utf8_at(const std::string &text, size_t at, uint32_t *code) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    // Continuation bytes, 0xC0 and 0xC1 get length 0. Leads above 0xF4 fall into the three-byte
    // case and are turned away by the next line.
    size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (n == 0 || lead > 0xF4 || at + n > text.size()) return 0;
    // Keeps the lead's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9,
    // 233.
    uint32_t c = lead & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return 0;
    *code = c;
    return n;
}

}  // namespace

std::string restrict_escaped(const std::string &escaped, bool ascii, bool strict) {
    if (!ascii && !strict) return escaped;
    std::string out;
    out.reserve(escaped.size() + escaped.size() / 8);
    for (size_t i = 0; i < escaped.size();) {
        unsigned char c = static_cast<unsigned char>(escaped[i]);
        if (c < 0x80) {
            ++i;
            if (strict && ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)) continue;
            out += static_cast<char>(c);
            continue;
        }
        // A byte that starts no character is U+FFFD for either client.
        uint32_t code = 0xFFFD;
        size_t n = utf8_at(escaped, i, &code);
        if (strict && n != 0 && code >= 0x80 && code <= 0x9F) {
            i += n;
            continue;
        }
        if (ascii) {
            out += "&amp;#" + std::to_string(code) + ";";
        } else if (n == 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(escaped, i, n);
        }
        // A bad byte advances by one only, so a good character right behind it is still read.
        i += n == 0 ? 1 : n;
    }
    return out;
}

}  // namespace server
