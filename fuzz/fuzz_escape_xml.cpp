// The value escaper on any bytes: once unescaped, the value is well-formed XML
// text and attribute content that parses back to what went in.
#include "fuzz_support.h"

#include "libupnpav_xml/xml_escape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    std::string value = upnpav_fuzz::remaining_text(data);

    char *escaped = escape_xml_value(value.c_str());
    if (escaped == nullptr) {
        FUZZ_CHECK(scope.refusing());
        return 0;
    }
    std::string once(escaped);
    upnpav_fuzz::release(escaped);
    // Text of an element, and value of an attribute: one level of escaping
    // stays in both, as the writers put it into a DIDL-Lite element.
    upnpav_fuzz::ParsedElement parsed("&lt;item id=&quot;" + once + "&quot;&gt;" + once + "&lt;/item&gt;");
    FUZZ_CHECK_PARSES_BACK(parsed.text("item"), value, false);
    FUZZ_CHECK_PARSES_BACK(parsed.attr("item", "id"), value, true);
    return 0;
}
