// The element builder: one growing buffer per element, one allocation for
// the result.
#include "libupnpav_xml/xml_builder.h"

#include <cstdio>
#include <cstring>

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_text.h"
#include "libupnpav_xml/xml_escape.h"
#include "libupnpav_xml/xml_property.h"

namespace upnpav {

// Collects the pieces of an element in one zero-terminated buffer that starts inside the object
// and moves to doubling slab blocks when it is full. Additions either write straight into the free
// room or call reserve() for more, and commit() then counts the bytes and ends the text again. The
// first failure sets state_, after which additions do nothing until take() resets the builder.
// Throughout, len_ stays below cap_ and does not pass max_length_, which the subtractions in the
// size checks rely on.
ElementBuilder::ElementBuilder(size_t max_length) noexcept
    : buf_(inline_), len_(0), cap_(kInlineSize), max_length_(max_length), state_(State::kOk) {
    inline_[0] = '\0';
}

ElementBuilder::~ElementBuilder() { release(); }

// Goes back to the empty inline buffer but leaves state_ alone; take() resets that itself.
void ElementBuilder::release() {
    if (buf_ != inline_) UPNPAV_FREE(UPNPAV_MOD_XML, buf_);
    buf_ = inline_;
    cap_ = kInlineSize;
    len_ = 0;
    inline_[0] = '\0';
}

// Keeps the first cause only. Rewriting the terminator at len_ drops bytes that a failed piece may
// have written beyond it.
bool ElementBuilder::fail(State why) {
    if (state_ == State::kOk) state_ = why;
    buf_[len_] = '\0';
    return false;
}

char *ElementBuilder::reserve(size_t extra) {
    if (state_ != State::kOk) return nullptr;
    // Compared by subtraction, since len_ + extra could wrap around.
    if (extra > max_length_ - len_) {
        fail(State::kTooLong);
        return nullptr;
    }
    // len_ <= max_length_ <= SIZE_MAX, and the terminator needs one more.
    if (extra >= SIZE_MAX - len_) {
        fail(State::kNoMemory);
        return nullptr;
    }
    size_t need = len_ + extra + 1;
    // With 4000 bytes used and 200 more wanted, need is 4201, so the capacity goes from 4096 to
    // 8192.
    if (need > cap_) {
        size_t cap = cap_;
        while (cap < need) cap = cap > SIZE_MAX / 2 ? need : cap * 2;
        auto *block = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_XML, cap));
        if (block == nullptr) {
            fail(State::kNoMemory);
            return nullptr;
        }
        // Copied before the old block is freed, terminator included. Pointers obtained earlier
        // from c_str() or reserve() are stale after this.
        std::memcpy(block, buf_, len_ + 1);
        if (buf_ != inline_) UPNPAV_FREE(UPNPAV_MOD_XML, buf_);
        buf_ = block;
        cap_ = cap;
    }
    return buf_ + len_;
}

bool ElementBuilder::add(const char *format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = vadd(format, args);
    va_end(args);
    return ok;
}

bool ElementBuilder::vadd(const char *format, va_list args) {
    if (state_ != State::kOk) return false;
    va_list again;
    // The first vsnprintf uses up args, so a second attempt needs its own copy.
    va_copy(again, args);
    size_t room = cap_ - len_;
    int n = std::vsnprintf(buf_ + len_, room, format, args);
    bool ok = false;
    if (n < 0) {
        fail(State::kBadFormat);
    } else if (static_cast<size_t>(n) < room && static_cast<size_t>(n) <= max_length_ - len_) {
        commit(static_cast<size_t>(n));
        ok = true;
    } else {
        buf_[len_] = '\0';  // undo the partial piece
        // Here n is the full length of the piece, so the second attempt fits exactly.
        char *at = reserve(static_cast<size_t>(n));
        if (at != nullptr) {
            std::vsnprintf(at, static_cast<size_t>(n) + 1, format, again);
            commit(static_cast<size_t>(n));
            ok = true;
        }
    }
    va_end(again);
    return ok;
}

// Reached when the piece does not fit or the builder has already failed. The text must not lie in
// the builder's own buffer, which reserve() may free.
bool ElementBuilder::add_text_slow(const char *text, size_t len) {
    char *at = reserve(len);
    if (at == nullptr) return false;
    std::memcpy(at, text, len);
    commit(len);
    return true;
}

bool ElementBuilder::add_escaped(const char *value) {
    return value == nullptr ? ok() : add_escaped(value, std::strlen(value));
}

bool ElementBuilder::add_escaped(const char *value, size_t len) {
    if (state_ != State::kOk) return false;
    // Where even the longest escaped form fits the room left, one pass does.
    if (len < (cap_ - len_) / kMaxEscapeGrowth) {
        size_t size = static_cast<size_t>(xml_escape_into(buf_ + len_, value, len) - (buf_ + len_));
        // The length is known only after writing; if it passes the limit, fail() cuts the text
        // back to len_.
        if (size > max_length_ - len_) return fail(State::kTooLong);
        commit(size);
        return true;
    }
    // Otherwise one pass counts, reserve() makes room, and a second pass writes.
    size_t size = xml_escaped_length(value, len);
    if (size == SIZE_MAX) return fail(State::kNoMemory);
    char *at = reserve(size);
    if (at == nullptr) return false;
    xml_escape_into(at, value, len);
    commit(size);
    return true;
}

bool ElementBuilder::add_uint(unsigned long long value) {
    // The largest 64-bit value has 20 digits. They end at the array's end, so 42 starts at index
    // 18 and has length 2.
    char digits[20];
    const char *p = decimal_digits(digits, value);
    return add_text(p, static_cast<size_t>(digits + sizeof digits - p));
}

bool ElementBuilder::add_int(long long value) {
    if (value >= 0) return add_uint(static_cast<unsigned long long>(value));
    if (!add_text("-", 1)) return false;
    // Negating as unsigned also works for the lowest value, whose magnitude a long long cannot
    // hold.
    return add_uint(0ull - static_cast<unsigned long long>(value));
}

int ElementBuilder::add_property(int kind, const char *escaped_value,
                                 const upnpav_filter_values *filter) {
    return write_property_line(*this, kind, escaped_value, filter, Insert::kAsIs);
}

int ElementBuilder::add_property_escaping(int kind, const char *raw_value,
                                          const upnpav_filter_values *filter) {
    return write_property_line(*this, kind, raw_value, filter, Insert::kEscaping);
}

int ElementBuilder::add_date(const char *escaped_value, const upnpav_filter_values *filter) {
    return write_date_line(*this, escaped_value, filter, Insert::kAsIs);
}

int ElementBuilder::add_date_escaping(const char *raw_value, const upnpav_filter_values *filter) {
    return write_date_line(*this, raw_value, filter, Insert::kEscaping);
}

char *ElementBuilder::take() {
    char *out = nullptr;
    if (state_ == State::kOk) {
        out = static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_XML, len_ + 1));
        if (out != nullptr) std::memcpy(out, buf_, len_ + 1);
    }
    release();
    // Reset after a failure too, so too_long() must be asked before take().
    state_ = State::kOk;
    return out;
}

}  // namespace upnpav
