/*
 * Multiplies the system's page count by its page size, giving 0 when either is unavailable.
 */
#include "platform/os/PhysicalMemory.h"

#include <limits>
#include <unistd.h>

namespace vortal {

int64_t physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Dividing first avoids signed overflow; too large a product becomes the maximum.
    if (pages > std::numeric_limits<int64_t>::max() / pageSize)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(pages) * pageSize;
}

} // namespace vortal
