// The shipped clients.table, compiled in by device/embed.cmake.
#pragma once

#include "device_files.h"

namespace server {

extern const DeviceFile kClientTableFiles[];
extern const unsigned kClientTableFileCount;

}  // namespace server
