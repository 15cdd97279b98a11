// The scaled-image URL reader: any path, and paths built by the scaled-image
// prefix builder, which must read back to what was built.
#include "fuzz_url.h"

#include <cctype>
#include <climits>

using upnpav_fuzz::check_rest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    bool built = data.ConsumeBool();
    std::string urlpath, file;
    uint32_t w = 0, h = 0, pn = 0, ci = 0;
    if (built) {
        w = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
        h = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
        pn = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
        ci = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
        file = "/" + data.ConsumeRemainingBytesAsString();
        file.resize(std::strlen(file.c_str()));
        char *prefix = nullptr;
        libupnpav_create_url_prefix_scaleimage(w, h, pn, ci, &prefix);
        if (prefix == nullptr) {
            FUZZ_CHECK(scope.refusing());
            return 0;
        }
        urlpath = std::string(prefix) + file;
        upnpav_fuzz::release(prefix);
    } else {
        urlpath = data.ConsumeRemainingBytesAsString();
        urlpath.resize(std::strlen(urlpath.c_str()));
    }

    int width = -7, height = -7, profile = -7, conv = -7;
    char *rest = nullptr;
    int rc = libupnpav_get_params_from_url_scaleimage(urlpath.c_str(), &width, &height, &profile, &conv, &rest);
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 1) FUZZ_CHECK(rest == nullptr);
    check_rest(rest, urlpath);
    if (built && !scope.refusing() && !upnpav_fuzz::climbs(file)) {
        FUZZ_CHECKF(rc == 0 && width == static_cast<int>(w) && height == static_cast<int>(h) &&
                        profile == static_cast<int>(pn) && conv == static_cast<int>(ci) && rest != nullptr &&
                        file == rest,
                    "%s read back as %d %s", urlpath.c_str(), rc, rest ? rest : "(null)");
    }
    upnpav_fuzz::release(rest);
    return 0;
}
