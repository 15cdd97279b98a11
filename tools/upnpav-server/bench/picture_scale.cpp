// Time and peak memory of one scaled copy of a JPEG: decoded whole (stb, as
// the picture cache did) or at libjpeg's DCT-scaled size (as it does now),
// then resized and written as the cache writes it.  One way per process, so
// that the peak is that way's own:
//
//   bench_upnpav_server_pictures whole|dct PHOTO WIDTH HEIGHT [COPIES]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "jpeg_scale.h"

namespace {

void append(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

bool copy(bool dct, const char *path, int width, int height, size_t *bytes_out) {
    server::Pixels p;
    std::string why;
    if (dct) {
        if (!server::decode_jpeg_scaled(path, width, height, 50u * 1000 * 1000, &p, &why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return false;
        }
    } else {
        unsigned char *pixels = stbi_load(path, &p.width, &p.height, &p.channels, 0);
        if (pixels == nullptr) return false;
        p.data.assign(pixels, pixels + static_cast<size_t>(p.width) * p.height * p.channels);
        stbi_image_free(pixels);
    }
    std::vector<unsigned char> out(static_cast<size_t>(width) * height * p.channels);
    if (!stbir_resize_uint8(p.data.data(), p.width, p.height, 0, out.data(), width, height, 0, p.channels))
        return false;
    std::string bytes;
    if (!stbi_write_jpg_to_func(append, &bytes, width, height, p.channels, out.data(), 88)) return false;
    *bytes_out = bytes.size();
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5 || (std::strcmp(argv[1], "whole") != 0 && std::strcmp(argv[1], "dct") != 0)) {
        std::fprintf(stderr, "usage: %s whole|dct PHOTO WIDTH HEIGHT [COPIES]\n", argv[0]);
        return 2;
    }
    bool dct = std::strcmp(argv[1], "dct") == 0;
    int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    int copies = argc > 5 ? std::atoi(argv[5]) : 10;
    size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i)
        if (!copy(dct, argv[2], width, height, &bytes)) return 1;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%s %s %dx%d: %.1f ms a copy, peak RSS %ld KB, %zu bytes\n", argv[1], argv[2], width, height,
                ms / copies, ru.ru_maxrss, bytes);
    return 0;
}
