/*
 * Judges two request headers as text: whether a Host value names one of the server's own
 * addresses, and which bytes of a file a Range value selects. Both readers trim the value, cut it
 * at its delimiters and return at the first part that does not fit. Digits are checked and their
 * count capped before conversion, so no input can throw or overflow. Nothing is kept between
 * calls.
 */
#include "rules.h"

#include <strings.h>

namespace server {

namespace {

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The cap of five digits keeps std::stoul in host_names_us() from throwing. An empty text fails
// too, so a Host that ends in a bare colon is refused.
bool digits(const std::string &s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number of at most 19 digits (no overflow of 64 bits).
bool number(const std::string &s, uint64_t *out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = n;
    return true;
}

}  // namespace

// "[::1]:8200" gives the name "::1" and the port text "8200"; without a colon the port text stays
// empty and the port comparison is skipped.
bool host_names_us(const std::string &header, const std::vector<std::string> &addresses, unsigned port) {
    std::string host = trim(header), name, port_text;
    bool bracketed = !host.empty() && host[0] == '[';
    if (bracketed) {
        size_t close = host.find(']');
        if (close == std::string::npos) return false;
        name = host.substr(1, close - 1);
        std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port_text = rest.substr(1);
            if (!digits(port_text)) return false;
        }
    } else {
        size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) {
            port_text = host.substr(colon + 1);
            if (!digits(port_text)) return false;
        }
    }
    if (!port_text.empty() && std::stoul(port_text) != port) return false;
    if (name.empty()) return false;
    bool v6 = name.find(':') != std::string::npos;
    if (v6 != bracketed) return false;  // an IPv6 address only in brackets, and nothing else in them
    for (const std::string &a : addresses)
        if (a.size() == name.size() && strncasecmp(a.data(), name.data(), a.size()) == 0) return true;
    return false;
}

// *out is written only when Part is returned. With a size of 1000, "bytes=-200" gives first 800
// and length 200, and "bytes=900-1999" is cut to last 999, so length 100.
RangeRead read_range(const std::string &header, uint64_t size, ByteRange *out) {
    std::string h = trim(header);
    if (h.size() < 6 || strncasecmp(h.c_str(), "bytes", 5) != 0) return RangeRead::Whole;
    std::string spec = trim(h.substr(5));
    if (spec.empty() || spec[0] != '=') return RangeRead::Whole;
    spec = trim(spec.substr(1));
    // Several ranges may be answered whole.
    if (spec.find(',') != std::string::npos) return RangeRead::Whole;
    size_t dash = spec.find('-');
    if (dash == std::string::npos) return RangeRead::Whole;
    std::string a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    uint64_t first = 0, last = 0;
    if (a.empty()) {
        // The last n bytes.
        if (!number(b, &last)) return RangeRead::Whole;
        if (last == 0 || size == 0) return RangeRead::Unsatisfiable;
        out->length = last < size ? last : size;
        out->first = size - out->length;
        return RangeRead::Part;
    }
    if (!number(a, &first)) return RangeRead::Whole;
    if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else {
        if (!number(b, &last) || last < first) return RangeRead::Whole;
        if (size != 0 && last >= size) last = size - 1;
    }
    // An empty file ends here for every a-b or a- range, since first is at least 0; past this
    // point first <= last < size holds, so the length below is at least 1.
    if (first >= size) return RangeRead::Unsatisfiable;
    out->first = first;
    out->length = last - first + 1;
    return RangeRead::Part;
}

}  // namespace server
