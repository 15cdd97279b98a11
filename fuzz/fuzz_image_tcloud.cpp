// The tcloud photo writer; see fuzz_photo.h.
#include "fuzz_photo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    return upnpav_fuzz::fuzz_photo_writer(bytes, size, libupnpav_xml_create_image_item_tag_tcloud, 0);
}
