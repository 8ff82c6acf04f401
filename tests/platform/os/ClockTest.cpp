/*
 * Checks time conversion, the hand-driven fake clock, the system clock and the asctime text. The
 * conversion is a static function tested on bare durations, while both clocks are read through the
 * same calls, so their results come from one interface. The text test rebuilds each date as a C
 * library tm and compares the two strings.
 */
#include "platform/os/FakeClock.h"
#include "platform/os/SteadyClock.h"

#include <ctime>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Clock, SixtiethsOfASecond)
{
    // Milliseconds at which the 32-bit product milliseconds x 60 wraps: 2^32 / 60 = 71582788.27 (19.88 h).
    constexpr int64_t kWrapMs = 71582788;
    // A sixtieth is 16,666,666.67 ns and the result is truncated, so the first whole tick comes at
    // 16,666,667 ns. At kWrapMs + 1 the product is 4,294,967,340, which 32 bits would cut to 44
    // and so to 0 ticks. The last row fits in 64-bit nanoseconds, but multiplying it by 60 before
    // dividing would not.
    const struct
    {
        nanoseconds time;
        int64_t ticks;
    } cases[] = {
        {nanoseconds(0), 0},
        {nanoseconds(16'666'666), 0}, // just below 1/60 s
        {nanoseconds(16'666'667), 1},
        {seconds(1), 60},
        {milliseconds(1'500), 90},
        {milliseconds(kWrapMs), 4'294'967},
        {milliseconds(kWrapMs + 1), 4'294'967},
        {milliseconds(kWrapMs + 17), 4'294'968},
        {hours(20), 4'320'000},
        {hours(24 * 100), 518'400'000},
        {seconds(9'000'000'000) + nanoseconds(999'999'999), 540'000'000'059}, // 285 years
    };
    for (const auto& c : cases)
        EXPECT_EQ(Clock::ticks60Of(c.time), c.ticks) << c.time.count();
}

TEST(Clock, FakeClockMovesOnlyForward)
{
    FakeClock clock(hours(20), {2026, 12, 9, 7, 5, 3});
    EXPECT_EQ(clock.ticks60(), 4'320'000);
    EXPECT_EQ(clock.milliseconds(), 72'000'000);
    clock.advance(milliseconds(250));
    EXPECT_EQ(clock.milliseconds(), 72'000'250);
    // 250 ms adds 15 ticks to the 20 h start.
    EXPECT_EQ(clock.ticks60(), 4'320'015);
    // A negative step leaves the time where it was.
    clock.advance(milliseconds(-5000));
    EXPECT_EQ(clock.milliseconds(), 72'000'250);
    EXPECT_EQ(clock.localTime().day, 9);
    clock.setLocalTime({2027, 1, 2, 3, 4, 5});
    EXPECT_EQ(clock.localTime().year, 2027);
}

TEST(Clock, SystemClockIsMonotonicAndLocalTimeInRange)
{
    const Clock& clock = SystemClock();
    nanoseconds last = clock.monotonic();
    for (int i = 0; i < 1000; ++i) {
        const nanoseconds now = clock.monotonic();
        // Equal readings are allowed, since two calls may fall within the clock's resolution.
        ASSERT_GE(now, last);
        last = now;
    }
    const LocalTime local = clock.localTime();
    EXPECT_GE(local.year, 2024);
    EXPECT_TRUE(local.month >= 1 && local.month <= 12);
    EXPECT_TRUE(local.day >= 1 && local.day <= 31);
    EXPECT_TRUE(local.hour >= 0 && local.hour <= 23);
    EXPECT_TRUE(local.minute >= 0 && local.minute <= 59);
    // 60 admits a leap second.
    EXPECT_TRUE(local.second >= 0 && local.second <= 60);
}

/// The asctime form against the C library's own asctime of the same date (whose weekday timegm finds).
TEST(Clock, AsctimeTextIsTheCLibrarysForm)
{
    // Covers a one-digit day, a leap day, the epoch, the first second beyond a signed 32-bit
    // time_t, and March of 2100, which is not a leap year.
    const LocalTime times[] = {{2026, 12, 9, 7, 5, 3},   {2000, 2, 29, 23, 59, 59}, {1970, 1, 1, 0, 0, 0},
                               {1999, 12, 31, 12, 0, 9}, {2038, 1, 19, 3, 14, 8},   {2100, 3, 1, 0, 0, 0}};
    for (const LocalTime& t : times) {
        std::tm parts{};
        // tm counts years from 1900 and months from 0.
        parts.tm_year = t.year - 1900;
        parts.tm_mon = t.month - 1;
        parts.tm_mday = t.day;
        parts.tm_hour = t.hour;
        parts.tm_min = t.minute;
        parts.tm_sec = t.second;
        const std::time_t when = ::timegm(&parts); // fills in the weekday
        ASSERT_NE(when, static_cast<std::time_t>(-1));
        char text[64] = {};
        ASSERT_NE(::asctime_r(&parts, text), nullptr);
        // asctime_r ends its text with a newline, so AsctimeText must return one too.
        EXPECT_EQ(AsctimeText(t), text) << t.year << "-" << t.month << "-" << t.day;
    }
    // timegm would turn this date into 2 March, so it is checked apart from the loop: the answer
    // is empty text, not a shifted date.
    EXPECT_EQ(AsctimeText({2026, 2, 30, 0, 0, 0}), "") << "a date that does not exist";
}

} // namespace
} // namespace vortal
