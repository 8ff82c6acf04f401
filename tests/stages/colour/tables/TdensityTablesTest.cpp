#include "stages/colour/tables/TdensityTables.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace vortal {
namespace {

/// The two formulas, written out here independently of the tables.
uint16_t expectedDensity(int32_t i)
{
    const double v = i == 0 ? 1.0 : i;
    return static_cast<uint16_t>(std::trunc(-std::log10(v / 65535.0) * 65535.0 / 4.9));
}

uint16_t expectedLinear(int32_t i)
{
    return static_cast<uint16_t>(std::trunc(std::pow(10.0, -(i / 65535.0) * 4.9) * 65535.0));
}

TEST(TdensityTables, EveryEntryFollowsTheFormulas)
{
    TdensityTables tables;
    ASSERT_TRUE(tables.build());
    for (int32_t i = 0; i < TdensityTables::kSize; ++i) {
        ASSERT_EQ(tables.linearToDensity(i), expectedDensity(i)) << "linear " << i;
        ASSERT_EQ(tables.densityToLinear(i), expectedLinear(i)) << "density " << i;
    }
}

TEST(TdensityTables, KnownValuesAndClamping)
{
    TdensityTables tables;
    ASSERT_TRUE(tables.build());
    struct Case
    {
        int32_t argument;
        uint16_t density;
        uint16_t linear;
    };
    // Density 1.0 is a tenth of full scale; arguments outside 0..65535 read the end entries.
    // The second and third columns of the rows other than the named ones were worked out apart, in Python.
    const Case cases[] = {
        {0, 64417, 65535},   {1, 64417, 65523}, {255, 32231, 62720}, {6553, 13374, 21208},
        {13374, 9231, 6554}, {65535, 0, 0},     {-1, 64417, 65535},  {INT32_MIN, 64417, 65535},
        {65536, 0, 0},       {INT32_MAX, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tables.linearToDensity(c.argument), c.density) << c.argument;
        EXPECT_EQ(tables.densityToLinear(c.argument), c.linear) << c.argument;
    }
}

TEST(TdensityTables, LaterHandlesFindTheSameTables)
{
    auto first = std::make_unique<TdensityTables>();
    ASSERT_TRUE(first->build());
    TdensityTables second;
    first.reset(); // the tables belong to the process, not to the handle
    ASSERT_TRUE(second.build());
    EXPECT_EQ(second.linearToDensity(6553), 13374);
    TdensityTables unbuilt; // answers through the formulas until it is built
    EXPECT_FALSE(unbuilt.isBuilt());
    EXPECT_EQ(unbuilt.linearToDensity(6553), 13374);
    EXPECT_EQ(unbuilt.densityToLinear(13374), 6554);
}

TEST(TdensityTablesThread, TwoThreadsBuildAndLookUpAtOnce)
{
    constexpr int kRounds = 200;
    auto work = [](std::vector<uint32_t>* sums) {
        for (int round = 0; round < kRounds; ++round) {
            TdensityTables handle;
            if (!handle.build())
                return;
            uint32_t sum = 0;
            for (int32_t i = 0; i < TdensityTables::kSize; i += 97)
                sum += handle.linearToDensity(i) + handle.densityToLinear(i);
            sums->push_back(sum);
        }
    };
    std::vector<uint32_t> a, b;
    std::thread one(work, &a);
    std::thread two(work, &b);
    one.join();
    two.join();
    ASSERT_EQ(a.size(), static_cast<size_t>(kRounds));
    ASSERT_EQ(b.size(), static_cast<size_t>(kRounds));
    uint32_t expected = 0;
    for (int32_t i = 0; i < TdensityTables::kSize; i += 97)
        expected += expectedDensity(i) + expectedLinear(i);
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(a[static_cast<size_t>(round)], expected);
        EXPECT_EQ(b[static_cast<size_t>(round)], expected);
    }
}

} // namespace
} // namespace vortal
