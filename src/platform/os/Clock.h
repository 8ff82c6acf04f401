#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vortal {

/// A calendar date and time of day in the local time zone.
struct LocalTime
{
    int32_t year = 1970;
    int32_t month = 1; ///< 1 January .. 12 December
    int32_t day = 1;   ///< 1..31
    int32_t hour = 0;  ///< 0..23
    int32_t minute = 0;
    int32_t second = 0; ///< 0..60 (60 on a leap second)
};

/// The time sources of the engine: a monotonic clock for ticks, stopwatches and the profiler, and the
/// local wall-clock time for log time stamps. Code takes a `Clock&` so that tests can hand in a fake one.
class Clock
{
public:
    static constexpr int64_t kNanosPerSecond = 1'000'000'000;
    static constexpr int64_t kNanosPerMillisecond = 1'000'000;
    static constexpr int64_t kTicksPerSecond = 60;

    virtual ~Clock() = default;

    /// Time since an arbitrary fixed origin; never goes back. At least 0.
    virtual std::chrono::nanoseconds monotonic() const = 0;

    /// The local date and time now.
    virtual LocalTime localTime() const = 0;

    /// Whole milliseconds of the monotonic time.
    int64_t milliseconds() const { return monotonic().count() / kNanosPerMillisecond; }

    /// Whole sixtieths of a second of the monotonic time, in 64 bits so that it never wraps.
    int64_t ticks60() const { return ticks60Of(monotonic()); }

    /// Whole sixtieths of a second in a span of monotonic time. Seconds and the rest are scaled apart,
    /// so the product cannot overflow for any time a 64-bit count of nanoseconds holds.
    static int64_t ticks60Of(std::chrono::nanoseconds time)
    {
        const int64_t ns = time.count();
        return ns / kNanosPerSecond * kTicksPerSecond +
               ns % kNanosPerSecond * kTicksPerSecond / kNanosPerSecond;
    }
};

/// The time in the C library's asctime form, "Wed Dec  9 07:05:03 2026\n" (the weekday follows from the
/// date); empty for a date that has none.
std::string AsctimeText(const LocalTime& time);

/// The process's real clock (std::chrono::steady_clock and the C library's local time). It holds no state.
const Clock& SystemClock();

} // namespace vortal
