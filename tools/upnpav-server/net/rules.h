// The readers of the headers every request is judged by: pure functions,
// each bounded by its input (and fuzzed: fuzz/fuzz_host.cpp,
// fuzz/fuzz_range.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace server {

// True when Host names one of `addresses` (IPv4 text, or IPv6 text written
// in brackets in the header), with no port or with `port`.  Anything else,
// a name that would have to be looked up included, is another server's
// (DNS rebinding).
bool host_names_us(const std::string &host, const std::vector<std::string> &addresses, unsigned port);

struct ByteRange {
    uint64_t first = 0, length = 0;
};

enum class RangeRead {
    Whole,          // no Range, or one to ignore (another unit, several ranges, malformed)
    Part,           // *out is the part, within the size
    Unsatisfiable,  // 416: nothing of the file is in it
};

// One Range header against a file of `size` bytes: single (a-b), open (a-)
// and suffix (-n) byte ranges.
RangeRead read_range(const std::string &header, uint64_t size, ByteRange *out);

}  // namespace server
