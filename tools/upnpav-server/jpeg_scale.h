// JPEG pictures decoded at a fraction of their size: libjpeg's scaled
// inverse DCT gives the copy's pixels without the whole picture's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace server {

struct Pixels {
    std::vector<unsigned char> data;  // rows top down, no padding
    int width = 0, height = 0, channels = 0;  // 1 grey or 3 RGB
};

// The reduction M/8 (M of 1 to 8) that gives the smallest picture still at
// least want_width x want_height (the whole picture when it is smaller).
int jpeg_scale_eighths(int width, int height, int want_width, int want_height);

// Decodes the JPEG at `path` at the largest reduction that still gives at
// least want_width x want_height.  Refuses a picture of more than
// max_source_pixels (before scaling: a progressive one buffers them all),
// and CMYK ones.  False with a reason.
bool decode_jpeg_scaled(const std::string &path, int want_width, int want_height, uint64_t max_source_pixels,
                        Pixels *out, std::string *why);

}  // namespace server
