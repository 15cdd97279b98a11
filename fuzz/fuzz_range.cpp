// Range headers against files of several sizes: a part always lies within
// the file and is never empty.
#include "fuzz_support.h"

#include "net/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string header(reinterpret_cast<const char *>(data), size);
    static const uint64_t sizes[] = {0, 1, 1000, 5ull << 30, UINT64_MAX};
    for (uint64_t file : sizes) {
        server::ByteRange r;
        if (server::read_range(header, file, &r) != server::RangeRead::Part) continue;
        FUZZ_CHECK(r.length > 0);
        FUZZ_CHECK(r.first < file);
        FUZZ_CHECK(r.length <= file - r.first);
    }
    return 0;
}
