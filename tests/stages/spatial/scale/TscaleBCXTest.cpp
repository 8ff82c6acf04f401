/*
 * Checks the scaling stages from the inside out: first the cubic weight rows alone, then the width
 * scalers against a whole-image reference or a lerp in doubles, and last four stages under the
 * shared strip-height and repeated-job checks. Cubic positions are rounded to fifths of a pixel,
 * so the cubic output is held to two references, one bit-exact and one with the exact kernel and a
 * small tolerance. The output size is set on a stage before its run.
 */
#include "stages/spatial/scale/CubicWeights.h"
#include "stages/spatial/scale/Tscale.h"
#include "stages/spatial/scale/TscaleBCX.h"
#include "stages/spatial/scale/TscaleBCY.h"
#include "stages/spatial/scale/TscaleX.h"
#include "stages/spatial/SpatialTestSupport.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::cubicReference;
using test::Plane;
using test::planeOf;
using test::TestHub;
using test::work16Image;

// The six weight rows that occur, from the table of the scalers' design: fq 0, 0.2, ..., 1.0.
TEST(CubicWeights, TheSixRowsOfTheFifths)
{
    // Weights are fixed point with 16384 as 1.0, for the pixels from centre - 2 to centre + 2.
    // Rows q and 5 - q mirror each other: 0.2 has -1048, 14942, 2752, -262 and 0.8 has the same
    // numbers reversed.
    const std::array<std::array<int32_t, 5>, 6> rows{{{0, 0, 16384, 0, 0},
                                                      {0, -1048, 14942, 2752, -262},
                                                      {0, -1179, 11403, 6946, -786},
                                                      {0, -786, 6946, 11403, -1179},
                                                      {0, -262, 2752, 14942, -1048},
                                                      {0, 0, 0, 16384, 0}}};
    // The last position is 10.95 because 11.0 would have centre 11 and fraction 0. Rounded to five
    // fifths, 10.95 keeps centre 10 and puts the full weight on the right neighbour.
    const double positions[6] = {10.0, 10.2, 10.4, 10.6, 10.8, 10.95};
    for (size_t q = 0; q < rows.size(); ++q) {
        const CubicTap tap = cubicTapAt(positions[q]);
        EXPECT_EQ(tap.centre, 10);
        EXPECT_EQ(tap.weights, rows[q]) << "fq " << q / 5.0;
        int32_t sum = 0;
        for (int32_t w : tap.weights)
            sum += w;
        EXPECT_NEAR(sum, 16384, 2);
    }
    EXPECT_EQ(cubicTapAt(7.0).weights, rows[0]);
    EXPECT_EQ(cubicTapAt(7.5).weights, rows[3]) << "0.5 rounds to 0.6";
    EXPECT_EQ(cubicTapAt(7.95).weights, rows[5]) << "0.95 rounds to 1.0 on the same centre";
    EXPECT_EQ(cubicTapAt(7.95).centre, 7);
}

/// Width changes by the cubic scaler against the whole-image reference, grey and colour.
struct WidthCase
{
    uint32_t format;
    int32_t inWidth;
    int32_t outWidth;
};

class CubicWidth : public ::testing::TestWithParam<WidthCase>
{};

TEST_P(CubicWidth, BitExactWithTheReferenceAndCloseToTheExactKernel)
{
    const WidthCase c = GetParam();
    TestHub hub;
    TscaleBCX stage(hub.hub());
    stage.setOutputWidth(c.outWidth);
    const test::TestImage image = work16Image(c.format, c.inWidth, 9);
    // Of the 9 rows, these strips take one at a time, four with a remainder of one, and all at
    // once; the samples must not differ.
    for (int32_t strip : {1, 4, 9}) {
        const test::ChainRun run = test::runStage(stage, image, strip, 5);
        ASSERT_TRUE(run.ok());
        const Plane got = planeOf(run, c.outWidth, static_cast<int32_t>(image.map.samples()));
        const Plane in = planeOf(image);
        EXPECT_EQ(got.data, cubicReference<true>(in, c.outWidth).data) << "strip " << strip;
        const Plane exact = cubicReference<true>(in, c.outWidth, true);
        for (size_t i = 0; i < got.data.size(); ++i)
            ASSERT_LE(std::abs(got.data[i] - exact.data[i]), 5) << "sample " << i;
        EXPECT_EQ(run.mapAfterTerm.width(), c.outWidth);
        // Integer arithmetic that multiplies first: 300 x 101 / 37 gives 818, while dividing first
        // would give 8 x 101 = 808.
        EXPECT_EQ(run.mapAfterTerm.xResolution(), 300u * c.outWidth / c.inWidth);
    }
}

// The pairs cover whole and fractional ratios, enlargement (37 to 101) and strong reduction (300
// to 7). An input of 5 pixels is just as wide as the five taps.
INSTANTIATE_TEST_SUITE_P(Widths, CubicWidth,
                         ::testing::Values(WidthCase{kFmtGray16, 100, 50}, WidthCase{kFmtRgb48, 100, 50},
                                           WidthCase{kFmtRgb48, 90, 60}, WidthCase{kFmtGray16, 37, 101},
                                           WidthCase{kFmtRgb48, 5, 17}, WidthCase{kFmtRgb48, 1003, 251},
                                           WidthCase{kFmtGray16, 300, 7}));

TEST(CubicWidth, HalvingTakesEveryEvenPixelAndRatioOneAndAHalfAlternates)
{
    TestHub hub;
    TscaleBCX stage(hub.hub());
    stage.setOutputWidth(50);
    const test::TestImage image = work16Image(kFmtGray16, 100, 3);
    const test::ChainRun run = test::runStage(stage, image, 3);
    ASSERT_TRUE(run.ok());
    const Plane in = planeOf(image);
    const Plane got = planeOf(run, 50, 1);
    // At ratio 2 the positions are 0, 2, 4 and so on, with fraction 0, whose row has its whole
    // weight on the centre. Odd pixels therefore leave no trace in the output.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 50; ++x)
            ASSERT_EQ(got.at(x, y, 0), in.at(2 * x, y, 0));

    stage.setOutputWidth(60);
    const test::TestImage wide = work16Image(kFmtGray16, 90, 1);
    ASSERT_TRUE(test::runStage(stage, wide, 1).ok());
    // Positions 0, 1.5, 3, 4.5 ...: the half fractions take the 0.6 row.
    (void)stage.init();
    // The weights are read between init() and term(). Position 1.5 has centre 1 and fraction 0.5,
    // rounded to 0.6; position 3 falls on a pixel.
    EXPECT_EQ(stage.weights()[1].weights, (std::array<int32_t, 5>{0, -786, 6946, 11403, -1179}));
    EXPECT_EQ(stage.weights()[2].weights, (std::array<int32_t, 5>{0, 0, 16384, 0, 0}));
    (void)stage.term();
}

TEST(CubicWidth, EqualWidthsSkipButTheResolutionIsWritten)
{
    TestHub hub;
    TscaleBCX stage(hub.hub());
    stage.setOutputWidth(40);
    stage.setResolution(123);
    const test::TestImage image = work16Image(kFmtRgb48, 40, 4);
    const test::ChainRun run = test::runStage(stage, image, 2);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.bytes == image.bytes);
    EXPECT_EQ(run.mapAfterInit.xResolution(), 123u);
}

TEST(CubicWidth, BiLevelAndFourSampleDataPassUntouchedAndNarrowInputIsRefused)
{
    TestHub hub;
    TscaleBCX stage(hub.hub());
    stage.setOutputWidth(20);
    for (uint32_t format : {kFmtLineArt1, kFmtRgbi64}) {
        // Line art gets a grey image here only as a placeholder, replaced by a bit pattern just
        // below.
        test::TestImage image = work16Image(format == kFmtLineArt1 ? kFmtGray16 : format, 40, 3);
        if (format == kFmtLineArt1)
            image = test::TestImage::pattern(kFmtLineArt1, 40, 3);
        const test::ChainRun run = test::runStage(stage, image, 2);
        ASSERT_TRUE(run.ok()) << format;
        EXPECT_TRUE(run.bytes == image.bytes) << format;
        EXPECT_EQ(run.mapAfterInit.width(), 40) << format;
    }
    // Four pixels are fewer than the five taps of the kernel, so init() refuses the job.
    const test::ChainRun narrow = test::runStage(stage, work16Image(kFmtGray16, 4, 3), 2);
    EXPECT_EQ(narrow.init, kErrBadGeometry);
}

TEST(LinearWidth, WithinOneOfTheDoubleLerpAndTheLastPixelUnderThePointer)
{
    TestHub hub;
    TscaleX stage(hub.hub());
    stage.setOutputWidth(9);
    const test::TestImage image = work16Image(kFmtRgb48, 5, 2);
    const test::ChainRun run = test::runStage(stage, image, 1);
    ASSERT_TRUE(run.ok());
    const Plane in = planeOf(image);
    const Plane got = planeOf(run, 9, 3);
    // The step is 16.16 fixed point, (5 - 1) x 65536 / 9, truncated. Output pixel 1 lies at 0.444
    // and mixes about 56 % of input pixel 0 with 44 % of pixel 1.
    const uint32_t step = 4 * 65536 / 9;
    ASSERT_EQ(step, 29127u);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 9; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const double pos = static_cast<double>(x) * step / 65536.0;
                const auto i = static_cast<int64_t>(pos);
                const double f = pos - static_cast<double>(i);
                // The last output pixel copies the input pixel under its position without a lerp.
                // The others have a right neighbour inside the image: pixel 7 at 3.11 reads 3 and
                // 4.
                const double lerp = x == 8 ? in.at(i, y, c) : in.at(i, y, c) * (1 - f) + in.at(i + 1, y, c) * f;
                EXPECT_LE(std::fabs(got.at(x, y, c) - lerp), 1.0) << x << " " << c;
            }
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(got.at(8, 0, c), in.at(3, 0, c)) << "position 3.555 truncated";

    // Widths above 32768: the step needs more than 32 bits of (width - 1) x 65536.
    TscaleX wide(hub.hub());
    wide.setOutputWidth(3);
    const test::TestImage long_ = work16Image(kFmtGray16, 70001, 1);
    const test::ChainRun far = test::runStage(wide, long_, 1);
    ASSERT_TRUE(far.ok());
    const Plane w = planeOf(far, 3, 1);
    const Plane src = planeOf(long_);
    EXPECT_EQ(w.at(0, 0, 0), src.at(0, 0, 0));
    // 70000 x 65536 is 4587520000, and a third of it as step puts pixel 2 at 46666.67. A product
    // wrapped to 32 bits would put it at 2976.
    EXPECT_EQ(w.at(2, 0, 0), src.at(46666, 0, 0));
}

TEST(ScalingStages, KeepTheKitInvariants)
{
    TestHub hub;
    TscaleX linear(hub.hub());
    linear.setOutputWidth(29);
    TscaleBCX cubicX(hub.hub());
    cubicX.setOutputWidth(13);
    TscaleBCY cubicY(hub.hub());
    cubicY.setOutputHeight(31);
    Tscale box(hub.hub(), nullptr, nullptr);
    (void)box.configure(0);
    box.setResolution(75);
    // The casts give the braced list one element type, without which it cannot be deduced. Each
    // stage object goes through both formats, so it also has to take a format change between jobs.
    for (Transform* stage : {static_cast<Transform*>(&linear), static_cast<Transform*>(&cubicX),
                             static_cast<Transform*>(&cubicY), static_cast<Transform*>(&box)}) {
        for (uint32_t format : {kFmtRgb48, kFmtGray16}) {
            const test::TestImage image = work16Image(format, 37, 45);
            SCOPED_TRACE(stage->getName());
            test::ExpectStripHeightChangesNothing(*stage, image);
            test::ExpectSecondJobChangesNothing(*stage, image);
        }
    }
}

} // namespace
} // namespace vortal
