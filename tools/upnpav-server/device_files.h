// The device's files (SCPDs, icons), compiled in by device/embed.cmake.
#pragma once

#include <cstddef>

namespace server {

struct DeviceFile {
    const char *name;
    const unsigned char *data;
    size_t size;
};

extern const DeviceFile kDeviceFiles[];
extern const unsigned kDeviceFileCount;

}  // namespace server
