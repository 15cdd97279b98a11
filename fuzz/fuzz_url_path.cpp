// The web service's URL resolution on any bytes: percent-decoding and dot
// segments.  A decoded path never holds a zero byte and encodes back to
// itself; a normalized path is absolute, clean, and normalizes to itself,
// and only a path that climbs above / is refused.
#include "fuzz_support.h"
#include "url_path.h"

namespace {

bool has_dotdot_segment(const std::string &path) {
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    // A requested path is a C string.
    std::string in = upnpav_fuzz::up_to_nul(std::string(reinterpret_cast<const char *>(bytes), size));

    std::string decoded;
    if (media::percent_decode(in, &decoded)) {
        FUZZ_CHECK(decoded.find('\0') == std::string::npos);
        FUZZ_CHECK(decoded.size() <= in.size());
        if (in.find('%') == std::string::npos) FUZZ_CHECK(decoded == in);
        static const char kHex[] = "0123456789abcdef";
        std::string encoded, again;
        for (unsigned char c : decoded) encoded += {'%', kHex[c >> 4], kHex[c & 15]};
        FUZZ_CHECK(media::percent_decode(encoded, &again) && again == decoded);
    } else {
        FUZZ_CHECK(in.find('%') != std::string::npos);
    }

    std::string normal;
    if (!media::normalize_path(in, &normal)) {
        FUZZ_CHECKF(has_dotdot_segment(in), "\"%s\" refused without a '..'", in.c_str());
        return 0;
    }
    FUZZ_CHECK(!normal.empty() && normal[0] == '/');
    FUZZ_CHECK(normal == "/" || normal.back() != '/');
    FUZZ_CHECK(normal.find("//") == std::string::npos);
    FUZZ_CHECK(!has_dotdot_segment(normal));
    bool dot_end = normal.size() >= 2 && normal.compare(normal.size() - 2, 2, "/.") == 0;
    FUZZ_CHECK(normal.find("/./") == std::string::npos && !dot_end);
    std::string twice;
    FUZZ_CHECK(media::normalize_path(normal, &twice) && twice == normal);
    return 0;
}
