// Percent-escaping of file paths.  One module-wide buffer grows to the
// longest path seen, so the writers do not allocate per resource.
#include "libupnpav_xml/url_escape.h"

#include "libupnpav_util/upnpav_common.h"

#include <cstdint>
#include <cstring>

namespace {

// Characters that would change the meaning of a URL path or of the element
// around it; controls, DEL, bytes from 0x80 and '&' are escaped as well.
constexpr char kEscapeSet[] = ";=@?<>\"#%{}|\\^~[]`' ";
static_assert(sizeof kEscapeSet - 1 == 20, "the escape set has 20 characters");

struct EscapeTable {
    bool escape[256];
    constexpr EscapeTable() : escape() {
        for (int c = 0; c < 256; ++c) escape[c] = c < 0x20 || c >= 0x7F || c == '&';
        for (size_t i = 0; i + 1 < sizeof kEscapeSet; ++i)
            escape[static_cast<unsigned char>(kEscapeSet[i])] = true;
    }
};
constexpr EscapeTable kTable;

char *g_buffer = nullptr;
size_t g_capacity = 0;

}  // namespace

extern "C" const char *escape_urlpath(const char *urlpath) {
    if (urlpath == nullptr) return nullptr;
    size_t len = std::strlen(urlpath);
    if (len > (SIZE_MAX - 1) / 3) return nullptr;
    size_t worst = 3 * len;
    if (g_buffer == nullptr || g_capacity < worst) {
        UPNPAV_FREE(UPNPAV_MOD_XML, g_buffer);
        g_buffer = static_cast<char *>(UPNPAV_CALLOC(UPNPAV_MOD_XML, 1, worst + 1));
        g_capacity = g_buffer == nullptr ? 0 : worst + 1;
        if (g_buffer == nullptr) return nullptr;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    char *out = g_buffer;
    const auto *in = reinterpret_cast<const unsigned char *>(urlpath);
    const unsigned char *end = in + len;
    while (in < end) {
        // Most of a path is copied as it is: a run at a time.
        const unsigned char *run = in;
        while (run < end && !kTable.escape[*run]) ++run;
        std::memcpy(out, in, static_cast<size_t>(run - in));
        out += run - in;
        if (run == end) break;
        unsigned char c = *run;
        *out++ = '%';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 0x0F];
        in = run + 1;
    }
    *out = '\0';
    return g_buffer;
}

extern "C" void escape_urlpath_release(void) {
    UPNPAV_FREE(UPNPAV_MOD_XML, g_buffer);
    g_buffer = nullptr;
    g_capacity = 0;
}

extern "C" size_t escape_urlpath_capacity(void) { return g_capacity; }

namespace {

// The buffer lives as long as the library: let it go when the library is
// unloaded (exit or dlclose), so that a leak checker finds nothing left.
// The platform library is unloaded after us, so its allocator is still there.
__attribute__((destructor)) void release_at_unload() { escape_urlpath_release(); }

}  // namespace
