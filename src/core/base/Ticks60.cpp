/*
 * Reads the steady clock, truncates it to whole milliseconds and converts those to sixtieths of a
 * second.
 */
#include "core/base/Ticks60.h"

#include <chrono>

namespace vortal {

uint32_t GetTicks60()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ticks60FromMilliseconds(static_cast<uint64_t>(ms));
}

} // namespace vortal
