#include "xml_unescape.h"

#include <cstring>

namespace media {

namespace {

// The character an entity at `p` (which holds '&') stands for, and its length.
size_t entity_at(const char *p, const char *end, char *ch) {
    size_t left = static_cast<size_t>(end - p);
    struct Entity {
        const char *ref;
        size_t len;
        char ch;
    };
    static const Entity kEntities[] = {
        {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''},
    };
    for (const Entity &e : kEntities) {
        if (left >= e.len && std::memcmp(p, e.ref, e.len) == 0) {
            *ch = e.ch;
            return e.len;
        }
    }
    return 0;
}

}  // namespace

void xml_unescape_in_place(std::string *text) {
    // Runs between '&' are moved with memchr and memmove: a Result of 1,000
    // tracks is over a megabyte and most of it needs no decoding.
    char *begin = &(*text)[0];
    const char *in = begin, *end = begin + text->size();
    char *out = begin;
    while (in < end) {
        const char *amp = static_cast<const char *>(std::memchr(in, '&', static_cast<size_t>(end - in)));
        const char *stop = amp != nullptr ? amp : end;
        size_t run = static_cast<size_t>(stop - in);
        if (out != in) std::memmove(out, in, run);
        out += run;
        in = stop;
        if (amp == nullptr) break;
        char ch;
        size_t len = entity_at(in, end, &ch);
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
