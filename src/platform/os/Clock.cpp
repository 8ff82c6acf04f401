/*
 * Formats a calendar date and time as fixed-layout English text, whatever the process's locale.
 */
#include "platform/os/Clock.h"

#include <chrono>
#include <cstdio>

namespace vortal {

std::string AsctimeText(const LocalTime& time)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::chrono::year_month_day date{std::chrono::year(time.year),
                                           std::chrono::month(static_cast<unsigned>(time.month)),
                                           std::chrono::day(static_cast<unsigned>(time.day))};
    // 30 February fails here, before the weekday is worked out from the date and the month indexes
    // its table.
    if (!date.ok())
        return {};
    const std::chrono::weekday weekday{std::chrono::sys_days(date)};
    char text[64];
    // c_encoding counts from Sunday as 0, as kDays does: 9 December 2026 gives 3, "Wed".
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[weekday.c_encoding()],
                  kMonths[time.month - 1], static_cast<int>(time.day), static_cast<int>(time.hour),
                  static_cast<int>(time.minute), static_cast<int>(time.second), static_cast<int>(time.year));
    return text;
}

} // namespace vortal
