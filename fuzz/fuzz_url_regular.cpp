// The regular URL reader: any path, and paths built by the default prefix
// builder, which must read back to what was built.
#include "fuzz_url.h"

namespace {

struct RegularReader : upnpav_fuzz::UrlReaderBase {
    using UrlReaderBase::UrlReaderBase;
    void consume(FuzzedDataProvider &data) { kind = upnpav_fuzz::segment(data); }
    void build(uint32_t pn, uint32_t ci, char **prefix) {
        libupnpav_create_url_prefix_default(kind.c_str(), pn, ci, prefix, 0);
    }
    bool whole(const std::string &urlpath, const char *prefix) const {
        return urlpath.compare(0, std::strlen(prefix), "/" + kind + "/DLNA-") == 0;  // not cut short
    }
    int read(const char *urlpath, int *profile, int *conv, char **rest) {
        return libupnpav_get_params_from_url_regular(urlpath, profile, conv, rest);
    }
    // Without a remainder asked for, the answer is the same.
    void finish(const std::string &urlpath, int rc, const upnpav_fuzz::InputScope &scope) {
        int p2, c2;
        FUZZ_CHECK(libupnpav_get_params_from_url_regular(urlpath.c_str(), &p2, &c2, nullptr) == rc ||
                   scope.refusing());
    }

    std::string kind;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    return upnpav_fuzz::fuzz_url_reader<RegularReader>(bytes, size);
}
