// The SortCriteria reader on any text, and the order it gives.  What reads
// is a list of distinct known keys that reads back from its own spelling;
// what does not leaves no keys and says why.  The order of objects is a
// strict weak order (std::sort and the index's ORDER BY rely on it).
#include "fuzz_media_readers.h"

#include <algorithm>

namespace {

const char *field_name(media::SortKey::Field f) {
    switch (f) {
    case media::SortKey::Title: return "dc:title";
    case media::SortKey::Date: return "dc:date";
    case media::SortKey::Album: return "upnp:album";
    case media::SortKey::Track: return "upnp:originalTrackNumber";
    case media::SortKey::Artist: return "upnp:artist";
    case media::SortKey::Class: return "upnp:class";
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    upnpav_fuzz::SplitInput input(bytes, size);
    FuzzedDataProvider data(input.rest, input.rest_size);
    std::vector<media::SortKey> keys = {media::SortKey()};
    std::string error;
    if (!media::parse_sort_criteria(input.text, &keys, &error)) {
        FUZZ_CHECK(keys.empty());
        FUZZ_CHECKF(!error.empty(), "\"%s\" refused without a reason", input.text.c_str());
        return 0;
    }
    FUZZ_CHECK(keys.size() <= 6);
    std::string spelled;
    for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(keys[i].field != keys[j].field);
        spelled += std::string(i ? "," : "") + (keys[i].descending ? "-" : "+") + field_name(keys[i].field);
        FUZZ_CHECK(std::strstr(media::kSortCapabilities, field_name(keys[i].field)) != nullptr);
    }
    std::vector<media::SortKey> again;
    FUZZ_CHECKF(media::parse_sort_criteria(spelled, &again, &error), "\"%s\" does not read back: %s",
                spelled.c_str(), error.c_str());
    FUZZ_CHECK(again.size() == keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        FUZZ_CHECK(again[i].field == keys[i].field && again[i].descending == keys[i].descending);

    std::vector<media::MediaObject> objects = upnpav_fuzz::media_objects(data);
    auto before = [&keys](const media::MediaObject &a, const media::MediaObject &b) {
        return media::object_before(a, b, keys);
    };
    for (const auto &a : objects) {
        FUZZ_CHECKF(!before(a, a), "%s before itself", a.id.c_str());
        for (const auto &b : objects) {
            FUZZ_CHECKF(!(before(a, b) && before(b, a)), "%s and %s each before the other", a.id.c_str(),
                        b.id.c_str());
            for (const auto &c : objects) {
                if (before(a, b) && before(b, c)) FUZZ_CHECK(before(a, c));
                // Incomparability is transitive too: ties form classes.
                bool ab = !before(a, b) && !before(b, a), bc = !before(b, c) && !before(c, b);
                if (ab && bc) FUZZ_CHECK(!before(a, c) && !before(c, a));
            }
        }
    }
    std::sort(objects.begin(), objects.end(), before);
    FUZZ_CHECK(std::is_sorted(objects.begin(), objects.end(), before));
    return 0;
}
