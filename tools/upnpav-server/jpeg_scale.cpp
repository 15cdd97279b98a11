/*
 * Opens a JPEG file, checks its header against the caller's limits and decodes it row by row into
 * the caller's Pixels, shrunk in steps of an eighth. decode_jpeg_scaled owns the open file and
 * hands it to decode, which makes the libjpeg calls in the order they need. A fatal libjpeg error
 * does not return: error_exit stores the message and jumps back into decode, which frees the
 * decoder and reports false.
 */
#include "jpeg_scale.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace server {

namespace {

// mgr must stay the first member: libjpeg holds only a pointer to it, and error_exit casts that
// pointer back to the whole struct.
struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void error_exit(j_common_ptr cinfo) {
    ErrorJump *e = reinterpret_cast<ErrorJump *>(cinfo->err);
    e->mgr.format_message(cinfo, e->message);
    longjmp(e->jump, 1);
}

// Drops libjpeg's warnings and trace messages, so damaged data that it can patch over still
// decodes and counts as success.
extern "C" void quiet(j_common_ptr, int) {}

// The scaled size as libjpeg rounds it (up).
int scaled_side(int side, int eighths) { return static_cast<int>((static_cast<int64_t>(side) * eighths + 7) / 8); }

// libjpeg jumps back here on an error: nothing with a destructor may live
// in this frame between setjmp and the jump, so the rows go into a buffer
// the caller owns and sized before decoding starts.
bool decode(FILE *f, int want_width, int want_height, uint64_t max_source_pixels, Pixels *out, std::string *why) {
    jpeg_decompress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = error_exit;
    err.mgr.emit_message = quiet;
    err.message[0] = '\0';
    // Set before jpeg_create_decompress, since that call can already fail through error_exit.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        why->assign("the picture cannot be read: ").append(err.message);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
        static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height > max_source_pixels ||
        cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&cinfo);
        why->assign("not a picture that can be scaled");
        return false;
    }
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    // The scale goes between the header, which gives the source size, and the start, which fixes
    // output_width and output_height.
    cinfo.scale_num = static_cast<unsigned>(jpeg_scale_eighths(static_cast<int>(cinfo.image_width),
                                                               static_cast<int>(cinfo.image_height), want_width,
                                                               want_height));
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    size_t row = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components);
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->channels = cinfo.output_components;
    // Sized before any row is read; a bad_alloc here would unwind over
    // nothing that libjpeg jumps to.
    out->data.resize(row * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW line = out->data.data() + row * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

// Both sides must reach the wanted size. 4000 x 3000 for 640 x 480 gives 500 x 375 at 1/8, too
// small, then 1000 x 750 at 2/8, so the result is 2.
int jpeg_scale_eighths(int width, int height, int want_width, int want_height) {
    for (int m = 1; m < 8; ++m)
        if (scaled_side(width, m) >= want_width && scaled_side(height, m) >= want_height) return m;
    return 8;
}

bool decode_jpeg_scaled(const std::string &path, int want_width, int want_height, uint64_t max_source_pixels,
                        Pixels *out, std::string *why) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why->assign("cannot open the picture: ").append(std::strerror(errno));
        return false;
    }
    bool ok = decode(f, want_width, want_height, max_source_pixels, out, why);
    std::fclose(f);
    // An error midway leaves a partly filled buffer; width, height and channels may stay set.
    if (!ok) out->data.clear();
    return ok;
}

}  // namespace server
