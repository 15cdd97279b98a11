// The scaled-image URL reader: any path, and paths built by the scaled-image
// prefix builder, which must read back to what was built.
#include "fuzz_url.h"

namespace {

struct ScaleImageReader : upnpav_fuzz::UrlReaderBase {
    using UrlReaderBase::UrlReaderBase;
    void consume(FuzzedDataProvider &data) {
        w = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
        h = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
    }
    void build(uint32_t pn, uint32_t ci, char **prefix) {
        libupnpav_create_url_prefix_scaleimage(w, h, pn, ci, prefix);
    }
    int read(const char *urlpath, int *profile, int *conv, char **rest) {
        return libupnpav_get_params_from_url_scaleimage(urlpath, &width, &height, profile, conv, rest);
    }
    bool same() const { return width == static_cast<int>(w) && height == static_cast<int>(h); }

    uint32_t w = 0, h = 0;
    int width = -7, height = -7;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    return upnpav_fuzz::fuzz_url_reader<ScaleImageReader>(bytes, size);
}
