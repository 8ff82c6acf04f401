/*
 * Reads the system's monotonic and local time and shares one stateless clock object across the
 * process.
 */
#include "platform/os/SteadyClock.h"

#include <ctime>

namespace vortal {
namespace {

constexpr int32_t kTmYearBase = 1900;

} // namespace

std::chrono::nanoseconds SteadyClock::monotonic() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

LocalTime SteadyClock::localTime() const
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (::localtime_r(&now, &parts) == nullptr)
        return {};
    // std::tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes year
    // 2024, month 1.
    return {parts.tm_year + kTmYearBase,
            parts.tm_mon + 1,
            parts.tm_mday,
            parts.tm_hour,
            parts.tm_min,
            parts.tm_sec};
}

const Clock& SystemClock()
{
    static const SteadyClock clock;
    return clock;
}

} // namespace vortal
