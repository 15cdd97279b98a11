// Shared checks of the URL reader targets.
#ifndef UPNPAV_FUZZ_URL_H
#define UPNPAV_FUZZ_URL_H

#include "fuzz_support.h"

namespace upnpav_fuzz {

// True when some segment of `path` is "..", as it is or once percent-escapes
// are undone (where an escaped slash or NUL separates segments).
inline bool climbs(const std::string &path) {
    auto has_dotdot = [](const std::string &p) {
        size_t start = 0;
        for (;;) {
            size_t end = p.find('/', start);
            if (p.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
            if (end == std::string::npos) return false;
            start = end + 1;
        }
    };
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        int hi = i + 2 < path.size() ? std::isxdigit(static_cast<unsigned char>(path[i + 1])) : 0;
        int lo = hi ? std::isxdigit(static_cast<unsigned char>(path[i + 2])) : 0;
        if (path[i] == '%' && hi && lo) {
            char c = static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            decoded.push_back(c == '\0' ? '/' : c);
            i += 2;
        } else {
            decoded.push_back(path[i]);
        }
    }
    return has_dotdot(path) || has_dotdot(decoded);
}

// A remainder handed back is the end of the path and never climbs out.
inline void check_rest(const char *rest, const std::string &urlpath) {
    if (rest == nullptr) return;
    std::string r(rest);
    FUZZ_CHECK(r.size() <= urlpath.size() && urlpath.compare(urlpath.size() - r.size(), r.size(), r) == 0);
    FUZZ_CHECKF(!climbs(r), "remainder \"%s\" climbs out", rest);
}

// A path segment the fuzz data makes: no slash, no dash, not empty.
inline std::string segment(FuzzedDataProvider &data) {
    std::string s = data.ConsumeRandomLengthString(12);
    s.resize(std::strlen(s.c_str()));
    for (char &c : s)
        if (c == '/' || c == '-') c = '_';
    return s.empty() ? "X" : s;
}

}  // namespace upnpav_fuzz

#endif
