#include "core/base/Saturate.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Saturate, DoubleToInt32Table)
{
    struct Case
    {
        double in;
        int32_t out;
    };
    const Case cases[] = {
        {0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {2147483647.0, INT32_MAX},
        {2147483647.9, INT32_MAX},
        {2147483648.0, INT32_MAX},
        {1e300, INT32_MAX},
        {kInf, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},
        {-1e300, INT32_MIN},
        {-kInf, INT32_MIN},
        {kNaN, 0},
        {-kNaN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(saturateCast<int32_t>(c.in), c.out) << c.in;
}

TEST(Saturate, OtherWidths)
{
    EXPECT_EQ(saturateCast<uint16_t>(-3.0), 0);
    EXPECT_EQ(saturateCast<uint16_t>(65535.7), 65535);
    EXPECT_EQ(saturateCast<uint16_t>(70000.0), 65535);
    EXPECT_EQ(saturateCast<uint32_t>(4294967296.0), UINT32_MAX);
    EXPECT_EQ(saturateCast<int64_t>(9.3e18), INT64_MAX);
    EXPECT_EQ(saturateCast<int64_t>(-9.3e18), INT64_MIN);
    EXPECT_EQ(saturateCast<int64_t>(-4.5e18), static_cast<int64_t>(-4.5e18));
    EXPECT_EQ(saturateCast<uint64_t>(kNaN), 0u);
    EXPECT_EQ(saturateCast<int8_t>(200.0), 127);
}

TEST(Saturate, IntegerNarrowing)
{
    EXPECT_EQ(saturateCast<int32_t>(int64_t{1} << 40), INT32_MAX);
    EXPECT_EQ(saturateCast<int32_t>(-(int64_t{1} << 40)), INT32_MIN);
    EXPECT_EQ(saturateCast<uint8_t>(-1), 0);
    EXPECT_EQ(saturateCast<int16_t>(uint64_t{40000}), 32767);
    EXPECT_EQ(saturateCast<int16_t>(-123), -123);
}

TEST(Saturate, RoundAddHalfTruncatesTowardZero)
{
    struct Case
    {
        double in;
        int32_t out;
    };
    // x + 0.5 truncated toward zero: halves go up, and negative values move toward zero.
    const Case cases[] = {{0.49, 0},  {0.5, 1},  {1.5, 2},        {2.4999, 2}, {-0.4, 0},
                          {-0.5, 0},  {-0.6, 0}, {-1.4, 0},       {-1.5, -1},  {-1.6, -1},
                          {-2.7, -2}, {kNaN, 0}, {3e9, INT32_MAX}};
    for (const Case& c : cases)
        EXPECT_EQ(roundAddHalf<int32_t>(c.in), c.out) << c.in;
}

} // namespace
} // namespace vortal
