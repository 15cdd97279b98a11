/*
 * Turns paths below the media folder into object ids and back, and supplies the labels and name
 * order that go with them. A path is escaped byte by byte or character by character; when the
 * result is too long, a hash of the raw path takes its place, which cannot be turned back.
 * Decoding ends by encoding its result again and comparing, so the two directions must change
 * together.
 */
#include "object_id.h"

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <set>

namespace media {

uint64_t text_hash(const std::string &text) {
    uint64_t h = 1469598103934665603ull;
    // Bytes are taken unsigned: a signed char would be sign-extended and give names beyond ASCII
    // another hash.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

namespace {

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is no encoding of ours
}

// The length of the UTF-8 sequence at s[i] of a character XML can carry, or
// 0 when the byte must be encoded.
size_t carried_sequence(const std::string &s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F || c == '%') return 0;
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    // C0, C1 and F5 upwards begin no valid sequence, so they fall through to 0 and are escaped.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        cp = cp << 6 | (t & 0x3F);
    }
    // A longer spelling than needed is refused: E0 80 80 decodes to 0, below 0x800, so its bytes
    // are escaped.
    bool shortest = (n == 2 && cp >= 0x80) || (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000);
    bool xml = (cp < 0xD800 || cp > 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
    return shortest && xml ? n : 0;
}

std::string encoded(const std::string &rel) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(rel.size() + 8);
    for (size_t i = 0; i < rel.size();) {
        size_t n = i == 0 && rel[0] == '~' ? 0 : carried_sequence(rel, i);
        if (n == 0) {
            unsigned char c = static_cast<unsigned char>(rel[i++]);
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out.append(rel, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace

std::string object_id_for(const std::string &rel) {
    if (rel.empty()) return "0";
    std::string id = "0/" + encoded(rel);
    // The limit counts the "0/" and the escapes: 198 plain bytes still fit, 199 become a hash.
    if (id.size() <= kMaxPathId) return id;
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(text_hash(rel)));
    return std::string("0/~") + hash;
}

bool is_hashed_id(const std::string &id) { return id.compare(0, 3, "0/~") == 0; }

bool path_for_object_id(const std::string &id, std::string *rel) {
    if (id == "0") {
        rel->clear();
        return true;
    }
    if (id.size() < 3 || id.compare(0, 2, "0/") != 0 || is_hashed_id(id)) return false;
    std::string out;
    for (size_t i = 2; i < id.size(); ++i) {
        if (id[i] != '%') {
            out += id[i];
            continue;
        }
        // Both digits must lie inside the id; a bad first digit makes the second -1 too, so one
        // test covers both.
        int hi = i + 2 < id.size() ? hex(id[i + 1]) : -1, lo = hi >= 0 ? hex(id[i + 2]) : -1;
        if (lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    // Only the one spelling object_id_for writes names the path.
    if (object_id_for(out) != id) return false;
    *rel = std::move(out);
    return true;
}

std::vector<std::string> storage_labels(const std::vector<std::string> &folders) {
    std::vector<std::string> labels;
    std::set<std::string> taken;
    for (const std::string &folder : folders) {
        std::string path = folder;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        size_t slash = path.find_last_of('/');
        std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        // "/" keeps its slash above and leaves an empty base here, as does an empty folder text.
        if (base.empty()) base = "root";
        std::string label = base;
        // Tries suffixes until one is free: /a/Music and /b/Music give "Music" and "Music~2", and
        // a later folder really named "Music~2" gets "Music~2~2".
        for (unsigned n = 2; !taken.insert(label).second; ++n) label = base + "~" + std::to_string(n);
        labels.push_back(label);
    }
    return labels;
}

bool name_before(const std::string &a, const std::string &b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = lower(static_cast<unsigned char>(a[i]));
        int y = lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Reached only when the names differ in case at most; the raw bytes then put "Abc" before
    // "abc", so different names never tie.
    return a < b;
}

}  // namespace media
