/*
 * Checks the mirror stage against the rule that output pixel i is input pixel width - 1 - i, for
 * 16-bit samples, for 1-bit lines with padding and for a probe that is passed on to the source.
 * The pixel tests compare a full run with the generated input. The probe test sets the stage up by
 * hand, with a source that answers with the column it was asked for.
 */
#include "stages/spatial/geometry/Tmirror.h"

#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelProbe.h"
#include "stages/spatial/SpatialTestSupport.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::Plane;
using test::planeOf;
using test::TestHub;
using test::work16Image;

constexpr int32_t kImage = 3;

class TmirrorPixels : public ::testing::TestWithParam<std::pair<uint32_t, int32_t>>
{};

TEST_P(TmirrorPixels, PixelIBecomesPixelWidthMinusOneMinusI)
{
    const auto [format, width] = GetParam();
    TestHub hub;
    Tmirror stage(hub.hub(), kImage);
    stage.setMirror(true);
    const test::TestImage image = work16Image(format, width, 5);
    const test::ChainRun run = test::runStage(stage, image, 2);
    ASSERT_TRUE(run.ok());
    const Plane in = planeOf(image);
    const Plane got = planeOf(run, width, in.samples);
    // The sample index c is the same on both sides: pixels change places, but the samples inside
    // one keep their order. At width 7, pixel 0 comes from pixel 6 and pixel 3 stays.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < in.samples; ++c)
                ASSERT_EQ(got.at(x, y, c), in.at(width - 1 - x, y, c));
    test::ExpectStripHeightChangesNothing(stage, image);
    test::ExpectSecondJobChangesNothing(stage, image);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TmirrorPixels,
                         ::testing::Values(std::pair{kFmtRgb48, 7}, std::pair{kFmtRgb48, 8},
                                           std::pair{kFmtGray16, 9}, std::pair{kFmtGray16, 1}));

/// Bit x of a 1-bit line, the first pixel in the most significant bit.
bool bitAt(const uint8_t* line, int32_t x)
{
    return (line[x / 8] >> (7 - x % 8)) & 1;
}

TEST(Tmirror, BiLevelLinesMirrorTheirWidthAndKeepThePaddingAtTheEnd)
{
    // At width 13, output bit 0 comes from input bit 12 while bits 13 to 15 keep their own values;
    // reversing whole bytes would bring that padding to the front.
    for (int32_t width : {16, 13, 9, 1, 31}) {
        TestHub hub;
        Tmirror stage(hub.hub(), kImage);
        stage.setMirror(true);
        const test::TestImage image = test::TestImage::pattern(kFmtHalftone1, width, 3);
        const test::ChainRun run = test::runStage(stage, image, 2);
        ASSERT_TRUE(run.ok());
        const int64_t stride = image.map.bytesPerLine();
        for (int64_t y = 0; y < 3; ++y) {
            const uint8_t* in = image.line(y);
            const uint8_t* out = run.bytes.data() + y * stride;
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(bitAt(out, x), bitAt(in, width - 1 - x)) << width << " " << x;
            for (int32_t x = width; x < stride * 8; ++x)
                ASSERT_EQ(bitAt(out, x), bitAt(in, x)) << "padding bit " << x;
        }
    }
}

TEST(Tmirror, OffByDefaultAndOtherLayoutsPassUnmirrored)
{
    TestHub hub;
    Tmirror stage(hub.hub(), kImage);
    const test::TestImage image = work16Image(kFmtRgb48, 6, 3);
    test::ChainRun run = test::runStage(stage, image, 2);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(stage.isSkipped());
    EXPECT_TRUE(run.bytes == image.bytes);
    // The same stage with mirroring on: now it is the layout that lets the bytes through
    // unchanged.
    stage.setMirror(true);
    const test::TestImage rgbi = work16Image(kFmtRgbi64, 6, 3);
    run = test::runStage(stage, rgbi, 2);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.bytes == rgbi.bytes);
}

/// A source end that answers the column it was asked for as the probe's colour.
class ColumnProbeSource : public test::TestSource
{
public:
    using TestSource::TestSource;
    int32_t probePixel(PixelProbe* probe) override
    {
        // The cast wraps a negative column: -1 is answered as 65535.
        probe->colour[0] = static_cast<uint16_t>(probe->x);
        return 1;
    }
};

TEST(Tmirror, TheProbeColumnIsMirroredInsideTheImage)
{
    TestHub hub;
    hub.publish(kIMorientation, ImageId(kImage), 0);
    Tmirror stage(hub.hub(), kImage);
    stage.setMirror(true);
    const test::TestImage image = work16Image(kFmtGray16, 10, 4);
    // Declared after the stage and so destroyed before it, which is why the test ends by detaching
    // it.
    ColumnProbeSource source(hub.hub(), image, 4);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ASSERT_EQ(stage.init(), kErrNone);
    auto ask = [&](int32_t x) {
        PixelProbe probe;
        probe.x = x;
        EXPECT_EQ(stage.probePixel(&probe), 1);
        EXPECT_EQ(probe.x, x) << "the record gets its column back";
        return probe.colour[0];
    };
    EXPECT_EQ(ask(0), 9);
    EXPECT_EQ(ask(9), 0);
    EXPECT_EQ(ask(3), 6);
    // 9 - 25 is -16, which is held at column 0.
    EXPECT_EQ(ask(25), 0) << "kept inside the image";
    // Changed after init, so the stage has to look at the orientation when it is asked. The image
    // is 4 lines high, hence 3 for column 0.
    hub.set(kIMorientation, ImageId(kImage), 1);
    EXPECT_EQ(ask(0), 3) << "a quarter turn mirrors along the height";
    EXPECT_EQ(ask(-1), 65535) << "a negative column passes unchanged";
    (void)stage.term();
    (void)stage.setSource(nullptr);
}

} // namespace
} // namespace vortal
