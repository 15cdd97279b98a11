// The picture formats the DLNA image profiles know, for writers that ask for
// the parameters of many sizes of one picture: the file is looked at once.
#ifndef UPNPAV_CT_DLNA_PROFILE_H
#define UPNPAV_CT_DLNA_PROFILE_H

#include <cstdint>

namespace upnpav {

enum class PictureFormat : uint8_t { kOther, kJpeg, kPng, kGif };

// By the platform's tests of the file name.
PictureFormat picture_format(const char *filename);

// libupnpav_get_dlna_params_for_image for a file of `format`.
void picture_params(PictureFormat format, int convert, uint32_t width, uint32_t height, uint32_t *profile_id_out,
                    uint32_t *ci_out, uint32_t *flags_out);

}  // namespace upnpav

#endif
