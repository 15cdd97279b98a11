#include "xml_unescape.h"

#include <cstring>

namespace media {

namespace {

// The length of the entity at `p` (which holds '&') and the character it
// stands for; 0 when none starts there.  The second character tells which
// one it can be, so each '&' costs one comparison (two for &amp; and &apos;).
size_t entity_at(const char *p, size_t left, char *ch) {
    auto is = [&](const char *ref, size_t len, char c) {
        if (left < len || std::memcmp(p, ref, len) != 0) return false;
        *ch = c;
        return true;
    };
    switch (left > 1 ? p[1] : '\0') {
    case 'l': return is("&lt;", 4, '<') ? 4 : 0;
    case 'g': return is("&gt;", 4, '>') ? 4 : 0;
    case 'q': return is("&quot;", 6, '"') ? 6 : 0;
    case 'a': return is("&amp;", 5, '&') ? 5 : is("&apos;", 6, '\'') ? 6 : 0;
    default: return 0;
    }
}

}  // namespace

void xml_unescape_in_place(std::string *text) {
    // A plain byte loop: in a DIDL-Lite text an entity comes every 16 bytes
    // or so, too often for memchr and memmove calls to pay.
    char *begin = &(*text)[0];
    const char *in = begin, *end = begin + text->size();
    char *out = begin;
    while (in < end) {
        char ch;
        size_t len = *in == '&' ? entity_at(in, static_cast<size_t>(end - in), &ch) : 0;
        if (len == 0) {
            *out++ = *in++;
        } else {
            *out++ = ch;
            in += len;
        }
    }
    text->resize(static_cast<size_t>(out - begin));
}

}  // namespace media
