/*
 * Drives the negative photo stage over small generated images and compares its statistics,
 * published levels, cast and output with values the tests work out from the same pixels. The
 * fixture joins a hub to a stage for one image; a test sets hub values, configures the stage for
 * analysis or render, runs it in strips, then reads the hub, the stage's analyser or the output
 * samples. Settings must be in the hub before the configure call. Several tests repeat the run
 * with other strip heights, because sampling and results must not depend on how the image is cut.
 */
#include "stages/colour/photo/TphotNeg.h"

#include "core/base/ImageLevels.h"
#include "device/control/TlutControl.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/photo/PhotoTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace vortal::test {
namespace {

constexpr ImageId kImage{9};

struct NegFixture
{
    NegFixture() : stage(hub.hub(), kImage) {}

    // Both automatic switches are written on every call, so a render pass does not inherit those
    // of an earlier analysis. The check is an EXPECT because gtest's ASSERT macros need a function
    // returning void.
    ChainRun pass(int32_t purpose, bool autoExpose, bool autoColour, const TestImage& image,
                  int32_t strip = 7)
    {
        hub.set(kIMdoAutoExpose, autoExpose);
        hub.set(kIMdoAutoColor, autoColour);
        EXPECT_EQ(stage.configure(purpose), kErrNone);
        return runStage(stage, image, strip);
    }

    TestHub hub;
    // Members initialise in declaration order, so this comma expression publishes the ids after
    // the hub exists and before the stage is built on it. Moving it below the stage would break
    // that order; the bool only carries the side effects.
    bool published = (publishPhotoIds(hub), hub.publish(kIMnegFilmDensity, 0), true);
    TphotNeg stage;
};

/// A negative-like 16-bit RGB image: a smooth spread of densities over a blue-heavy orange base, with
/// a bright film border in the outer columns.
TestImage negativeImage(int32_t width, int32_t height)
{
    TestImage image = coordinateImage(width, height);
    auto* s = reinterpret_cast<uint16_t*>(image.bytes.data());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint16_t* p = s + (int64_t{y} * width + x) * 3;
            // The remainder is taken in integers, so t runs from 0 to 96/97. At x = 10, y = 5: 135
            // % 97 = 38, t is about 0.392, and the pixel is 20206, 10515, 5865.
            const double t = (x * 7 + y * 13) % 97 / 97.0;
            p[0] = static_cast<uint16_t>(30000 - 25000 * t);
            p[1] = static_cast<uint16_t>(16000 - 14000 * t);
            p[2] = static_cast<uint16_t>(9000 - 8000 * t);
            if (x < 3 || x >= width - 2) { // the border, brighter than any frame pixel
                p[0] = static_cast<uint16_t>(40000 + 100 * y + x);
                p[1] = static_cast<uint16_t>(20000 + 100 * y + x);
                p[2] = static_cast<uint16_t>(11000 + 100 * y + x);
            }
        }
    return image;
}

TEST(TphotNeg, BorderSamplesCountThroughThePass)
{
    const TestImage image = negativeImage(48, 20);
    // The one-in-five count has to carry over between strips. A top line of 48 border pixels feeds
    // 9 and leaves 3 over; a count restarted for the next strip would pick different pixels.
    for (int32_t strip : {1, 3, 7, 20}) {
        NegFixture f;
        f.hub.set(kIMdoAutoExpose, 1);
        ASSERT_EQ(f.stage.configure(kPurposeAnalysis), kErrNone);
        // Sampling only: the analysis at the end reads the same statistics.
        ASSERT_TRUE(runStage(f.stage, image, strip).ok());
        // The rectangle is taken from the stage itself, so this test checks the sampling and not
        // where the rectangle lies.
        const TpixelRect rect = f.stage.analysisRect();
        // Expected: inside pixels all, border pixels (outside the inclusive rectangle, raster order) one in
        // five, counted from the first of the pass.
        std::vector<int64_t> red(4096, 0);
        int64_t border = 0;
        const auto* s = reinterpret_cast<const uint16_t*>(image.bytes.data());
        std::vector<uint16_t> borderMin;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 48; ++x) {
                const uint16_t* p = s + (int64_t{y} * 48 + x) * 3;
                const bool inside = y >= rect.top && y <= std::min(rect.bottom, 19) && x >= rect.left &&
                                    x <= std::min(rect.right, 47);
                // The short circuit advances the count on border pixels only. The shift by 4 maps
                // 16-bit samples to 4096 bins: 40000 falls in bin 2500.
                if (inside || ++border % 5 == 0)
                    ++red[p[0] >> 4];
                if (!inside)
                    borderMin.push_back(std::min({p[0], p[1], p[2]}));
            }
        const TchannelHistogram& got = f.stage.negativeAnalyser().redHistogram();
        for (int32_t bin = 0; bin < 4096; ++bin)
            ASSERT_EQ(got.getBin(bin), red[static_cast<size_t>(bin)]) << "bin " << bin << " strip " << strip;
        // Every border pixel may become a film-base candidate: the ten brightest are kept.
        std::sort(borderMin.rbegin(), borderMin.rend());
        const TrgbMaxList& list = f.stage.negativeAnalyser().brightest();
        ASSERT_EQ(list.count(), 10);
        for (int32_t i = 0; i < 10; ++i)
            EXPECT_EQ(list.key(list.entry(i).channel[1], list.entry(i).channel[2], list.entry(i).channel[3]),
                      borderMin[static_cast<size_t>(i)]);
    }
}

TEST(TphotNeg, FirstStripOfTwelveBorderPixels)
{
    // One line of 56 pixels: the rectangle leaves 7 on the left and 6 on the right; the first 12 border
    // pixels in raster order are 0..6 and 50..54, of which the 5th and 10th (pixels 4 and 52) feed the
    // histograms.
    TestImage image = coordinateImage(56, 1);
    auto* s = reinterpret_cast<uint16_t*>(image.bytes.data());
    // The factor 16 cancels the histogram's shift by 4, giving pixel x a bin of its own, 100 + x.
    for (int32_t x = 0; x < 56; ++x)
        s[x * 3] = s[x * 3 + 1] = s[x * 3 + 2] = static_cast<uint16_t>(16 * (100 + x));
    NegFixture f;
    f.hub.set(kIMdoAutoExpose, 1);
    ASSERT_EQ(f.stage.configure(kPurposeAnalysis), kErrNone);
    ASSERT_TRUE(runStage(f.stage, image, 1).ok());
    ASSERT_EQ(f.stage.analysisRect().left, 7);
    const TchannelHistogram& h = f.stage.negativeAnalyser().redHistogram();
    EXPECT_EQ(h.getBin(100 + 4), 1);
    EXPECT_EQ(h.getBin(100 + 52), 1);
    EXPECT_EQ(h.getBin(100 + 51), 0);
    EXPECT_EQ(h.getBin(100 + 0), 0);
    EXPECT_EQ(h.getBin(100 + 55), 0);
    // Inside pixels 7 to 49 make 43, plus the two sampled border pixels: 45. The 13th border
    // pixel, 55, is not a fifth one and adds nothing.
    EXPECT_EQ(h.total(), (49 - 7 + 1) + 2);
}

TEST(TphotNeg, AnalysisPublicationsIgnoreTheStripHeight)
{
    const TestImage image = negativeImage(64, 48);
    std::vector<int32_t> first;
    // The whole image in one strip comes first and becomes the reference; 64 asks for more lines
    // than the image has. A new fixture per height keeps earlier results out of the comparison.
    for (int32_t strip : {48, 1, 2, 3, 7, 64}) {
        NegFixture f;
        ASSERT_TRUE(f.pass(kPurposeAnalysis, true, true, image, strip).ok());
        const auto* cast = static_cast<const DoublePair*>(f.hub.pointer(kIMautoHueMidtoneXY, kImage));
        ASSERT_NE(cast, nullptr);
        // The cast is compared in fixed point, so differences below that resolution do not count.
        const std::vector<int32_t> got = {
            f.hub.value(kIMautoHighlight, kImage), f.hub.value(kIMautoMidtoneGamma, kImage),
            f.hub.value(kIMautoShadow, kImage), doubleToFixed(cast->x), doubleToFixed(cast->y)};
        if (first.empty())
            first = got;
        EXPECT_EQ(got, first) << "strip " << strip;
    }
}

TEST(TphotNeg, RenderPassesKeepTheirOutput)
{
    const TestImage image = negativeImage(40, 30);
    NegFixture f;
    f.hub.set(kIMmidtoneGamma, 12);
    f.hub.set(kIMhighlight, -20);
    ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
    ExpectStripHeightChangesNothing(f.stage, image);
    ExpectSecondJobChangesNothing(f.stage, image);
    // The output is the analyser's red, green and blue film curves applied to the pixels.
    const ChainRun run = runStage(f.stage, image, 7);
    ASSERT_TRUE(run.ok());
    const std::vector<uint16_t> out = run.samples16();
    const auto* in = reinterpret_cast<const uint16_t*>(image.bytes.data());
    // Read after the run and by reference, so the curves compared are those the analyser holds
    // once the pass has set them up.
    TautoColorNegative& a = f.stage.negativeAnalyser();
    EXPECT_EQ(a.getMidtone(), 12);
    for (size_t i = 0; i < out.size(); i += 3) {
        ASSERT_EQ(out[i], a.getRedMap().get(in[i]));
        ASSERT_EQ(out[i + 1], a.getGreenMap().get(in[i + 1]));
        ASSERT_EQ(out[i + 2], a.getBlueMap().get(in[i + 2]));
    }
}

TEST(TphotNeg, BlackAndWhiteTurnsGreyFirstAndStaysInSoftware)
{
    const TestImage image = negativeImage(40, 30);
    NegFixture f;
    f.stage.setMonochrome(true);
    ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
    const ChainRun run = runStage(f.stage, image, 7);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(f.stage.negativeAnalyser().filmKind(), TautoColorNegative::kMonoFilm);
    const std::vector<uint16_t> out = run.samples16();
    const auto* in = reinterpret_cast<const uint16_t*>(image.bytes.data());
    TautoColorNegative& a = f.stage.negativeAnalyser();
    for (size_t i = 0; i < out.size(); i += 3) {
        // The sum is formed in int, as it can exceed 16 bits: the border pixel 40000, 20000, 11000
        // sums to 91000 and gives grey 22750.
        const int32_t grey = (in[i] + 2 * in[i + 1] + in[i + 2]) >> 2;
        ASSERT_EQ(out[i], a.getRedMap().get(grey));
        ASSERT_EQ(out[i + 1], a.getGreenMap().get(grey));
        ASSERT_EQ(out[i + 2], a.getBlueMap().get(grey));
    }
    // Never folded into the device's tone tables.
    Ttonemap r(65536, 1), g(65536, 1), b(65536, 1);
    TlutControl lut(&r, &g, &b);
    ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
    EXPECT_EQ(f.stage.offerToHardware(&lut), kFoldPassOn);
    // The table was built as an identity, so any folding of a film curve into it would show here.
    EXPECT_TRUE(r.isIdentity());
}

TEST(TphotNeg, GreyConversions)
{
    TestImage image = coordinateImage(5, 2);
    TlineBuffer buffer(&image.map, 2, image.bytes.data());
    TphotNeg::greyFromFirstChannel(image.map, 2, buffer);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const uint16_t* p = buffer.row16(y).data() + x * 3;
            // The first channel of this image holds the column number, so both other channels must
            // take it over.
            EXPECT_EQ(p[1], x);
            EXPECT_EQ(p[2], x);
        }
    // Grey lines are left alone.
    TestImage grey = coordinateImage(5, 1, 2, 1);
    TlineBuffer greyBuffer(&grey.map, 1, grey.bytes.data());
    TphotNeg::greyFromLuminance(grey.map, 1, greyBuffer);
    // With one sample per pixel, x indexes the column directly, without the factor 3 used above.
    for (int32_t x = 0; x < 5; ++x)
        EXPECT_EQ(greyBuffer.row16(0)[static_cast<size_t>(x)], x);
}

TEST(TphotNeg, FadedColourNeverLocksTheAnalyser)
{
    NegFixture f;
    f.stage.setLock(true);
    // The flag already reads true before this test sets the hub value, so the lock request has no
    // effect. Configuring for analysis afterwards must not let that earlier request through
    // either.
    EXPECT_TRUE(f.stage.fadedColor());
    EXPECT_FALSE(f.stage.analyserLocked());
    f.hub.set(kIMfadedColor, 1);
    ASSERT_EQ(f.stage.configure(kPurposeAnalysis), kErrNone);
    EXPECT_FALSE(f.stage.analyserLocked());
}

TEST(TphotNeg, RestoreAutoLevelsClearsAndPostsUnkeyed)
{
    NegFixture f;
    // A non-zero start makes the later 0 proof that the message cleared the level.
    f.stage.negativeAnalyser().setHighlight(40);
    f.stage.CoReceiveMessage(kIMrestoreAutoLevels, kImage.key());
    EXPECT_EQ(f.stage.negativeAnalyser().getHighlight(), 0);
    // The count is asked for without an image key, although the message itself carried one.
    EXPECT_GE(f.hub.postCount(kIMhighlight), 1);
}

} // namespace
} // namespace vortal::test
