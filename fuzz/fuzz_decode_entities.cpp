// The entity decoder on any bytes, against a plain model of one decoding pass.
#include "fuzz_support.h"

#include <cstring>
#include <vector>

namespace {

// Goes left to right and never looks again at a character it has produced: "&amp;lt;" becomes
// "&lt;", not "<". References match exactly, so "&LT;" or a cut-off "&am" is copied one character
// at a time.
std::string decode_model(const char *text) {
    static const struct {
        const char *ref;
        char ch;
    } refs[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}};
    std::string out;
    for (const char *p = text; *p != '\0';) {
        bool matched = false;
        for (const auto &r : refs) {
            size_t n = std::strlen(r.ref);
            if (std::strncmp(p, r.ref, n) == 0) {
                out.push_back(r.ch);
                p += n;
                matched = true;
                break;
            }
        }
        if (!matched) out.push_back(*p++);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    std::string input = data.ConsumeRemainingBytesAsString();
    // The decoder works in place and needs a writable, terminated buffer. Bytes after an embedded
    // NUL stay in the vector but lie outside the text.
    std::vector<char> text(input.begin(), input.end());
    text.push_back('\0');
    size_t old_len = std::strlen(text.data());

    int rc = libupnpav_xml_decode_entity_references(text.data());
    if (rc != 0) {
        FUZZ_CHECK(rc == -1 && scope.refusing());
        FUZZ_CHECK(std::strcmp(text.data(), input.c_str()) == 0);  // left unchanged
        return 0;
    }
    FUZZ_CHECK(text.data() == decode_model(input.c_str()));
    // The freed tail must be cleared up to the old terminator. "&lt;a" shrinks from 5 characters
    // to 2, so indexes 2 to 5 must be zero.
    for (size_t i = std::strlen(text.data()); i <= old_len; ++i) FUZZ_CHECK(text[i] == '\0');
    FUZZ_CHECK(libupnpav_xml_decode_entity_references(nullptr) == -1);
    return 0;
}
