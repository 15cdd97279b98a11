// The Filter reader on any text.  Beyond the flags' own rules, the tokens are
// independent: their order and repetition do not change the record.
#include "fuzz_support.h"

#include <algorithm>
#include <vector>

namespace {

// Splits at commas and spaces and yields no empty tokens: "a, ,b" gives "a" and "b". For the last
// token end is npos, so substr takes the rest and the next search ends the loop.
std::vector<std::string> tokens(const std::string &filter) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = filter.find_first_not_of(", ", pos)) != std::string::npos) {
        size_t end = filter.find_first_of(", ", pos);
        out.push_back(filter.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

std::string join(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    std::string filter = upnpav_fuzz::remaining_text(data);

    upnpav_filter_values *values = upnpav_read_filter_values(filter.c_str());
    if (values == nullptr) {
        FUZZ_CHECK(scope.refusing());
        return 0;
    }
    // The copy lets the library's record be released before any check and still be compared with
    // the second reading.
    upnpav_filter_values v;
    std::memcpy(&v, values, sizeof v);
    upnpav_filter_values_free(values);
    const auto *flags = reinterpret_cast<const uint8_t *>(&v);
    // The record is examined as raw bytes. This and the "*" check below rely on it being made of
    // one-byte flags without padding; a wider field holding 1 would fail the latter.
    for (size_t i = 0; i < sizeof v; ++i) FUZZ_CHECK(flags[i] <= 1);
    bool res_detail = v.res_size || v.res_duration || v.res_bitrate || v.res_sample_frequency ||
                      v.res_bits_per_sample || v.res_nr_audio_channels || v.res_resolution ||
                      v.res_color_depth || v.res_protection;
    // A detail such as res@size has no place without its element, so asking for one must set res
    // as well. The album art profile id depends on the album art URI in the same way.
    FUZZ_CHECK(!res_detail || v.res);
    FUZZ_CHECK(!v.upnp_album_art_uri_profile_id || v.upnp_album_art_uri);
    if (scope.refusing()) return 0;  // a failed working copy wants nothing
    if (filter == "*") {
        for (size_t i = 0; i < sizeof v; ++i) FUZZ_CHECK(flags[i] == 1);
        return 0;
    }

    // The same tokens reversed and each twice: the same record.
    std::vector<std::string> t = tokens(filter);
    // "a,b" is read again as "b,b,a,a". A filter of separators alone has no tokens and must read
    // the same as an empty one.
    std::reverse(t.begin(), t.end());
    std::vector<std::string> twice;
    for (const std::string &tok : t) {
        twice.push_back(tok);
        twice.push_back(tok);
    }
    std::string other = join(twice);
    if (other == "*") return 0;
    upnpav_filter_values *again = upnpav_read_filter_values(other.c_str());
    // Refused allocations have already returned above, so NULL has no excuse here.
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECKF(std::memcmp(again, &v, sizeof v) == 0, "\"%s\" and \"%s\" differ", filter.c_str(), other.c_str());
    upnpav_filter_values_free(again);
    return 0;
}
