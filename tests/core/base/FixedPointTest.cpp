// 16.16 conversions against their closed definitions.

#include "core/base/FixedPoint.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One unit is 1/65536, so 0.25 becomes 16384. The row 32767.99999 scales to about 2147483647.34,
// which still truncates into int32_t range, so the cast in the table is well defined. Values
// beyond the range clamp to the nearest limit and NaN gives 0.
TEST(FixedPointTest, DoubleToFixedTruncatesAndSaturates)
{
    struct Row
    {
        double in;
        int32_t out;
    };
    const Row rows[] = {
        {0.25, 16384},
        {-0.25, -16384},
        {1.0 / 131072.0, 0},   // half a unit truncates to 0
        {-1.0 / 131072.0, 0},  // toward zero, also below 0
        {-3.0 / 131072.0, -1}, // -1.5 units -> -1
        {40000.0, 0x7FFFFFFF},
        {-40000.0, std::numeric_limits<int32_t>::min()},
        {2147483647.0 / 65536.0, 0x7FFFFFFF},
        {32767.99999, static_cast<int32_t>(32767.99999 * 65536.0)},
        {-32768.0, std::numeric_limits<int32_t>::min()},
        {-32768.0 - 1.0 / 131072.0, std::numeric_limits<int32_t>::min()},
        {kInf, 0x7FFFFFFF},
        {-kInf, std::numeric_limits<int32_t>::min()},
        {kNaN, 0},
        {-kNaN, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(doubleToFixed(row.in), row.out) << row.in;
}

// Unlike the double conversion, half a unit (1/131072) gives 1 here instead of 0, and its negative
// gives -1.
TEST(FixedPointTest, FloatToFixedRoundsHalfAwayFromZeroAndSaturates)
{
    struct Row
    {
        float in;
        int32_t out;
    };
    const Row rows[] = {
        {1.0f / 131072.0f, 1},
        {-1.0f / 131072.0f, -1},
        {0.25f, 16384},
        {-0.25f, -16384},
        {1.0f / 262144.0f, 0}, // a quarter unit rounds to 0
        {40000.0f, 0x7FFFFFFF},
        {-40000.0f, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<float>::infinity(), 0x7FFFFFFF},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // The streamed input names the failing row, since the loop itself does not.
    for (const Row& row : rows)
        EXPECT_EQ(floatToFixed(row.in), row.out) << row.in;
}

TEST(FixedPointTest, RoundTripKeepsUnitSteps)
{
    // A double holds each int32_t exactly, and dividing by a power of two loses no bits.
    // Truncation therefore returns the same integer, even at both limits.
    for (const int32_t v : {0, 1, -1, 65536, -65536, 12345678, std::numeric_limits<int32_t>::max(),
                            std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(fixedToDouble(v), v / 65536.0);
        EXPECT_EQ(doubleToFixed(fixedToDouble(v)), v);
    }
}

} // namespace
} // namespace vortal
