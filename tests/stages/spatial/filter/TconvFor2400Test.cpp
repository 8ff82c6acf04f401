/*
 * Checks a horizontal filter stage against a plain model of its taps, in both filtering modes and
 * with one, three and four samples a pixel. The mode is published on a hub under the image's
 * number before configure, and the run's samples are then compared with the model's. Two rows
 * computed by hand back up the model, and other modes and bi-level data have to come through byte
 * for byte.
 */
#include "stages/spatial/filter/TconvFor2400.h"

#include "core/base/MessageIds.h"
#include "stages/spatial/SpatialTestSupport.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::Plane;
using test::planeOf;
using test::TestHub;
using test::work16Image;

constexpr int32_t kImage = 7;

/// The filter written from its taps over the whole image: each of the first three samples (the first of
/// one or two) of the pixels with a full neighbourhood, the rest copied.
Plane filterReference(const Plane& in, int32_t mode)
{
    // Both sets of taps sum to 8, the divisor below, so a flat area keeps its value.
    const std::array<int32_t, 9> taps = mode == 1 ? std::array<int32_t, 9>{0, 0, -1, 2, 6, 2, -1, 0, 0}
                                                  : std::array<int32_t, 9>{-1, 1, 1, 1, 4, 1, 1, 1, -1};
    // Columns closer than this to a side are copied. In mode 1 a width of 4 leaves nothing to
    // filter and a width of 5 only x = 2.
    const int32_t reach = mode == 1 ? 2 : 4;
    const int32_t filtered = in.samples >= 3 ? 3 : 1;
    Plane out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = reach; x < in.width - reach; ++x)
            for (int32_t c = 0; c < filtered; ++c) {
                int32_t v = 0;
                // Skipping zero taps also keeps the reads inside the row: in mode 1 at x = 2, k =
                // -4 would ask for x = -2.
                for (int32_t k = -4; k <= 4; ++k)
                    if (taps[static_cast<size_t>(k + 4)] != 0)
                        v += taps[static_cast<size_t>(k + 4)] * in.at(x + k, y, c);
                // Fractions round down, so 65535 / 8 gives 8191. Negative sums end at 0 through
                // the clamp.
                out.set(x, y, c) = test::clamp16(static_cast<int32_t>(std::floor(v / 8.0)));
            }
    return out;
}

struct FilterCase
{
    uint32_t format;
    int32_t mode;
    int32_t width;
};

class RowFilter : public ::testing::TestWithParam<FilterCase>
{};

TEST_P(RowFilter, MatchesTheTapsOverTheWholeImage)
{
    const FilterCase c = GetParam();
    TestHub hub;
    hub.publish(kIMconvFor2400Mode, ImageId(kImage), c.mode);
    TconvFor2400 stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(2), kErrNone);
    const test::TestImage image = work16Image(c.format, c.width, 6);
    const test::ChainRun run = test::runStage(stage, image, 4, 3);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(planeOf(run, c.width, static_cast<int32_t>(image.map.samples())).data,
              filterReference(planeOf(image), c.mode).data);
    test::ExpectStripHeightChangesNothing(stage, image);
    test::ExpectSecondJobChangesNothing(stage, image);
}

// The last four cases are narrow: widths 4, 8 and 3 have no pixel with a full neighbourhood in
// their mode, and width 5 has one.
INSTANTIATE_TEST_SUITE_P(Kernels, RowFilter,
                         ::testing::Values(FilterCase{kFmtGray16, 1, 40}, FilterCase{kFmtGray16, 2, 40},
                                           FilterCase{kFmtRgb48, 1, 33}, FilterCase{kFmtRgb48, 2, 33},
                                           FilterCase{kFmtRgbi64, 1, 20}, FilterCase{kFmtRgbi64, 2, 20},
                                           FilterCase{kFmtRgb48, 1, 4}, FilterCase{kFmtRgb48, 2, 8},
                                           FilterCase{kFmtGray16, 1, 5}, FilterCase{kFmtGray16, 2, 3}));

TEST(RowFilter, AnImpulseAndAStep)
{
    TestHub hub;
    hub.publish(kIMconvFor2400Mode, ImageId(kImage), 1);
    TconvFor2400 stage(hub.hub(), kImage);
    (void)stage.configure(2);
    // The centre gets 6 * 40000 / 8 = 30000 and its direct neighbours 2 * 40000 / 8 = 10000.
    const test::TestImage impulse = work16Image(kFmtGray16, 11, 1, 300, 300, [](int64_t x, int64_t, int64_t) {
        return static_cast<uint16_t>(x == 5 ? 40000 : 0);
    });
    test::ChainRun run = test::runStage(stage, impulse, 1);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.samples16(), (std::vector<uint16_t>{0, 0, 0, 0, 10000, 30000, 10000, 0, 0, 0, 0}))
        << "-v/8 two pixels away clamps to 0";
    // At x = 4 the taps on the bright side sum to 2 - 1 = 1, giving 8191; at x = 5 they sum to 7,
    // giving 57343.
    const test::TestImage step = work16Image(kFmtGray16, 10, 1, 300, 300, [](int64_t x, int64_t, int64_t) {
        return static_cast<uint16_t>(x < 5 ? 0 : 65535);
    });
    run = test::runStage(stage, step, 1);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.samples16(), (std::vector<uint16_t>{0, 0, 0, 0, 8191, 57343, 65535, 65535, 65535, 65535}))
        << "the undershoot at 3 clamps to 0, the overshoot at 6 (9v/8) to 65535";
}

TEST(RowFilter, ModeZeroUnknownModesAndBiLevelDataPassUntouched)
{
    for (int32_t mode : {0, 3, -1}) {
        TestHub hub;
        hub.publish(kIMconvFor2400Mode, ImageId(kImage), mode);
        TconvFor2400 stage(hub.hub(), kImage);
        (void)stage.configure(2);
        const test::TestImage image = work16Image(kFmtRgb48, 30, 4);
        const test::ChainRun run = test::runStage(stage, image, 3);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(stage.isSkipped());
        EXPECT_TRUE(run.bytes == image.bytes) << "mode " << mode;
    }
    TestHub hub;
    hub.publish(kIMconvFor2400Mode, ImageId(kImage), 1);
    TconvFor2400 stage(hub.hub(), kImage);
    (void)stage.configure(2);
    // Mode 1 filters 16-bit data, so here the one-bit format alone has to make the stage pass the
    // lines on.
    const test::TestImage art = test::TestImage::pattern(kFmtLineArt1, 64, 4);
    const test::ChainRun run = test::runStage(stage, art, 3);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.bytes == art.bytes);
}

} // namespace
} // namespace vortal
