/*
 * Runs the crop stage on small generated images and compares the delivered bytes with a plain
 * reference that copies the wanted pixels bit by bit onto white. The rectangles are given in
 * pixels at 300 dpi, so they serve directly as pixel bounds until an image has another resolution
 * or an edge is negative. The table test fixes both the rounding of the edges and the pixels.
 * Further tests cover refused geometry, the stage without a crop, an input that ends early and a
 * sweep of odd rectangles, where the reference takes its bounds from the stage itself.
 */
#include "stages/spatial/geometry/Tcrop.h"

#include "stages/spatial/geometry/GeometryTestSupport.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::ChainRun;
using test::TestHub;
using test::TestImage;
using test::TestSource;

struct Bounds
{
    int32_t left, top, right, bottom;
};

/// The crop on a white canvas: output pixel (p, o) is input pixel (left + p, top + o) where that lies in
/// the image (and among the first `delivered` lines), white elsewhere; copied bit by bit.
std::vector<uint8_t> cropped(const TestImage& image, Bounds b, int32_t delivered = -1)
{
    // A negative count stands for a full delivery, so the default hides no line.
    if (delivered < 0)
        delivered = image.map.height();
    TimageMap out = image.map;
    out.setWidth(b.right - b.left);
    out.setHeight(b.bottom - b.top);
    const int64_t bits = image.map.bitsPerPixel();
    // 0xFF makes white pixels and also sets the padding bits, and the tests compare whole byte
    // vectors: a 27-pixel line of 1-bit pixels has five padding bits in its fourth byte, which
    // must come out as ones.
    std::vector<uint8_t> bytes(static_cast<size_t>(out.bytesPerLine() * out.height()), 0xFF);
    for (int64_t o = 0; o < out.height(); ++o)
        for (int64_t p = 0; p < out.width(); ++p) {
            const int64_t x = b.left + p, y = b.top + o;
            if (x < 0 || x >= image.map.width() || y < 0 || y >= delivered)
                continue;
            for (int64_t k = 0; k < bits; ++k) {
                const int64_t s = x * bits + k, d = p * bits + k;
                // The first pixel sits in the most significant bit. With left 3 in a 1-bit image,
                // output pixel 0 reads bit 3 of the input line (byte 0, shifted by 4) and lands
                // under mask 0x80 of output byte 0.
                const bool bit = (image.line(y)[s / 8] >> (7 - s % 8)) & 1;
                uint8_t& to = bytes[static_cast<size_t>(o * out.bytesPerLine() + d / 8)];
                // Clears as well as sets, since the canvas starts as ones and a 0 bit has to be
                // written too.
                to = static_cast<uint8_t>(bit ? to | (0x80 >> (d % 8)) : to & ~(0x80 >> (d % 8)));
            }
        }
    return bytes;
}

TinchRect rectOf(Bounds b, double resolution = 300.0)
{
    return TinchRect(b.left, b.top, b.right, b.bottom, resolution);
}

class TcropStage : public ::testing::Test
{
protected:
    TestHub board;
    void SetUp() override { board.publish(kIMcancelLevel, 0); }
};

struct CropCase
{
    const char* name;
    uint32_t format;
    Bounds bounds;
    uint32_t yResolution;
    /// The pixel bounds at the image's resolutions (a negative edge e in pixels is trunc(e + 0.5), toward 0).
    Bounds expected;
};

class TcropTable : public TcropStage, public ::testing::WithParamInterface<CropCase>
{};

TEST_P(TcropTable, EqualsTheWhiteCanvasReference)
{
    const CropCase& c = GetParam();
    TestImage image = c.format == kFmtRgb48 || c.format == kFmtGray16 ? test::work16Image(c.format, 40, 30)
                                                                        : TestImage::pattern(c.format, 40, 30);
    image.map.setYResolution(c.yResolution);
    Tcrop stage(board.hub());
    stage.setCrop(true);
    stage.setCropRect(rectOf(c.bounds));
    const ChainRun run = test::runStage(stage, image, 64);
    ASSERT_TRUE(run.ok()) << c.name;
    EXPECT_EQ(stage.left(), c.expected.left);
    EXPECT_EQ(stage.top(), c.expected.top);
    EXPECT_EQ(stage.right(), c.expected.right);
    EXPECT_EQ(stage.bottom(), c.expected.bottom);
    EXPECT_EQ(run.mapAfterTerm.width(), c.expected.right - c.expected.left);
    EXPECT_EQ(run.mapAfterTerm.height(), c.expected.bottom - c.expected.top);
    EXPECT_TRUE(run.bytes == cropped(image, c.expected)) << c.name;
    test::ExpectStripHeightChangesNothing(stage, image);
    test::ExpectSecondJobChangesNothing(stage, image);
}

// Half a pixel is added before the cut toward zero: -30 gives trunc(-29.5) = -29 and -5 gives
// trunc(-4.5) = -4, so the crop wholly left of the image is 25 pixels wide and white throughout.
constexpr CropCase kCropCases[] = {
    {"inside", kFmtRgb48, {5, 4, 25, 20}, 300, {5, 4, 25, 20}},
    {"right plus 10", kFmtRgb48, {20, 4, 50, 20}, 300, {20, 4, 50, 20}},
    {"below plus 20", kFmtRgb48, {5, 15, 25, 50}, 300, {5, 15, 25, 50}},
    {"right and below", kFmtGray16, {20, 15, 50, 50}, 300, {20, 15, 50, 50}},
    {"wholly left", kFmtRgb48, {-30, 4, -5, 20}, 300, {-29, 4, -4, 20}},
    {"wholly right", kFmtRgb48, {45, 4, 60, 20}, 300, {45, 4, 60, 20}},
    {"wholly below", kFmtGray16, {5, 35, 25, 45}, 300, {5, 35, 25, 45}},
    {"left below 0", kFmtRgb48, {-7, 4, 20, 20}, 300, {-6, 4, 20, 20}},
    {"top below 0", kFmtRgb48, {5, -6, 25, 20}, 300, {5, -5, 25, 20}},
    {"all sides out", kFmtGray16, {-3, -4, 45, 36}, 300, {-2, -3, 45, 36}},
    {"y at 600 dpi", kFmtRgb48, {5, 4, 25, 20}, 600, {5, 8, 25, 40}},
    {"1-bit from x 3", kFmtLineArt1, {3, 2, 30, 20}, 300, {3, 2, 30, 20}},
    {"1-bit from x -5", kFmtHalftone1, {-5, 2, 37, 20}, 300, {-4, 2, 37, 20}},
    {"4-bit from x 3", kFmtGray4, {3, 2, 30, 20}, 300, {3, 2, 30, 20}},
    {"8-bit grey", kFmtGray8, {7, 1, 47, 29}, 300, {7, 1, 47, 29}},
    {"24-bit colour", kFmtRgb24, {7, 1, 33, 40}, 300, {7, 1, 33, 40}},
};

INSTANTIATE_TEST_SUITE_P(Rectangles, TcropTable, ::testing::ValuesIn(kCropCases));

TEST_F(TcropStage, SmallImagesCropsAndResolutionsAreBadGeometry)
{
    Tcrop stage(board.hub());
    stage.setCrop(true);
    // This rectangle is sound in itself, so the next two refusals come from the image, 4 pixels
    // wide and then 4 lines high.
    stage.setCropRect(rectOf({0, 0, 20, 20}));
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 4, 100), 8).init, kErrBadGeometry);
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 100, 4), 8).init, kErrBadGeometry);
    stage.setCropRect(rectOf({10, 10, 14, 14}));
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 100, 100), 8).init, kErrBadGeometry);
    stage.setCropRect(rectOf({10, 10, 30, 14}));
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 100, 100), 8).init, kErrBadGeometry);
    stage.setCropRect(rectOf({30, 10, 10, 30}));
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 100, 100), 8).init, kErrBadGeometry);
    // Back to a valid 20 x 20 crop, which leaves the zero resolution as the one cause of the
    // refusal.
    stage.setCropRect(rectOf({10, 10, 30, 30}));
    TestImage noResolution = test::work16Image(kFmtRgb48, 100, 100);
    noResolution.map.setYResolution(0);
    EXPECT_EQ(test::pullStage(stage, noResolution, 8).init, kErrBadGeometry);
    stage.setCropRect(rectOf({10, 10, 30, 30}, 0.0));
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 100, 100), 8).init, kErrBadGeometry);
}

TEST_F(TcropStage, WithoutACropTheStageStepsAside)
{
    const TestImage image = test::work16Image(kFmtRgb48, 20, 10);
    Tcrop stage(board.hub());
    // A rectangle alone does not switch cropping on: setCrop is not called here.
    stage.setCropRect(rectOf({5, 4, 25, 20}));
    const ChainRun run = test::runStage(stage, image, 3);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(stage.isSkipped());
    EXPECT_TRUE(run.bytes == image.bytes);
}

TEST_F(TcropStage, AnInputThatEndsEarlyLeavesWhiteLines)
{
    const TestImage image = test::work16Image(kFmtRgb48, 30, 40);
    Tcrop stage(board.hub());
    stage.setCrop(true);
    const Bounds b{4, 10, 26, 38};
    stage.setCropRect(rectOf(b));
    TestSource source(board.hub(), image, 3);
    source.setDeliverLines(25);
    const ChainRun run = test::runWith(stage, source, 4);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.mapAfterTerm.height(), 28);
    EXPECT_TRUE(run.bytes == cropped(image, b, 25));
}

/// Bad input: no crash, nothing read out of bounds, a clear status.
TEST_F(TcropStage, BadInputTable)
{
    const Bounds rects[] = {{0, 0, 0, 0},         {-100, -100, -50, -50}, {1000, 1000, 1010, 1010},
                            {-5, -5, 200, 200},   {10, 10, 5, 5},         {0, 0, 5, 5},
                            {-1000000, 0, 0, 10}, {3, 3, 9, 9}};
    const uint32_t formats[] = {kFmtRgb48, kFmtGray16, kFmtLineArt1, kFmtGray4, kFmtGray8};
    for (const Bounds& b : rects)
        for (uint32_t format : formats)
            for (auto [w, h] : {std::pair{5, 5}, std::pair{4, 9}, std::pair{9, 4}, std::pair{13, 11}}) {
                // A new stage for each combination, so that a refused job cannot affect the next
                // one.
                Tcrop stage(board.hub());
                stage.setCrop(true);
                stage.setCropRect(rectOf(b));
                const TestImage image = TestImage::pattern(format, w, h);
                const ChainRun run = test::pullStage(stage, image, 2, 3);
                EXPECT_TRUE(run.init == kErrNone || run.init == kErrBadGeometry) << b.left << " " << format;
                if (run.init == kErrNone) {
                    EXPECT_EQ(run.pull, kErrNone);
                    // The pixels are checked against the bounds the stage reports, which keeps the
                    // rounding of negative edges out of this test; the table test pins those.
                    const Bounds at{stage.left(), stage.top(), stage.right(), stage.bottom()};
                    EXPECT_TRUE(run.bytes == cropped(image, at)) << b.left << "," << b.top << " " << format;
                }
            }
}

} // namespace
} // namespace vortal
