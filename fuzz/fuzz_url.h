// Shared checks of the URL reader targets.
#ifndef UPNPAV_FUZZ_URL_H
#define UPNPAV_FUZZ_URL_H

#include "fuzz_support.h"

#include <cctype>
#include <climits>

namespace upnpav_fuzz {

// True when some segment of `path` is "..", as it is or once percent-escapes
// are undone; a backslash separates segments as a slash does (a server may
// turn one into the other), and so does an escaped NUL.
inline bool climbs(const std::string &path) {
    auto has_dotdot = [](std::string p) {
        for (char &c : p)
            if (c == '\\') c = '/';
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
    std::string s = up_to_nul(data.ConsumeRandomLengthString(12));
    for (char &c : s)
        if (c == '/' || c == '-') c = '_';
    return s.empty() ? "X" : s;
}

// One URL reader target: any path, and paths built by the reader's prefix
// builder, which must read back to what was built.  The reader `R` consumes
// its own options (constructor) and leading prefix values (`consume`), builds
// the prefix (`build`; `whole` tells whether it was cut short), reads a path
// (`read`), checks its own outputs (`check`, `same` for a built path) and
// lets them go (`finish`).
template <typename R>
int fuzz_url_reader(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    InputScope scope(data);
    bool built = data.ConsumeBool();
    R reader(data);
    std::string urlpath, file;
    uint32_t pn = 0, ci = 0;
    if (built) {
        reader.consume(data);
        pn = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
        ci = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
        file = "/" + remaining_text(data);
        char *prefix = nullptr;
        reader.build(pn, ci, &prefix);
        if (prefix == nullptr) {
            FUZZ_CHECK(scope.refusing());
            return 0;
        }
        urlpath = std::string(prefix) + file;
        built = reader.whole(urlpath, prefix);
        release(prefix);
    } else {
        urlpath = remaining_text(data);
    }

    int profile = -7, conv = -7;
    char *rest = nullptr;
    int rc = reader.read(urlpath.c_str(), &profile, &conv, &rest);
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 1) FUZZ_CHECK(rest == nullptr);
    check_rest(rest, urlpath);
    reader.check(rc, urlpath);
    if (built && !scope.refusing() && !climbs(file)) {
        FUZZ_CHECKF(rc == 0 && profile == static_cast<int>(pn) && conv == static_cast<int>(ci) && rest != nullptr &&
                        file == rest && reader.same(),
                    "%s read back as %d %d %d %s", urlpath.c_str(), rc, profile, conv, rest ? rest : "(null)");
    }
    release(rest);
    reader.finish(urlpath, rc, scope);
    return 0;
}

// The defaults of a reader for fuzz_url_reader().
struct UrlReaderBase {
    explicit UrlReaderBase(FuzzedDataProvider &) {}
    bool whole(const std::string &, const char *) const { return true; }
    void check(int, const std::string &) const {}
    bool same() const { return true; }
    void finish(const std::string &, int, const InputScope &) {}
};

}  // namespace upnpav_fuzz

#endif
