/*
 * Checks the ramp lookup at, between and beyond its bounds, for positive, negative and equal
 * bounds.
 */
#include "stages/spatial/restore/RampTable.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

TEST(RampTable, LinearBetweenTheBoundsAndFlatOutside)
{
    const RampTable texture(2550, 12750);
    ASSERT_TRUE(texture.valid());
    // The span is 12750 - 2550 = 10200, so 7650 lies 5100 above the lower bound and gives 0.5.
    const std::pair<int64_t, double> cases[] = {{-100000, 0.0}, {2549, 0.0}, {2550, 0.0}, {7650, 0.5},
                                                {12750, 1.0},   {12751, 1.0}, {1 << 20, 1.0}};
    for (const auto& [x, want] : cases)
        EXPECT_DOUBLE_EQ(texture.lookup(x), want) << x;
    // One step above the lower bound already counts, so the table is not quantised more coarsely
    // than whole inputs.
    EXPECT_DOUBLE_EQ(texture.lookup(2551), 1.0 / 10200.0);

    const RampTable confidence(-300, -100);
    EXPECT_DOUBLE_EQ(confidence.lookup(-301), 0.0);
    EXPECT_DOUBLE_EQ(confidence.lookup(-200), 0.5);
    EXPECT_DOUBLE_EQ(confidence.lookup(-99), 1.0);

    const RampTable step(-50, -50); // equal bounds: 0 up to and including the bound, 1 above it
    EXPECT_DOUBLE_EQ(step.lookup(-51), 0.0);
    EXPECT_DOUBLE_EQ(step.lookup(-50), 0.0);
    EXPECT_DOUBLE_EQ(step.lookup(-49), 1.0);
}

} // namespace
} // namespace vortal
