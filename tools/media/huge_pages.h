// Memory of megabytes that is about to be written once from end to end,
// fresh from the system: in huge pages that is a few faults, not one every
// 4 KiB.  A hint only, where the system has none it does nothing.
#pragma once

#include <cstddef>

namespace media {

// For the whole 2 MiB stretches inside [data, data + bytes); nothing below
// 4 MiB.
void prefer_huge_pages(const void *data, size_t bytes);

}  // namespace media
