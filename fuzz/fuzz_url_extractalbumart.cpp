// The album-art URL reader: any path, and paths built by the album-art prefix
// builder, which must read back to what was built.
#include "fuzz_url.h"

namespace {

// Runs the album-art prefix builder and URL reader under fuzz_url_reader(), which calls consume
// and build only for a built path, then read, check and finish. The driver compares the numbers
// and the remainder; the kind is compared here.
struct AlbumArtReader : upnpav_fuzz::UrlReaderBase {
    explicit AlbumArtReader(FuzzedDataProvider &data) : UrlReaderBase(data), want_kind(data.ConsumeBool()) {}
    // segment() turns '/' and '-' into '_', so "a-b" is built as "a_b", which meets the rule
    // check() sets for kind_out.
    void consume(FuzzedDataProvider &data) { kind = upnpav_fuzz::segment(data); }
    void build(uint32_t pn, uint32_t ci, char **prefix) {
        libupnpav_create_url_prefix_extractalbumart(kind.c_str(), pn, ci, prefix);
    }
    int read(const char *urlpath, int *profile, int *conv, char **rest) {
        return libupnpav_get_params_from_url_extractalbumart(urlpath, want_kind ? &kind_out : nullptr, profile, conv,
                                                             rest);
    }
    void check(int rc, const std::string &urlpath) const {
        if (rc == 1) FUZZ_CHECK(kind_out == nullptr);
        if (kind_out != nullptr) {
            FUZZ_CHECK(*kind_out != '\0' && std::strpbrk(kind_out, "/-") == nullptr);
            FUZZ_CHECK(urlpath.find(kind_out) != std::string::npos);
        }
    }
    // With want_kind false, read() passed a null pointer and kind_out stayed null, so there is
    // nothing to compare.
    bool same() const { return !want_kind || (kind_out != nullptr && kind == kind_out); }
    // Frees the kind before InputScope's destructor counts live blocks; otherwise it would be
    // reported as a leak.
    void finish(const std::string &, int, const upnpav_fuzz::InputScope &) { upnpav_fuzz::release(kind_out); }

    bool want_kind;
    std::string kind;
    char *kind_out = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    return upnpav_fuzz::fuzz_url_reader<AlbumArtReader>(bytes, size);
}
