// The sizes of the scaled copies a photo is offered in.
#include "libupnpav_xml/xml_photo.h"

namespace {

// Wide and square photos are scaled by width, tall ones by height.
constexpr uint32_t kScaleWidths[upnpav::kMaxScaledCopies] = {1280, 1024, 800, 640};
// 786, not 768: the copies' URLs, which clients keep in their caches, carry it.
constexpr uint32_t kScaleHeights[upnpav::kMaxScaledCopies] = {1024, 786, 600, 480};

// The other side of a copy whose scaled side becomes `target`.  Single
// precision on purpose, every step rounded to float (volatile keeps an x87
// FPU from holding more): the result is part of cached URLs, and exact
// arithmetic differs for some photos (1920 x 1080 gives 800 x 449 here).
// target < side, so the ratio exceeds 1 + 1/1280 and the quotient stays
// below 2^32.
uint32_t other_side(uint32_t side, uint32_t other, uint32_t target) {
    volatile float s = static_cast<float>(side);
    volatile float o = static_cast<float>(other);
    volatile float t = static_cast<float>(target);
    volatile float ratio = s / t;
    volatile float n = o / ratio;
    return static_cast<uint32_t>(n);
}

}  // namespace

namespace upnpav {

size_t photo_scaled_copies(uint32_t width, uint32_t height, PhotoSize (&out)[kMaxScaledCopies]) {
    const bool tall = width < height;
    const uint32_t *table = tall ? kScaleHeights : kScaleWidths;
    const uint32_t side = tall ? height : width;
    const uint32_t other = tall ? width : height;
    size_t count = 0;
    for (size_t i = 0; i < kMaxScaledCopies; ++i) {
        const uint32_t target = table[i];
        if (target >= side) continue;
        const uint32_t n = other_side(side, other, target);
        if (n == 0 || n == other) continue;
        out[count++] = tall ? PhotoSize{n, target} : PhotoSize{target, n};
    }
    return count;
}

}  // namespace upnpav
