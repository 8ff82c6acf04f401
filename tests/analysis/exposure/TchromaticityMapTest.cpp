/*
 * Checks the chromaticity map against density and inverse density formulas recomputed here in
 * floating point. Pixels go in through addPixel, and the tests read back either single cell
 * weights or the centroid, which is compared with the ratio that the formulas give at a cell's
 * centre. The cases cover random colours, the lower channel limit, neutral greys, an empty map,
 * clearing, and sums too large for 32 bits.
 */
#include "analysis/exposure/TchromaticityMap.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>

namespace vortal {
namespace {

/// The density code of a 16-bit value, from the formula.
int32_t densityOf(int32_t v)
{
    // Raising 0 to 1 keeps the logarithm finite.
    return static_cast<int32_t>(-std::log10(std::max(v, 1) / 65535.0) * 65535.0 / 4.9);
}

int32_t linearOf(double d)
{
    const double code = std::clamp(std::trunc(d), 0.0, 65535.0);
    return static_cast<int32_t>(std::pow(10.0, -(code / 65535.0) * 4.9) * 65535.0);
}

/// The ratio at the centre of cell coordinate m, from the formulas.
double ratioAt(double m)
{
    // For the neutral cell, m = 64: densityOf(1000) is 24294, plus 512 for the cell's centre gives
    // 24806, which turns back into 915, so the ratio is 0.915.
    return linearOf(densityOf(1000) + (m - 64.0) * 1024.0 + 512.0) / 1000.0;
}

TEST(TchromaticityMap, CellsAndWeightsFollowTheFormulas)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> channel(328, 65535);
    for (int i = 0; i < 2000; ++i) {
        TchromaticityMap map;
        const int32_t r = channel(random), g = channel(random), b = channel(random);
        map.addPixel(static_cast<uint16_t>(r), static_cast<uint16_t>(g), static_cast<uint16_t>(b));
        // Floor, not a plain cast: a difference of -1 belongs to cell 63, while truncation would
        // put it in 64.
        const int32_t x = static_cast<int32_t>(std::floor((densityOf(r) - densityOf(g)) / 1024.0)) + 64;
        const int32_t y = static_cast<int32_t>(std::floor((densityOf(b) - densityOf(g)) / 1024.0)) + 64;
        ASSERT_EQ(map.cell(x, y), (r + g + b) / 8192 + 2) << r << " " << g << " " << b;
        double rg = 0, bg = 0;
        map.centroid(rg, bg);
        EXPECT_DOUBLE_EQ(rg, ratioAt(x));
        EXPECT_DOUBLE_EQ(bg, ratioAt(y));
    }
}

TEST(TchromaticityMap, FloorNeutralAndEmptyMaps)
{
    TchromaticityMap map;
    map.addPixel(327, 40000, 40000);
    map.addPixel(40000, 327, 40000);
    map.addPixel(40000, 40000, 0);
    double rg = -1, bg = -1;
    map.centroid(rg, bg);
    EXPECT_DOUBLE_EQ(rg, 0.915); // nothing taken: the neutral cell
    EXPECT_DOUBLE_EQ(bg, 0.915);
    // 328 is the lowest channel value taken. The sum over the whole map is this one pixel's
    // weight, 9 + 2 = 11, which also shows that the three pixels before left nothing.
    map.addPixel(328, 40000, 40000);
    int64_t sum = 0;
    for (int32_t x = 0; x < 128; ++x)
        for (int32_t y = 0; y < 128; ++y)
            sum += map.cell(x, y);
    EXPECT_EQ(sum, (328 + 80000) / 8192 + 2);

    ASSERT_EQ(map.clear(), kErrNone);
    for (uint16_t v : {328, 1000, 20000, 65535}) {
        map.addPixel(v, v, v);
        EXPECT_EQ(map.cell(64, 64), (3 * v >> 13) + 2) << v;
        ASSERT_EQ(map.clear(), kErrNone);
    }
    // The last v is 64208; the next step, 65205, ends the loop before 16 bits can wrap.
    for (uint16_t v = 400; v < 65000; v += 997)
        map.addPixel(v, v, v);
    map.centroid(rg, bg);
    EXPECT_DOUBLE_EQ(rg, 0.915);
    EXPECT_DOUBLE_EQ(bg, 0.915);
    EXPECT_EQ(map.cell(-1, 0), 0);
    EXPECT_EQ(map.cell(0, 128), 0);
}

TEST(TchromaticityMap, ManyBrightSamplesInOneCell)
{
    // 3 million white samples weigh 75 million: x x weight passes 2^31 in the sums.
    TchromaticityMap map;
    constexpr int kSamples = 3'000'000;
    for (int i = 0; i < kSamples; ++i)
        map.addPixel(65535, 65535, 65535);
    EXPECT_EQ(map.cell(64, 64), int64_t{kSamples} * 25);
    double rg = 0, bg = 0;
    map.centroid(rg, bg);
    EXPECT_DOUBLE_EQ(rg, 0.915);
    EXPECT_DOUBLE_EQ(bg, 0.915);

    // A red cast beside them moves the centre of mass between the two cells.
    for (int i = 0; i < kSamples; ++i)
        map.addPixel(40000, 20000, 20000);
    const int32_t redX =
        static_cast<int32_t>(std::floor((densityOf(40000) - densityOf(20000)) / 1024.0)) + 64;
    const int64_t castWeight = (80000 >> 13) + 2;
    // The sample count cancels out. The cast lies in column 60 with weight 9 + 2 = 11, so mx =
    // (1600 + 660) / 36, about 62.8. Blue equals green in both colours, which leaves the other
    // axis at 64.
    const double mx = (64.0 * 25 + redX * castWeight) / (25.0 + castWeight);
    map.centroid(rg, bg);
    EXPECT_DOUBLE_EQ(rg, ratioAt(mx));
    EXPECT_DOUBLE_EQ(bg, 0.915);
}

} // namespace
} // namespace vortal
