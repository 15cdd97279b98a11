// The server's unescaping of the Result text on any bytes, against the
// library's entity decoder, which it must match exactly.
#include "fuzz_support.h"
#include "xml_unescape.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    std::string text = upnpav_fuzz::remaining_text(data);

    std::string ours = text;
    media::xml_unescape_in_place(&ours);
    std::vector<char> theirs(text.begin(), text.end());
    theirs.push_back('\0');
    if (libupnpav_xml_decode_entity_references(theirs.data()) != 0) {
        FUZZ_CHECK(scope.refusing());
        return 0;
    }
    FUZZ_CHECKF(ours == theirs.data(), "\"%s\" unescapes to \"%s\", the library's to \"%s\"", text.c_str(),
                ours.c_str(), theirs.data());
    FUZZ_CHECK(ours.size() <= text.size());
    return 0;
}
