// Escaping for both levels of the Result text, with repair of every byte
// that XML 1.0 cannot carry: one control character or stray Latin-1 byte in
// a tag would otherwise make a client reject the whole answer.
#include "libupnpav_xml/xml_escape.h"

#include <cstdint>
#include <cstring>

#include "libupnpav_util/upnpav_common.h"

namespace {

// What a byte starts.  The first five are the markup characters, in the
// order of kEntities.
enum Class : uint8_t {
    kApos,
    kQuot,
    kAmp,
    kLt,
    kGt,
    kPlain,   // copied as it is
    kBad,     // replaced: C0 control, stray continuation, C0/C1/F5..FF lead
    kLead2,   // C2..DF
    kLeadE0,  // second byte A0..BF (no overlong forms)
    kLead3,   // E1..EC, EE
    kLeadED,  // second byte 80..9F (no surrogates)
    kLeadEF,  // like kLead3, but EF BF BE and EF BF BF are U+FFFE/U+FFFF
    kLeadF0,  // second byte 90..BF (no overlong forms)
    kLead4,   // F1..F3
    kLeadF4,  // second byte 80..8F (nothing above U+10FFFF)
};

struct Entity {
    const char *text;
    size_t len;
};

constexpr Entity kEntities[] = {
    {"&amp;apos;", 10}, {"&amp;quot;", 10}, {"&amp;amp;", 9}, {"&amp;lt;", 8}, {"&amp;gt;", 8},
};

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kReplacementLen = 3;

struct ClassTable {
    uint8_t of[256];
    constexpr ClassTable() : of() {
        for (int b = 0; b < 256; ++b) {
            uint8_t c = kPlain;
            if (b < 0x20)
                c = (b == '\t' || b == '\n' || b == '\r') ? kPlain : kBad;
            else if (b == '\'')
                c = kApos;
            else if (b == '"')
                c = kQuot;
            else if (b == '&')
                c = kAmp;
            else if (b == '<')
                c = kLt;
            else if (b == '>')
                c = kGt;
            else if (b < 0x80)
                c = kPlain;
            else if (b < 0xC2)
                c = kBad;
            else if (b < 0xE0)
                c = kLead2;
            else if (b == 0xE0)
                c = kLeadE0;
            else if (b == 0xED)
                c = kLeadED;
            else if (b == 0xEF)
                c = kLeadEF;
            else if (b < 0xF0)
                c = kLead3;
            else if (b == 0xF0)
                c = kLeadF0;
            else if (b < 0xF4)
                c = kLead4;
            else if (b == 0xF4)
                c = kLeadF4;
            else
                c = kBad;
            of[b] = c;
        }
    }
};
constexpr ClassTable kClass;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid, XML-allowed sequence that starts at p with a lead byte
// of class c, or 0 when there is none.
size_t sequence_length(const unsigned char *p, size_t left, uint8_t c) {
    unsigned char lo = 0x80, hi = 0xBF;
    size_t len = 3;
    switch (c) {
        case kLead2: len = 2; break;
        case kLeadE0: lo = 0xA0; break;
        case kLeadED: hi = 0x9F; break;
        case kLeadF0: lo = 0x90; len = 4; break;
        case kLead4: len = 4; break;
        case kLeadF4: hi = 0x8F; len = 4; break;
        default: break;  // kLead3, kLeadEF
    }
    if (left < len || p[1] < lo || p[1] > hi) return 0;
    for (size_t k = 2; k < len; ++k) {
        if (!is_continuation(p[k])) return 0;
    }
    if (c == kLeadEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;
    return len;
}

// One walk over the text; with kWrite it writes to out, else it only counts.
template <bool kWrite>
size_t escape_pass(const unsigned char *s, size_t n, char *out) {
    size_t total = 0;
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && kClass.of[s[run]] == kPlain) ++run;
        if (run > i) {
            if (kWrite) std::memcpy(out + total, s + i, run - i);
            total += run - i;
            i = run;
            if (i == n) break;
        }
        uint8_t c = kClass.of[s[i]];
        const char *piece;
        size_t len;
        if (c < kPlain) {
            piece = kEntities[c].text;
            len = kEntities[c].len;
            i += 1;
        } else if (c != kBad && (len = sequence_length(s + i, n - i, c)) != 0) {
            piece = reinterpret_cast<const char *>(s + i);
            i += len;
        } else {
            piece = kReplacement;
            len = kReplacementLen;
            i += 1;
        }
        if (kWrite) std::memcpy(out + total, piece, len);
        total += len;
    }
    return total;
}

}  // namespace

namespace upnpav {

size_t xml_escaped_length(const char *text, size_t len) {
    if (len > (SIZE_MAX - 1) / kMaxEscapeGrowth) return SIZE_MAX;
    return escape_pass<false>(reinterpret_cast<const unsigned char *>(text), len, nullptr);
}

char *xml_escape_into(char *out, const char *text, size_t len) {
    return out + escape_pass<true>(reinterpret_cast<const unsigned char *>(text), len, out);
}

}  // namespace upnpav

char *escape_xml_value(const char *text) {
    if (text == nullptr) return nullptr;
    size_t len = std::strlen(text);
    size_t size = upnpav::xml_escaped_length(text, len);
    if (size == SIZE_MAX) return nullptr;
    auto *out = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_XML, size + 1));
    if (out == nullptr) return nullptr;
    *upnpav::xml_escape_into(out, text, len) = '\0';
    return out;
}

char *create_escaped_title(const char *title, const char *path) {
    if (!upnpav::is_empty(title)) return escape_xml_value(title);
    if (path == nullptr) return nullptr;
    return escape_xml_value(libupnpav_get_file_name_from_path(path));
}
