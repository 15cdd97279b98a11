/*
 * Asks the kernel for huge pages behind a large buffer, over its aligned middle only.
 */
#include "huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace media {

void prefer_huge_pages(const void *data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (bytes < 2 * kHuge) return;
    uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    // Start rounds up, end down: 5 MiB from address 1 MiB gives 2 to 6 MiB.
    uintptr_t start = (begin + kHuge - 1) & ~(kHuge - 1), end = (begin + bytes) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace media
