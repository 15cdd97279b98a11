// Object ids on any bytes, both ways: the id of a path carries only what an
// element can hold, stays within its bound and names that path again; an id
// that names a path is the one spelling object_id_for writes for it (no
// aliases).  Names order strictly and labels of folders are distinct.
#include "fuzz_media_readers.h"
#include "object_id.h"

#include <set>

namespace {

// Only characters an element can hold: valid UTF-8 in its shortest form of
// a character XML allows, and no control byte.
bool element_safe(const std::string &id) {
    const auto *p = reinterpret_cast<const unsigned char *>(id.data());
    const unsigned char *end = p + id.size();
    while (p < end) {
        unsigned c = *p;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || static_cast<size_t>(end - p) < n) return false;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
        for (size_t i = 1; i < n; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3f);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff ||
            cp < 0x20 || cp == 0x7f)
            return false;
        p += n;
    }
    return true;
}

bool hex_upper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    upnpav_fuzz::SplitInput input(bytes, size);
    FuzzedDataProvider data(input.rest, input.rest_size);
    const std::string &rel = input.text;

    std::string id = media::object_id_for(rel);
    FUZZ_CHECK((id == "0") == rel.empty());
    FUZZ_CHECK(id == "0" || id.compare(0, 2, "0/") == 0);
    FUZZ_CHECKF(id.size() <= media::kMaxPathId, "an id of %zu bytes", id.size());
    FUZZ_CHECKF(element_safe(id), "the id \"%s\" holds bytes an element cannot carry", id.c_str());
    for (size_t i = 0; i < id.size(); ++i) {
        if (id[i] != '%') continue;
        FUZZ_CHECK(i + 2 < id.size() && hex_upper(id[i + 1]) && hex_upper(id[i + 2]));
    }
    std::string back = "unset";
    if (media::is_hashed_id(id)) {
        FUZZ_CHECK(id.size() == 3 + 16);
        FUZZ_CHECK(!media::path_for_object_id(id, &back));
    } else {
        FUZZ_CHECKF(media::path_for_object_id(id, &back) && back == rel, "\"%s\" reads back as \"%s\"",
                    id.c_str(), back.c_str());
    }

    // The text as an id a client sends.
    if (media::path_for_object_id(rel, &back))
        FUZZ_CHECKF(media::object_id_for(back) == rel, "\"%s\" is an alias of \"%s\"", rel.c_str(),
                    media::object_id_for(back).c_str());

    std::vector<std::string> names = {rel, data.ConsumeRandomLengthString(16), data.ConsumeRandomLengthString(16)};
    for (const auto &a : names) {
        FUZZ_CHECK(!media::name_before(a, a));
        for (const auto &b : names) {
            FUZZ_CHECK(!(media::name_before(a, b) && media::name_before(b, a)));
            if (a != b) FUZZ_CHECK(media::name_before(a, b) || media::name_before(b, a));
            for (const auto &c : names)
                if (media::name_before(a, b) && media::name_before(b, c)) FUZZ_CHECK(media::name_before(a, c));
        }
    }
    std::vector<std::string> folders = {rel};
    while (data.remaining_bytes() > 0 && folders.size() < 8) folders.push_back(data.ConsumeRandomLengthString(12));
    std::vector<std::string> labels = media::storage_labels(folders);
    FUZZ_CHECK(labels.size() == folders.size());
    FUZZ_CHECK(std::set<std::string>(labels.begin(), labels.end()).size() == labels.size());
    for (const std::string &label : labels) FUZZ_CHECK(!label.empty());
    return 0;
}
