// Text formatted piece by piece into a fixed buffer, without printf: the
// writers' hot paths build every URL, prefix and protocolInfo this way.
//
// The bytes are those snprintf would write with the same buffer: text past
// the end is cut, and the buffer is always zero-terminated.  fits() tells
// whether anything was cut, for the callers that must not use a cut text.
#ifndef UPNPAV_TEXT_H
#define UPNPAV_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace upnpav {

// The decimal digits of `value`, written backwards from the end of
// `digits`; returns where they begin (they end at digits + 20).
inline char *decimal_digits(char (&digits)[20], unsigned long long value) {
    char *p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

class BoundedText {
public:
    // `size` bytes at `buf`, terminator included; size must not be 0.
    BoundedText(char *buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }

    BoundedText &add(const char *text, size_t len) {
        size_t room = size_ - 1 - len_;
        if (len > room) {
            len = room;
            cut_ = true;
        }
        std::memcpy(buf_ + len_, text, len);
        len_ += len;
        buf_[len_] = '\0';
        return *this;
    }
    BoundedText &add(const char *text) { return add(text, std::strlen(text)); }
    // Decimal, as "%llu" writes it.
    BoundedText &add_uint(unsigned long long value) {
        char digits[20];
        const char *p = decimal_digits(digits, value);
        return add(p, static_cast<size_t>(digits + sizeof digits - p));
    }
    // Lower-case hex of at least `width` digits (at most 8 significant), as
    // "%.{width}x" writes it.
    BoundedText &add_hex(uint32_t value, size_t width) {
        static constexpr char kHex[] = "0123456789abcdef";
        char digits[8];
        size_t n = 0;
        do {
            digits[sizeof digits - 1 - n++] = kHex[value & 0xF];
            value >>= 4;
        } while (value != 0);
        static constexpr char kZeros[] = "00000000000000000000000000000000";
        for (size_t pad = width > n ? width - n : 0; pad != 0;) {
            size_t k = pad < sizeof kZeros - 1 ? pad : sizeof kZeros - 1;
            add(kZeros, k);
            pad -= k;
        }
        return add(digits + sizeof digits - n, n);
    }

    // Room for `len` more bytes, to be written by the caller and counted with
    // commit(); nullptr (and the text counts as cut) when they do not fit.
    char *reserve(size_t len) {
        if (len > size_ - 1 - len_) {
            cut_ = true;
            return nullptr;
        }
        return buf_ + len_;
    }
    void commit(size_t len) {
        len_ += len;
        buf_[len_] = '\0';
    }

    bool fits() const { return !cut_; }
    size_t size() const { return len_; }
    const char *c_str() const { return buf_; }

private:
    char *buf_;
    size_t size_;
    size_t len_ = 0;
    bool cut_ = false;
};

}  // namespace upnpav

#endif
