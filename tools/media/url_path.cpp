/*
 * Two string-only steps, neither touching the file system: undoing percent escapes and resolving
 * dot segments. Decoding has to come first, or an escaped ".." would pass as an ordinary name.
 */
#include "url_path.h"

#include <vector>

namespace media {

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool percent_decode(const std::string &in, std::string *out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        // Two characters must follow the percent sign; lo is read only once hi is valid, which
        // keeps the index in range. "%2E" gives 2 * 16 + 14 = 46, a dot.
        int hi = i + 2 < in.size() ? hex(in[i + 1]) : -1;
        int lo = hi >= 0 ? hex(in[i + 2]) : -1;
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
        *out += static_cast<char>(hi * 16 + lo);
        // Steps over both digits so that decoded text is not decoded again: "%2541" gives "%41".
        i += 2;
    }
    return true;
}

bool normalize_path(const std::string &path, std::string *out) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    out->clear();
    for (const std::string &p : parts) *out += "/" + p;
    if (out->empty()) *out = "/";
    return true;
}

}  // namespace media
