/*
 * Runs the vertical cubic scaler TscaleBCY on small synthetic images and compares its lines with a
 * whole-image reference from the test support. The source hands the image over in strips of varied
 * height, so a result that depends on where a strip ends shows up as a mismatch. The output height
 * is set on the stage before a run and stays in force over repeated runs. Other cases read the
 * weight table between init and term, or stop the source early.
 */
#include "stages/spatial/scale/TscaleBCY.h"
#include "stages/spatial/SpatialTestSupport.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::cubicReference;
using test::Plane;
using test::planeOf;
using test::TestHub;
using test::work16Image;

/// Height changes by the cubic scaler against the reference.
struct HeightCase
{
    uint32_t format;
    int32_t inHeight;
    int32_t outHeight;
};

// The plain TEST cases below share this suite name but not the fixture. Instantiated cases run as
// Heights/CubicHeight, so a filter on CubicHeight.* alone selects just the plain ones.
class CubicHeight : public ::testing::TestWithParam<HeightCase>
{};

TEST_P(CubicHeight, BitExactWithTheReferenceAtEveryStripHeight)
{
    const HeightCase c = GetParam();
    TestHub hub;
    TscaleBCY stage(hub.hub());
    stage.setOutputHeight(c.outHeight);
    const test::TestImage image = work16Image(c.format, 11, c.inHeight);
    const Plane in = planeOf(image);
    const Plane want = cubicReference<false>(in, c.outHeight);
    // The stage must equal the first reference bit for bit, but may differ from this one by up to
    // 5 levels a sample.
    const Plane exact = cubicReference<false>(in, c.outHeight, true);
    for (int32_t strip : {1, 2, 3, 7, 64}) {
        const test::ChainRun run = test::runStage(stage, image, strip, 4);
        ASSERT_TRUE(run.ok()) << "strip " << strip;
        const Plane got = planeOf(run, 11, static_cast<int32_t>(image.map.samples()));
        ASSERT_EQ(got.height, c.outHeight) << "strip " << strip;
        EXPECT_EQ(got.data, want.data) << "strip " << strip;
        for (size_t i = 0; i < got.data.size(); ++i)
            ASSERT_LE(std::abs(got.data[i] - exact.data[i]), 5) << "sample " << i;
        EXPECT_EQ(run.mapAfterTerm.height(), c.outHeight);
    }
    test::ExpectSecondJobChangesNothing(stage, image);
}

// Reductions and enlargements are both covered. For 64 to 2 the step is 63 / 1 = 63 lines, so the
// window jumps far past its own five lines between the two outputs.
INSTANTIATE_TEST_SUITE_P(Heights, CubicHeight,
                         ::testing::Values(HeightCase{kFmtGray16, 101, 51}, HeightCase{kFmtRgb48, 100, 34},
                                           HeightCase{kFmtRgb48, 5, 17}, HeightCase{kFmtGray16, 64, 2},
                                           HeightCase{kFmtRgb48, 30, 29}, HeightCase{kFmtGray16, 9, 40}));

TEST(CubicHeight, HalvingOneHundredAndOneLinesUsesTheSixTenthsRowOnEveryLine)
{
    TestHub hub;
    TscaleBCY stage(hub.hub());
    stage.setOutputHeight(51);
    const test::TestImage image = work16Image(kFmtGray16, 6, 101);
    test::TestSource source(hub.hub(), image, 3);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ASSERT_EQ(stage.init(), kErrNone);
    ASSERT_EQ(stage.weights().size(), 51u);
    for (size_t i = 0; i < 51; ++i) {
        EXPECT_EQ(stage.weights()[i].centre, static_cast<int32_t>(2 * i));
        // The step is 100 / 50 = 2 lines, so the fraction is the same on each output line and one
        // row of weights serves all 51. The row sums to 16384, which is 1.0 under the 14-bit shift
        // used further down.
        EXPECT_EQ(stage.weights()[i].weights, (std::array<int32_t, 5>{0, -786, 6946, 11403, -1179}));
        EXPECT_EQ(stage.advances()[i], i + 1 < 51 ? 2 : 0);
    }
    (void)stage.term();
    (void)stage.setSource(nullptr);
}

TEST(CubicHeight, TheEndCentresOnTheLastLines)
{
    // 101 to 51 ends centred on line 100, 100 to 34 on line 99: the window keeps advancing past the end.
    for (const auto& [in, out] : {std::pair{101, 51}, std::pair{100, 34}}) {
        TestHub hub;
        TscaleBCY stage(hub.hub());
        stage.setOutputHeight(out);
        // Each line holds its own index, so a window centred on another line shows in the last lines.
        const test::TestImage image =
            work16Image(kFmtGray16, 5, in, 300, 300, [](int64_t, int64_t y, int64_t) {
                return static_cast<uint16_t>(y * 100);
            });
        const test::ChainRun run = test::runStage(stage, image, 7);
        ASSERT_TRUE(run.ok());
        const std::vector<uint16_t> s = run.samples16();
        const Plane want = cubicReference<false>(planeOf(image), out);
        EXPECT_EQ(s, want.data);
    }
}

TEST(CubicHeight, EqualHeightsSkipRequestedHeightOneBecomesTwoAndFourLinesAreRefused)
{
    TestHub hub;
    TscaleBCY stage(hub.hub());
    stage.setOutputHeight(12);
    stage.setResolution(77);
    const test::TestImage image = work16Image(kFmtGray16, 6, 12);
    test::ChainRun run = test::runStage(stage, image, 5);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.bytes == image.bytes);
    EXPECT_EQ(run.mapAfterInit.yResolution(), 77u);

    stage.setOutputHeight(1);
    run = test::runStage(stage, image, 5);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.lines, 2);

    // Four lines fail at init, while the five-line input in the list of heights above is accepted.
    run = test::runStage(stage, work16Image(kFmtGray16, 6, 4), 5);
    EXPECT_EQ(run.init, kErrBadGeometry);
}

TEST(CubicHeight, AnUpstreamDryEarlyEndsTheImageWithTheLinesWhoseCentreCame)
{
    TestHub hub;
    TscaleBCY stage(hub.hub());
    stage.setOutputHeight(50);
    const test::TestImage image = work16Image(kFmtGray16, 5, 100);
    test::TestSource source(hub.hub(), image, 4);
    source.setDeliverLines(41); // lines 0..40 arrive
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    const test::ChainRun run = test::runChain(stage, 6);
    ASSERT_TRUE(run.ok());
    // Centres c(i) = trunc(i x 99/49 + 0.5): those up to line 40 came, i = 0..20.
    EXPECT_EQ(run.lines, 21);
    EXPECT_EQ(run.mapAfterTerm.height(), 21);
    // The lines received are the image: the reference over those 41 lines, with the last replicated.
    Plane received = planeOf(image);
    received.height = 41;
    received.data.resize(5 * 41);
    const std::vector<uint16_t> got = run.samples16();
    for (int32_t i = 0; i < 21; ++i) {
        const test::Tap t = test::tapAt(i * (99.0 / 49.0) + 0.5);
        for (int32_t x = 0; x < 5; ++x) {
            int64_t v = 0;
            for (int k = 0; k < 5; ++k)
                v += static_cast<int64_t>(received.at(x, t.centre + k - 2, 0)) * t.w[static_cast<size_t>(k)];
            // Adding 8192, half of 16384, rounds to nearest before the shift. Negative weights can
            // push the sum outside 16 bits, hence the clamp.
            EXPECT_EQ(got[static_cast<size_t>(i * 5 + x)], test::clamp16((v + 8192) >> 14)) << i;
        }
    }
    (void)stage.setSource(nullptr);
}

} // namespace
} // namespace vortal
