/*
 * Holds the process's one library mutex, made on first use.
 */
#include <mutex>

#include "object_source.h"

namespace media {

std::mutex &library_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace media
