// Decoder of the one level of XML escaping that a SOAP argument value carries.
#include "libupnpav_util/upnpav_common.h"

#include <cstring>

namespace {

struct Entity {
    const char *ref;
    size_t len;
    char ch;
};

// Tried in this order at every position; exact and case-sensitive.
constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''},
};

}  // namespace

extern "C" int libupnpav_xml_decode_entity_references(char *text) {
    if (text == nullptr) return -1;
    size_t len = std::strlen(text);
    // A scratch area keeps the caller's text intact when memory runs out.
    auto *out = static_cast<char *>(UPNPAV_CALLOC(UPNPAV_MOD_XML, 1, len + 1));
    if (out == nullptr) return -1;
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        bool matched = false;
        if (text[i] == '&') {
            for (const Entity &e : kEntities) {
                if (std::strncmp(text + i, e.ref, e.len) == 0) {
                    out[o++] = e.ch;
                    i += e.len;
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out[o++] = text[i++];
    }
    // All len + 1 bytes: the tail past the new terminator is zeroed too.
    std::memcpy(text, out, len + 1);
    UPNPAV_FREE(UPNPAV_MOD_XML, out);
    return 0;
}
