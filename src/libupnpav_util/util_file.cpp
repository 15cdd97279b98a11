// File helpers: copy a file, write a block to a file.  Both report failure
// wherever it shows: a full disk often surfaces only when the stream is
// flushed or closed.
#include "libupnpav_util/upnpav_common.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

// Files above 2 GB must open and copy whole where long has 32 bits.
static_assert(sizeof(off_t) >= 8, "32-bit targets build with _FILE_OFFSET_BITS=64");

namespace {

constexpr size_t kCopyChunk = 512;

// Opening the destination for writing empties it, so a copy onto the source
// itself (through another path or a hard link too) would lose the file.
bool is_same_file(FILE *src, const char *dst_path) {
    struct stat s, d;
    if (fstat(fileno(src), &s) != 0 || stat(dst_path, &d) != 0) return false;
    return s.st_dev == d.st_dev && s.st_ino == d.st_ino;
}

// Closes the stream; false when buffered bytes could not be written.
bool close_written(FILE *f) {
    bool ok = std::fflush(f) == 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" {

int libupnpav_copy_file(const char *src_path, const char *dst_path) {
    if (src_path == nullptr || dst_path == nullptr) return -1;
    FILE *src = std::fopen(src_path, "rb");
    if (src == nullptr) return -1;
    if (is_same_file(src, dst_path)) {
        std::fclose(src);
        return -1;
    }
    FILE *dst = std::fopen(dst_path, "wb");
    if (dst == nullptr) {
        std::fclose(src);
        return -1;
    }

    // What was written stays when the copy fails half-way.
    int result = 0;
    char buf[kCopyChunk];
    for (;;) {
        size_t got = std::fread(buf, 1, sizeof buf, src);
        if (got > 0 && std::fwrite(buf, 1, got, dst) != got) {
            result = -1;
            break;
        }
        if (got < sizeof buf) {
            if (std::ferror(src)) result = -1;
            break;
        }
    }
    if (!close_written(dst)) result = -1;
    std::fclose(src);
    return result;
}

int libupnpav_write_to_file(const char *path, const void *data, int length, int append) {
    if (path == nullptr || data == nullptr || length < 1) return -1;
    FILE *f = std::fopen(path, append != 0 ? "a" : "w+");
    if (f == nullptr) return -1;
    size_t n = static_cast<size_t>(length);
    bool ok = std::fwrite(data, 1, n, f) == n;
    if (!close_written(f)) ok = false;
    return ok ? 0 : -1;
}

}  // extern "C"
