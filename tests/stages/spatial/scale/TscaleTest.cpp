/*
 * Drives the scaling stage Tscale together with the horizontal and vertical cubic scalers and
 * checks sizes, resolutions and pixels. A request such as a resolution, a size or a fit rectangle
 * goes to Tscale, which averages boxes of pixels; the two scalers then bring the result to the
 * final size. ScaleChain links the three in either order and runs one job at a time. Its reference
 * recomputes the pixels from the sizes the stages settled on, so it must follow a run on the same
 * chain. The sizes themselves are checked against literal numbers in the request table.
 */
#include "stages/spatial/scale/Tscale.h"

#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/spatial/SpatialTestSupport.h"
#include "stages/spatial/scale/TscaleBCX.h"
#include "stages/spatial/scale/TscaleBCY.h"

#include <functional>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::boxReference;
using test::cubicReference;
using test::Plane;
using test::planeOf;
using test::TestHub;
using test::work16Image;

/// The three scaling stages as the pipes link them: Tscale, then the vertical and the horizontal
/// scaler, or the horizontal first.
struct ScaleChain
{
    explicit ScaleChain(bool horizontalFirst = false) : xFirst(horizontalFirst)
    {
        if (xFirst) {
            (void)x.setSource(&scale);
            (void)y.setSource(&x);
        } else {
            (void)y.setSource(&scale);
            (void)x.setSource(&y);
        }
    }
    Transform& last() { return xFirst ? static_cast<Transform&>(y) : static_cast<Transform&>(x); }
    /// Runs a job over the image in strips: configure (which forgets the requests), the requests, the run.
    test::ChainRun run(const test::TestImage& image, int32_t strip, const std::function<void(Tscale&)>& ask,
                       int32_t purpose = kPurposeRender, int32_t chunk = 5)
    {
        // The source lives only for this call, so the chain is unlinked from it again before
        // returning.
        test::TestSource source(hub.hub(), image, strip);
        (void)scale.setSource(&source);
        // The requests must follow this loop: configure clears them, so asking first would leave
        // Tscale with none and init would fail with kErrInvalid.
        for (Transform* s : {static_cast<Transform*>(&scale), static_cast<Transform*>(&x),
                             static_cast<Transform*>(&y)})
            (void)s->configure(purpose);
        ask(scale);
        test::ChainRun result = test::runChain(last(), chunk);
        (void)scale.setSource(nullptr);
        return result;
    }
    /// The plain whole-image result: the box average, then the two cubic passes in the chain's order.
    Plane reference(const test::TestImage& image) const
    {
        const Plane in = planeOf(image);
        const TimageMap& boxed = scale.getOutputMap();
        // Asked before the box size is used, because boxX can report a box when no reduction is
        // done: with box reduction off it is 4 while the output keeps 1000 x 800.
        const Plane b = scale.isSkipped()
                            ? in
                            : boxReference(in, scale.boxX(), scale.boxY(), boxed.width(), boxed.height());
        auto width = [&](const Plane& p) { return p.width == x.outputWidth() ? p : cubicReference<true>(p, x.outputWidth()); };
        auto height = [&](const Plane& p) {
            // The vertical scaler turns a requested height of 1 into 2, so the reference has to do
            // the same.
            const int32_t h = std::max(y.outputHeight(), 2);
            return p.height == h ? p : cubicReference<false>(p, h);
        };
        // Each pass rounds to 16 bits, so the order has to match the chain's; swapping the passes
        // could change the lowest bits.
        return xFirst ? height(width(b)) : width(height(b));
    }

    TestHub hub;
    bool xFirst;
    // The two scalers are declared before scale, which takes their addresses, and after hub, which
    // all three constructors use.
    TscaleBCX x{hub.hub()};
    TscaleBCY y{hub.hub()};
    Tscale scale{hub.hub(), &x, &y};
};

// For a refused request only the status is compared; the zeros after it are not read.
struct RequestCase
{
    const char* name;
    int32_t width, height;
    uint32_t xRes, yRes;
    std::function<void(Tscale&)> ask;
    int32_t purpose;
    Status status;
    // One value serves both axes: boxX and boxY are expected to be equal even when the input's two
    // resolutions differ.
    int16_t box;
    int32_t boxWidth, boxHeight; // Tscale's output
    int32_t outWidth, outHeight; // the chain's output
    uint32_t outXRes, outYRes;
};

// At 100 of 300 dpi the ratio is 3: the box of 2 gives 500 x 400, and the scalers finish at 1000 /
// 3 = 333 and 800 / 3 = 267. TpixelRect(0, 0, 25, 50) turns 200 x 100 into 50 x 25, so its third
// argument bounds the height and its fourth the width. With part boxes, 1003 / 4 = 250.75 gives
// 251 columns and 41 / 4 = 10.25 gives 10 lines.
const RequestCase kRequests[] = {
    {"75 of 300 dpi: box 4 alone", 1000, 800, 300, 300, [](Tscale& s) { s.setResolution(75); }, kPurposeRender,
     kErrNone, 4, 250, 200, 250, 200, 75, 75},
    {"100 of 300 dpi: box 2 then cubic", 1000, 800, 300, 300, [](Tscale& s) { s.setResolution(100); },
     kPurposeRender, kErrNone, 2, 500, 400, 333, 267, 100, 100},
    {"fit rectangle larger, no enlarging: unchanged", 200, 100, 300, 300,
     [](Tscale& s) { s.setFitRect(TpixelRect(0, 0, 1000, 1000)); }, kPurposeRender, kErrNone, 1, 200, 100, 200,
     100, 300, 300},
    {"fit rectangle of a quarter", 200, 100, 300, 300, [](Tscale& s) { s.setFitRect(TpixelRect(0, 0, 25, 50)); },
     kPurposeRender, kErrNone, 4, 50, 25, 50, 25, 75, 75},
    {"size fits keeping the aspect", 200, 100, 300, 300, [](Tscale& s) { s.setSize(IntPair(70, 70)); },
     kPurposeRender, kErrNone, 2, 100, 50, 70, 35, 105, 105},
    {"size and resolution for a scan: the size itself", 200, 100, 300, 300,
     [](Tscale& s) {
         // A fit into 70 x 40 would keep the 2:1 shape and give 70 x 35; with kPurposeScan the
         // size is taken as asked.
         s.setSize(IntPair(70, 40));
         s.setResolution(100);
     },
     kPurposeScan, kErrNone, 2, 100, 50, 70, 40, 100, 100},
    {"box reduction off: the scalers do it all", 1000, 800, 300, 300,
     [](Tscale& s) {
         s.setResolution(75);
         s.setBoxReduction(false);
     },
     kPurposeRender, kErrNone, 4, 1000, 800, 250, 200, 75, 75},
    {"30 px at 1200 to 120 dpi: box 8 raised to 5", 30, 64, 1200, 1200, [](Tscale& s) { s.setResolution(120); },
     kPurposeRender, kErrNone, 8, 5, 8, 3, 6, 120, 120},
    {"1003 px, exact quarter: 251 boxes", 1003, 41, 1200, 1200, [](Tscale& s) { s.setResolution(300); },
     kPurposeRender, kErrNone, 4, 251, 10, 251, 10, 300, 300},
    {"300 x 600 dpi inch to 150 dpi: square", 300, 600, 300, 600, [](Tscale& s) { s.setResolution(150); },
     kPurposeRender, kErrNone, 2, 150, 300, 150, 150, 150, 150},
    {"600 x 300 dpi inch to 150 dpi: square", 600, 300, 600, 300, [](Tscale& s) { s.setResolution(150); },
     kPurposeRender, kErrNone, 4, 150, 75, 150, 150, 150, 150},
    {"11 dpi is refused", 100, 100, 300, 300, [](Tscale& s) { s.setResolution(11); }, kPurposeRender,
     kErrBadGeometry, 0, 0, 0, 0, 0, 0, 0},
    {"a size of 4 x 100 is refused", 100, 100, 300, 300, [](Tscale& s) { s.setSize(IntPair(4, 100)); },
     kPurposeRender, kErrBadGeometry, 0, 0, 0, 0, 0, 0, 0},
    {"a resolution over an input of 0 dpi is refused", 100, 100, 0, 300, [](Tscale& s) { s.setResolution(100); },
     kPurposeRender, kErrBadGeometry, 0, 0, 0, 0, 0, 0, 0},
    {"no request", 100, 100, 300, 300, [](Tscale&) {}, kPurposeRender, kErrInvalid, 0, 0, 0, 0, 0, 0, 0},
};

class TscaleRequests : public ::testing::TestWithParam<RequestCase>
{};

TEST_P(TscaleRequests, SizesResolutionsAndPixels)
{
    const RequestCase& c = GetParam();
    const test::TestImage image = work16Image(kFmtRgb48, c.width, c.height, c.xRes, c.yRes);
    for (bool xFirst : {false, true}) {
        ScaleChain chain(xFirst);
        const test::ChainRun run = chain.run(image, 16, c.ask, c.purpose);
        if (c.status != kErrNone) {
            EXPECT_EQ(run.init, c.status);
            continue;
        }
        ASSERT_TRUE(run.ok()) << (xFirst ? "x first" : "y first");
        EXPECT_EQ(chain.scale.boxX(), c.box);
        EXPECT_EQ(chain.scale.boxY(), c.box);
        EXPECT_EQ(chain.scale.getOutputMap().width(), c.boxWidth);
        EXPECT_EQ(chain.scale.getOutputMap().height(), c.boxHeight);
        EXPECT_EQ(run.mapAfterTerm.width(), c.outWidth);
        EXPECT_EQ(run.mapAfterTerm.height(), c.outHeight);
        EXPECT_EQ(run.mapAfterTerm.xResolution(), c.outXRes);
        EXPECT_EQ(run.mapAfterTerm.yResolution(), c.outYRes);
        ASSERT_EQ(run.lines, c.outHeight);
        EXPECT_EQ(planeOf(run, c.outWidth, 3).data, chain.reference(image).data);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TscaleRequests, ::testing::ValuesIn(kRequests),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                             // gtest accepts only letters, digits and underscores here and needs
                             // distinct names, so two cases that differ in punctuation alone would
                             // clash. The name "11 dpi is refused" becomes 11_dpi_is_refused.
                             std::string name;
                             for (const char* p = info.param.name; *p != 0; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Tscale, TheChainIsBitExactAtEveryStripHeightAndSecondJob)
{
    const test::TestImage image = work16Image(kFmtGray16, 203, 97, 600, 600);
    for (bool xFirst : {false, true}) {
        ScaleChain chain(xFirst);
        // 600 / 170 is about 3.53, which no whole-number box reaches, so the cubic passes have to
        // take part as well.
        const auto ask = [](Tscale& s) { s.setResolution(170); };
        const test::ChainRun whole = chain.run(image, 97, ask);
        ASSERT_TRUE(whole.ok());
        const Plane want = chain.reference(image);
        EXPECT_EQ(planeOf(whole, whole.mapAfterTerm.width(), 1).data, want.data);
        // The run above got the image as one strip of 97 lines. These runs change both the strip
        // height and the output chunk, 3 instead of 5, and reuse the same chain, so anything left
        // over from an earlier job would show.
        for (int32_t strip : {1, 2, 3, 7, 64}) {
            const test::ChainRun run = chain.run(image, strip, ask, kPurposeRender, 3);
            ASSERT_TRUE(run.ok());
            EXPECT_TRUE(run.bytes == whole.bytes) << "strip " << strip;
            EXPECT_TRUE(run.mapAfterTerm == whole.mapAfterTerm);
        }
    }
}

TEST(Tscale, TheBoxIsTheMeanRoundedDownByLessThanTwo)
{
    ScaleChain chain;
    const test::TestImage image = work16Image(kFmtRgb48, 64, 64);
    const test::ChainRun run = chain.run(image, 5, [](Tscale& s) { s.setResolution(75); });
    ASSERT_TRUE(run.ok());
    const Plane in = planeOf(image);
    const Plane got = planeOf(run, 16, 3);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                // The box value may fall short of the exact mean but not exceed it: for a mean of
                // 1000.75 both 1000 and 999 pass, while 1001 gives d = -0.25 and fails.
                const double d = test::boxMean(in, 4, 4, x, y, c) - got.at(x, y, c);
                ASSERT_GE(d, 0.0);
                ASSERT_LT(d, 2.0);
            }
}

TEST(Tscale, TheLastRowOfAPartBoxIsNotDarkened)
{
    // 30 lines in boxes of 8: the fourth box holds 6 lines; a flat image stays flat.
    ScaleChain chain;
    // Dividing the sum of 6 lines by a full box of 8 would give 40000 x 6 / 8 = 30000 in the last
    // row.
    const test::TestImage image =
        work16Image(kFmtGray16, 40, 30, 1200, 1200, [](int64_t, int64_t, int64_t) -> uint16_t { return 40000; });
    const test::ChainRun run = chain.run(image, 4, [](Tscale& s) {
        s.setResolution(150);
        s.setAllowEnlarge(true);
    });
    ASSERT_TRUE(run.ok());
    for (uint16_t v : run.samples16())
        ASSERT_EQ(v, 40000);
}

TEST(Tscale, AnUpstreamThatRunsDryEndsTheImageAtTheLinesMade)
{
    ScaleChain chain;
    const test::TestImage image = work16Image(kFmtGray16, 64, 64);
    test::TestSource source(chain.hub.hub(), image, 5);
    source.setDeliverLines(21);
    (void)chain.scale.setSource(&source);
    (void)chain.scale.configure(kPurposeRender);
    chain.scale.setResolution(75); // box 4: boxes of lines 0-3 .. 16-19, then line 20 alone
    chain.y.setOutputHeight(0);
    const test::ChainRun run = test::runChain(chain.scale, 4);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.lines, 6);
    EXPECT_EQ(run.mapAfterTerm.height(), 6);
    (void)chain.scale.setSource(nullptr);
}

TEST(Tscale, ConfigureForgetsTheRequestsOfThePreviousJob)
{
    ScaleChain chain;
    const test::TestImage image = work16Image(kFmtGray16, 40, 40);
    ASSERT_TRUE(chain.run(image, 8, [](Tscale& s) { s.setResolution(150); }).ok());
    const test::ChainRun second = chain.run(image, 8, [](Tscale&) {});
    EXPECT_EQ(second.init, kErrInvalid);
}

TEST(Tscale, OtherLayoutsPassWithoutBoxReduction)
{
    ScaleChain chain;
    const test::TestImage image = work16Image(kFmtRgbi64, 40, 40);
    // A quarter of the size is asked for, yet init succeeds and the image leaves at full size, so
    // success alone does not prove that a reduction took place.
    const test::ChainRun run = chain.run(image, 8, [](Tscale& s) { s.setResolution(75); });
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(chain.scale.isSkipped());
    EXPECT_TRUE(run.bytes == image.bytes);
}

} // namespace
} // namespace vortal
