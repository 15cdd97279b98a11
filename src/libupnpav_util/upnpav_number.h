/* Decimal numbers read from client text without undefined behaviour. */
#ifndef UPNPAV_NUMBER_H
#define UPNPAV_NUMBER_H

#include <climits>
#include <cstddef>

namespace upnpav {

/* Reads like atoi: optional leading white space and sign, then digits; text
 * without digits reads as 0.  Only the first `len` bytes are looked at.  A
 * value beyond the range of int is clamped to INT_MIN or INT_MAX, as strtol
 * clamps to its own range. */
inline int parse_decimal_int(const char *s, size_t len) {
    size_t i = 0;
    while (i < len && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < len && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Accumulate towards the limit of the sign, so INT_MIN itself is reachable.
    long long value = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < len && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > limit) {
            value = limit;
            // The remaining digits cannot bring it back into range.
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace upnpav

#endif
