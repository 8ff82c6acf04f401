#pragma once

#include <cstdint>

namespace vortal {

/// Converts a millisecond tick count to ticks of 1/60 s: ms x 60 / 1000, computed in 64 bits so that the
/// product cannot wrap (a 32-bit product would wrap after about 19.9 hours); the result wraps only after
/// 2^32 sixtieths of a second (about 828 days).
constexpr uint32_t ticks60FromMilliseconds(uint64_t milliseconds)
{
    constexpr uint64_t kTicksPerSecond = 60;
    constexpr uint64_t kMillisecondsPerSecond = 1000;
    return static_cast<uint32_t>(milliseconds * kTicksPerSecond / kMillisecondsPerSecond);
}

/// The monotonic clock in ticks of 1/60 s. Used by the lamp timer and the idle throttle.
uint32_t GetTicks60();

} // namespace vortal
