// ElementBuilder: the one frame every DIDL-Lite writer builds its element in.
//
// A writer adds the pieces of its element in order and takes the result as
// one new text:
//
//     upnpav::ElementBuilder b;
//     b.add_text("&lt;item id=&quot;");
//     b.add_escaped(id);                        // escaped twice, no allocation
//     b.add("&quot; restricted=&quot;%d&quot;&gt;", 0);
//     b.add_property_escaping(PROPERTY_ALBUM, album, filter);
//     b.add_text("&lt;/item&gt;");
//     char *element = b.take();                 // NULL if anything failed
//
// - Pieces go straight into one growing buffer: kInlineSize bytes inside the
//   builder, then a slab block of the module libupnpav_xml that doubles.  A
//   piece is never cut, however long.
// - The first failure (no memory, a format error, or the optional length
//   limit passed) is remembered: later additions are ignored and take()
//   returns NULL.  Nothing needs releasing after a failure.
// - take() returns the element as one new slab text (tag libupnpav_xml) of
//   exactly size() + 1 bytes, and leaves the builder empty and usable again.
// - The text so far is always zero-terminated (c_str()), so a writer can
//   hand a piece to the string lists without taking it.
//
// Property and date lines return the codes of append_property_line and
// append_date_line (xml_property.h): 0 written, 1 filtered out, -1 no value,
// a kind without a line, or the line could not be written.  The *_escaping
// variants escape the value on the way in; the plain ones insert it as it is
// (it must be escaped already).
//
// Not thread-safe; meant to live on the stack of one writer call.
#ifndef UPNPAV_XML_BUILDER_H
#define UPNPAV_XML_BUILDER_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libupnpav.h"

namespace upnpav {

class ElementBuilder {
public:
    static constexpr size_t kInlineSize = 4096;
    static constexpr size_t kNoLimit = SIZE_MAX;

    // `max_length`: the longest text the element may grow to; adding beyond
    // it fails the builder with too_long().
    explicit ElementBuilder(size_t max_length = kNoLimit) noexcept;
    ~ElementBuilder();
    ElementBuilder(const ElementBuilder &) = delete;
    ElementBuilder &operator=(const ElementBuilder &) = delete;

    // printf-like piece.  True when it was added.
    bool add(const char *format, ...) UPNPAV_PRINTF(2, 3);
    bool vadd(const char *format, va_list args) UPNPAV_PRINTF(2, 0);
    // Text added as it is; NULL adds nothing (and succeeds).
    bool add_text(const char *text) { return text == nullptr ? ok() : add_text(text, std::strlen(text)); }
    bool add_text(const char *text, size_t len) {
        // Inline for the common case, so that a literal's length is known
        // where it is added.
        if (state_ == State::kOk && len < cap_ - len_ && len <= max_length_ - len_) {
            std::memcpy(buf_ + len_, text, len);
            commit(len);
            return true;
        }
        return add_text_slow(text, len);
    }
    // Text escaped for both levels, as escape_xml_value writes it; NULL adds
    // nothing (and succeeds).
    bool add_escaped(const char *value);
    bool add_escaped(const char *value, size_t len);
    // Decimal numbers.
    bool add_uint(unsigned long long value);
    bool add_int(long long value);

    // One metadata line of `kind` (PROPERTY_* of xml_property.h).
    int add_property(int kind, const char *escaped_value, const upnpav_filter_values *filter);
    int add_property_escaping(int kind, const char *raw_value, const upnpav_filter_values *filter);
    // The dc:date line.
    int add_date(const char *escaped_value, const upnpav_filter_values *filter);
    int add_date_escaping(const char *raw_value, const upnpav_filter_values *filter);

    char *take();

    bool ok() const { return state_ == State::kOk; }
    bool too_long() const { return state_ == State::kTooLong; }
    size_t size() const { return len_; }
    const char *c_str() const { return buf_; }

    // Room for `extra` more bytes (and the terminator) at the end; returns
    // where they go, or nullptr once the builder has failed.  commit() then
    // counts the bytes actually written.
    char *reserve(size_t extra);
    void commit(size_t written) {
        len_ += written;
        buf_[len_] = '\0';
    }

private:
    enum class State : uint8_t { kOk, kNoMemory, kTooLong, kBadFormat };
    bool fail(State why);
    void release();
    bool add_text_slow(const char *text, size_t len);

    char *buf_;
    size_t len_;
    size_t cap_;  // bytes in buf_, terminator included
    size_t max_length_;
    State state_;
    char inline_[kInlineSize];
};

}  // namespace upnpav

#endif
