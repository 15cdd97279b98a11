// The album-art URL reader: any path, and paths built by the album-art prefix
// builder, which must read back to what was built.
#include "fuzz_url.h"

#include <cctype>
#include <climits>

using upnpav_fuzz::check_rest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    bool built = data.ConsumeBool();
    bool want_kind = data.ConsumeBool();
    std::string urlpath, file, kind;
    uint32_t pn = 0, ci = 0;
    if (built) {
        kind = upnpav_fuzz::segment(data);
        pn = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
        ci = data.ConsumeIntegralInRange<uint32_t>(0, INT_MAX);
        file = "/" + data.ConsumeRemainingBytesAsString();
        file.resize(std::strlen(file.c_str()));
        char *prefix = nullptr;
        libupnpav_create_url_prefix_extractalbumart(kind.c_str(), pn, ci, &prefix);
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

    int profile = -7, conv = -7;
    char *rest = nullptr, *kind_out = nullptr;
    int rc = libupnpav_get_params_from_url_extractalbumart(urlpath.c_str(), want_kind ? &kind_out : nullptr,
                                                           &profile, &conv, &rest);
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 1) FUZZ_CHECK(rest == nullptr && kind_out == nullptr);
    check_rest(rest, urlpath);
    if (kind_out != nullptr) {
        FUZZ_CHECK(*kind_out != '\0' && std::strpbrk(kind_out, "/-") == nullptr);
        FUZZ_CHECK(urlpath.find(kind_out) != std::string::npos);
    }
    if (built && !scope.refusing() && !upnpav_fuzz::climbs(file)) {
        FUZZ_CHECKF(rc == 0 && profile == static_cast<int>(pn) && conv == static_cast<int>(ci) && rest != nullptr &&
                        file == rest && (!want_kind || (kind_out != nullptr && kind == kind_out)),
                    "%s read back as %d %s", urlpath.c_str(), rc, rest ? rest : "(null)");
    }
    upnpav_fuzz::release(rest);
    upnpav_fuzz::release(kind_out);
    return 0;
}
