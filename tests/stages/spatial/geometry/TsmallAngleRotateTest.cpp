/*
 * Checks the deskew stage bit for bit against a reference that works out the inscribed size and
 * then samples the whole input for each output pixel. The stage holds only a band of input lines,
 * so runs at several strip heights have to give the same words as that reference. Other tests fix
 * the size and band for a known image, the angles that are applied, limited or ignored, refused
 * shapes, short input and the direction of the turn. Where the stage may alter the angle, the
 * reference is given the applied one.
 */
#include "stages/spatial/geometry/TsmallAngleRotate.h"

#include "stages/spatial/geometry/GeometryTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

using test::ChainRun;
using test::TestHub;
using test::TestImage;
using test::TestSource;

constexpr int32_t kImage = 4;

// Samples are interleaved and the lines follow each other without padding, the form in which a
// run's words are compared. A width or height of zero or less leaves the samples empty.
struct Deskewed
{
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint16_t> samples;
};

/// The whole-image deskew, written out plainly: the inscribed size, then every output pixel sampled from
/// the whole input by the bilinear mix, white where its source is outside.
Deskewed reference(const TestImage& image, double degrees)
{
    const double w = image.map.width();
    const double h = image.map.height();
    const int64_t spp = image.map.samples();
    const double radians = degrees * 3.141592653589793 / 180.0;
    const double cosine = std::cos(radians), sine = std::sin(radians);
    const double c = std::fabs(cosine), s = std::fabs(sine), t = std::fabs(std::tan(radians));
    // Solves a*c + b*s = w and a*s + b*c = h, the box around a turned a x b rectangle, for a. At
    // 1000 x 800 and 5 degrees a is 940.76, cut to 940. The divisor reaches 0 at 45 degrees, so
    // the angle has to stay below that.
    const auto a = static_cast<int64_t>((h * t - w) / (s * t - c));
    Deskewed out;
    // Uses a after the cut: (800 - 940 * s) / c is 720.8, cut to 720, and less 2 gives 718.
    out.height = static_cast<int64_t>((h - a * s) / c) - 2;
    out.width = a - 2;
    const double outCx = out.width / 2.0, outCy = out.height / 2.0, inCx = w / 2.0, inCy = h / 2.0;
    for (int64_t y = 0; y < out.height; ++y)
        for (int64_t x = 0; x < out.width; ++x) {
            // Turns about the centres: the middle of the output reads the middle of the input, and
            // at a positive angle a step to the right in the output moves up in the input.
            const double dx = x - outCx, dy = y - outCy;
            const double sx = dx * cosine + dy * sine + inCx;
            const double sy = dy * cosine - dx * sine + inCy;
            // The cast cuts toward zero, so a source between -1 and 0 becomes 0 and counts as
            // inside, with a negative weight.
            const auto ix = static_cast<int64_t>(sx), iy = static_cast<int64_t>(sy);
            // The last column and the last line count as outside because the mix also reads ix + 1
            // and iy + 1.
            const bool inside = ix >= 0 && ix < image.map.width() - 1 && iy >= 0 && iy < image.map.height() - 1;
            for (int64_t k = 0; k < spp; ++k) {
                if (!inside) {
                    out.samples.push_back(65535);
                    continue;
                }
                const int32_t pa = test::sampleOf(image, ix, iy, k), pb = test::sampleOf(image, ix + 1, iy, k);
                const int32_t pc = test::sampleOf(image, ix, iy + 1, k);
                const int32_t pd = test::sampleOf(image, ix + 1, iy + 1, k);
                const double fx = sx - ix, fy = sy - iy;
                const double top = (pb - pa) * fx + pa;
                const double bottom = (pd - pc) * fx + pc;
                // Across first, then down, and cut instead of rounded: with pa 100, pb 200, pc
                // 200, pd 300, fx 0.25 and fy 0.5, top is 125, bottom 225 and v 175. A bit-exact
                // comparison depends on this order of operations.
                const auto v = static_cast<int32_t>((bottom - top) * fy + top);
                // Weights from 0 to 1 stay in range by themselves; the clamp matters for the
                // negative ones.
                out.samples.push_back(static_cast<uint16_t>(std::clamp(v, 0, 65535)));
            }
        }
    return out;
}

/// A smooth image (a test of interpolation wants neighbours that differ, but not only by noise).
TestImage smoothImage(uint32_t format, int32_t width, int32_t height)
{
    TestImage image = test::work16Image(format, width, height);
    const int64_t spp = image.map.samples();
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            for (int64_t c = 0; c < spp; ++c) {
                const auto v = static_cast<uint16_t>((x * 397 + y * 211 + c * 7919 + (x * y * 13) % 1024) & 0xFFFF);
                std::memcpy(image.bytes.data() + y * image.map.bytesPerLine() + (x * spp + c) * 2, &v, 2);
            }
    return image;
}

class TsmallAngleRotateStage : public ::testing::Test
{
protected:
    TestHub board;
    void SetUp() override
    {
        board.publish(kIMcancelLevel, 0);
        board.publish(kIMfinalResolution, 300);
    }
};

struct DeskewCase
{
    uint32_t format;
    int32_t width, height;
    double degrees;
};

class TsmallAngleRotateReference : public TsmallAngleRotateStage, public ::testing::WithParamInterface<DeskewCase>
{};

TEST_P(TsmallAngleRotateReference, EqualsTheWholeImageReferenceBitExactlyAtEveryStripHeight)
{
    const DeskewCase& c = GetParam();
    const TestImage image = smoothImage(c.format, c.width, c.height);
    const Deskewed want = reference(image, c.degrees);
    TsmallAngleRotate stage(board.hub(), kImage);
    stage.setAngle(c.degrees);
    for (int32_t strip : {1, 2, 7, 64, c.height}) {
        const ChainRun run = test::runStage(stage, image, strip, 5);
        ASSERT_TRUE(run.ok()) << "strip " << strip;
        EXPECT_EQ(run.mapAfterTerm.width(), want.width);
        EXPECT_EQ(run.mapAfterTerm.height(), want.height);
        EXPECT_TRUE(test::words(run) == want.samples) << "strip " << strip;
    }
    // A stage that kept the whole input would pass the pixel checks above; this shows that the
    // band is smaller than the image.
    EXPECT_LT(stage.bandLines(), c.height);
    test::ExpectStripHeightChangesNothing(stage, image);
    test::ExpectSecondJobChangesNothing(stage, image);
}

std::vector<DeskewCase> deskewCases()
{
    std::vector<DeskewCase> cases;
    for (uint32_t format : {kFmtRgb48, kFmtGray16})
        for (double degrees : {0.3, -0.3, 5.0, -5.0, 25.0, -25.0})
            for (auto [w, h] : {std::pair{100, 160}, std::pair{200, 120}, std::pair{120, 120}})
                cases.push_back({format, w, h, degrees});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AnglesShapes, TsmallAngleRotateReference, ::testing::ValuesIn(deskewCases()));

TEST_F(TsmallAngleRotateStage, TheWrittenCases)
{
    TsmallAngleRotate stage(board.hub(), kImage);
    stage.setAngle(5.0);
    const TestImage big = test::work16Image(kFmtGray16, 1000, 800);
    const ChainRun run = test::runStage(stage, big, 64, 64);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.mapAfterInit.width(), 938);
    EXPECT_EQ(run.mapAfterInit.height(), 718);
    EXPECT_EQ(stage.bandLines(), 94);
    EXPECT_EQ(stage.bandStep(), 10);
    EXPECT_EQ(stage.appliedAngle(), 5.0);

    const TestImage image = test::work16Image(kFmtRgb48, 200, 200);
    const struct
    {
        double set;
        double applied;
        int32_t finalResolution;
        uint32_t format;
    } cases[] = {
        {30.0, 25.0, 300, kFmtRgb48},   {-40.0, -25.0, 300, kFmtRgb48}, {5.0, 0.0, 2400, kFmtRgb48},
        {5.0, 5.0, 1200, kFmtRgb48},    {0.0, 0.0, 300, kFmtRgb48},     {std::nan(""), 0.0, 300, kFmtRgb48},
        {5.0, 0.0, 300, kFmtGray8},     {5.0, 0.0, 300, kFmtLineArt1},  {5.0, 0.0, 300, kFmtRgb24},
    };
    // One stage serves the whole table, so an angle or a skip left over from the row before would
    // show. 30 and -40 are held at 25 and -25, and NaN counts as 0.
    for (const auto& c : cases) {
        board.set(kIMfinalResolution, c.finalResolution);
        stage.setAngle(c.set);
        const TestImage served =
            c.format == kFmtRgb48 ? image : TestImage::pattern(c.format, 200, 200); // other layouts: native
        const ChainRun r = test::runStage(stage, served, 16);
        ASSERT_TRUE(r.ok()) << c.set;
        EXPECT_EQ(stage.appliedAngle(), c.applied) << c.set << " at " << c.finalResolution;
        EXPECT_EQ(stage.isSkipped(), c.applied == 0.0) << c.set;
        if (stage.isSkipped()) {
            EXPECT_TRUE(r.bytes == served.bytes) << c.set;
        }
    }
}

TEST_F(TsmallAngleRotateStage, ImagesWithoutAnInscribedRectangleAreInvalid)
{
    TsmallAngleRotate stage(board.hub(), kImage);
    stage.setAngle(5.0);
    // 1000 x 50 at 5 degrees would be -39 lines high.
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 1000, 50), 8).init, kErrInvalid);
    // By the reference's formula this image would come out -4 pixels wide and the next one -4
    // lines high.
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 2, 50), 8).init, kErrInvalid);
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 50, 2), 8).init, kErrInvalid);
}

TEST_F(TsmallAngleRotateStage, AnInputTenLinesShortGivesWhite)
{
    const TestImage image = smoothImage(kFmtRgb48, 150, 130);
    for (double degrees : {3.0, -3.0}) {
        TsmallAngleRotate stage(board.hub(), kImage);
        stage.setAngle(degrees);
        TestSource source(board.hub(), image, 6);
        source.setDeliverLines(120);
        const ChainRun run = test::runWith(stage, source, 9);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(test::words(run) == reference(test::whiteFrom(image, 120), degrees).samples) << degrees;
        EXPECT_LE(source.served(), 120);
    }
}

TEST_F(TsmallAngleRotateStage, ALineTiltedCounterClockwiseComesOutLevel)
{
    // A black line 3 pixels thick rising to the right by 4 degrees on white.
    const int32_t w = 400, h = 300;
    TestImage image = test::work16Image(kFmtGray16, w, h);
    const double slope = std::tan(4.0 * 3.141592653589793 / 180.0);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // y grows downward, so a smaller centre is higher up: at x 300 it is 150 - 100 *
            // 0.0699, about 143.
            const double centre = 150.0 - (x - 200) * slope;
            const uint16_t v = std::fabs(y - centre) <= 1.5 ? 0 : 65535;
            std::memcpy(image.bytes.data() + y * image.map.bytesPerLine() + x * 2, &v, 2);
        }
    TsmallAngleRotate stage(board.hub(), kImage);
    stage.setAngle(4.0);
    const ChainRun run = test::runStage(stage, image, 16);
    ASSERT_TRUE(run.ok());
    const std::vector<uint16_t> out = test::words(run);
    const int32_t ow = run.mapAfterTerm.width(), oh = run.mapAfterTerm.height();
    int64_t lowest = oh, highest = -1;
    // The output is 379 pixels wide. Over the 339 columns between the margins an uncorrected slope
    // would move the line by about 24 rows, against the single row allowed below.
    for (int32_t x = 20; x < ow - 20; ++x) {
        int32_t darkest = 0;
        for (int32_t y = 1; y < oh; ++y)
            if (out[static_cast<size_t>(y * ow + x)] < out[static_cast<size_t>(darkest * ow + x)])
                darkest = y;
        lowest = std::min<int64_t>(lowest, darkest);
        highest = std::max<int64_t>(highest, darkest);
    }
    EXPECT_LE(highest - lowest, 1) << "the line still slopes";
}

/// Bad input: no crash, nothing read out of bounds, a clear status.
TEST_F(TsmallAngleRotateStage, BadInputTable)
{
    const double angles[] = {std::nan(""),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e300,
                             -1e-300,
                             std::numeric_limits<double>::denorm_min(),
                             0.01,
                             45.0,
                             -25.0};
    const struct
    {
        int32_t width, height;
    } sizes[] = {{0, 0}, {3, 3}, {2, 9}, {9, 2}, {5, 40}, {40, 5}, {3, 400}, {400, 3}, {60, 60}};
    for (double angle : angles)
        for (const auto& size : sizes) {
            TsmallAngleRotate stage(board.hub(), kImage);
            stage.setAngle(angle);
            const TestImage image = test::work16Image(kFmtRgb48, size.width, size.height);
            const ChainRun run = test::pullStage(stage, image, 3, 4);
            EXPECT_TRUE(run.init == kErrNone || run.init == kErrInvalid) << angle << " " << size.width;
            if (run.init == kErrNone && !stage.isSkipped()) {
                EXPECT_EQ(run.pull, kErrNone);
                // The applied angle is used because the stage limits or ignores some of the values
                // set. If it applies -1e-300, 60 x 60 becomes 58 x 58 and pixel (x, y) comes from
                // (x + 1, y + 1).
                EXPECT_TRUE(test::words(run) == reference(image, stage.appliedAngle()).samples)
                    << angle << " " << size.width << "x" << size.height;
            }
        }
}

} // namespace
} // namespace vortal
