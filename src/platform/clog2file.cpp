// File logger: one time-stamped line per message, flushed at once.  Line
// breaks inside a message are written as \r and \n so that a value from the
// network cannot forge a log line.
#include "upnpav_platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

// Stamps after 2038 need a 64-bit time_t where long has 32 bits.
static_assert(sizeof(std::time_t) >= 8, "32-bit targets build with _TIME_BITS=64");

// Appends time-stamped text and hex dumps to a file, one mutex per log. The mutex is held from the
// stamp to the flush, so lines of several threads do not mix within one log. The clock is shared
// by all logs of the process. A log starts with clog2file_init and ends with clog2file_exit, which
// takes no lock: by then no other thread may be using it.
struct clog2file {
    FILE *file;
    std::mutex mutex;
};

namespace {

// Returns seconds since 1970; NULL means the system time.
std::atomic<int64_t (*)(void)> g_clock{nullptr};

// The caller holds the log's mutex. A clock that returns 0 gives "1970-01-01T00:00:00Z " in UTC,
// whatever the local time zone.
void write_stamp(FILE *f) {
    char stamp[32];
    int64_t (*clock)(void) = g_clock.load(std::memory_order_relaxed);
    std::time_t now = clock != nullptr ? static_cast<std::time_t>(clock()) : std::time(nullptr);
    std::tm tm_utc;
    gmtime_r(&now, &tm_utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
    std::fputs(stamp, f);
    std::fputc(' ', f);
}

// Goes by len, not by a terminator. The three bytes a, line feed, b come out as the four
// characters a\nb.
void write_escaped(FILE *f, const char *text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (c == '\n') {
            std::fputs("\\n", f);
        } else if (c == '\r') {
            std::fputs("\\r", f);
        } else {
            std::fputc(c, f);
        }
    }
}

}  // namespace

extern "C" {

clog2file *clog2file_init(const char *path) {
    if (path == nullptr) return nullptr;
    FILE *f = std::fopen(path, "a");
    if (f == nullptr) return nullptr;
    auto *log = new (std::nothrow) clog2file;
    // Without a log object nobody could close the file later, so it is closed here.
    if (log == nullptr) {
        std::fclose(f);
        return nullptr;
    }
    log->file = f;
    return log;
}

void clog2file_vxmsg(clog2file *log, const char *format, va_list args) {
    if (log == nullptr || format == nullptr) return;
    char stack[1024];
    va_list copy;
    // vsnprintf uses up the list it is given. The first pass works on a copy so that args is still
    // fresh for a second one.
    va_copy(copy, args);
    int n = std::vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    if (n < 0) return;
    char *text = stack;
    // n leaves out the terminator: 1023 characters just fit the stack buffer, 1024 need a heap
    // block of 1025 bytes.
    if (static_cast<size_t>(n) >= sizeof stack) {
        text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
        if (text == nullptr) {
            text = stack;  // keep what fitted
            n = sizeof stack - 1;
        } else {
            std::vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
        }
    }
    {
        // Taken only after formatting, so slow formatting does not hold up other threads.
        std::lock_guard<std::mutex> lock(log->mutex);
        write_stamp(log->file);
        write_escaped(log->file, text, static_cast<size_t>(n));
        std::fputc('\n', log->file);
        std::fflush(log->file);
    }
    if (text != stack) std::free(text);
}

void clog2file_buf(clog2file *log, const char *title, const void *data, size_t length) {
    if (log == nullptr) return;
    std::lock_guard<std::mutex> lock(log->mutex);
    write_stamp(log->file);
    if (title != nullptr) write_escaped(log->file, title, std::strlen(title));
    std::fprintf(log->file, " (%zu bytes)\n", length);
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Sixteen bytes a row: 20 bytes give row 00000000 with 16 values and row 00000010 with 4. NULL
    // data leaves just the heading.
    for (size_t off = 0; bytes != nullptr && off < length; off += 16) {
        std::fprintf(log->file, "  %08zx ", off);
        for (size_t i = off; i < off + 16 && i < length; ++i) std::fprintf(log->file, " %02x", bytes[i]);
        std::fputc('\n', log->file);
    }
    std::fflush(log->file);
}

void clog2file_set_clock(int64_t (*clock)(void)) { g_clock.store(clock, std::memory_order_relaxed); }

void clog2file_exit(clog2file *log) {
    if (log == nullptr) return;
    std::fclose(log->file);
    delete log;
}

}  // extern "C"
