#include "core/base/FixedPoint.h"
#include "device/control/TscanControl.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/photo/NegativeTestImages.h"
#include "stages/colour/photo/PhotoTestSupport.h"
#include "stages/colour/photo/TphotNeg2.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace vortal::test {
namespace {

constexpr ImageId kImage{21};
constexpr ImageId kOtherImage{22};

/// Marks a cast slot that nobody put to.
DoublePair g_untouched;

struct Neg2Fixture
{
    Neg2Fixture() : stage(hub.hub(), kImage) {}

    ChainRun pass(int32_t purpose, const TestImage& image, int32_t strip = 7)
    {
        hub.set(kIMdoAutoExpose, purpose == kPurposeAnalysis);
        hub.set(kIMdoAutoColor, purpose == kPurposeAnalysis);
        EXPECT_EQ(stage.configure(purpose), kErrNone);
        return runStage(stage, image, strip);
    }
    /// The cast put under id for an image; &g_untouched when none was.
    const DoublePair* cast(int32_t id, ImageId image) const
    {
        return static_cast<const DoublePair*>(hub.pointer(id, image));
    }
    void untouchCasts()
    {
        for (int32_t id : {kIMautoHueHighlightXY, kIMautoHueMidtoneXY, kIMautoHueShadowXY})
            for (ImageId image : {kImage, kOtherImage})
                hub.publishPointer(id, image, &g_untouched);
    }

    TestHub hub;
    bool published = (publishPhotoIds(hub), hub.publish(kIMhueShadowX, 0), hub.publish(kIMhueShadowY, 0),
                      hub.publish(kIMnegRenderPeak, kImage, doubleToFixed(2.0)), true);
    TphotNeg2 stage;
};

/// A constant 16-bit RGB image.
TestImage flatImage(int32_t width, int32_t height, uint16_t r, uint16_t g, uint16_t b)
{
    TestImage image = coordinateImage(width, height);
    auto* s = reinterpret_cast<uint16_t*>(image.bytes.data());
    for (int64_t i = 0; i < int64_t{width} * height; ++i) {
        s[i * 3] = r;
        s[i * 3 + 1] = g;
        s[i * 3 + 2] = b;
    }
    return image;
}

/// The stage's 65536-entry tables against the analyser's 16384-entry maps: entry v lies between the
/// scaled map values at v's place and at the end of the run of equal values it lies in, two codes either
/// side (the copy draws each run of equal values as a line to the next value).
void expectTablesFollowTheMaps(TphotNeg2& stage)
{
    const Ttonemap* tables[3] = {stage.redMap(), stage.greenMap(), stage.blueMap()};
    const TautoColorNegative3& a = stage.negativeAnalyser();
    const Ttonemap* maps[3] = {&a.redMap(), &a.greenMap(), &a.blueMap()};
    for (size_t c = 0; c < 3; ++c) {
        ASSERT_NE(tables[c], nullptr);
        ASSERT_EQ(tables[c]->size(), 65536);
        const Ttonemap& m = *maps[c];
        for (int32_t v = 0; v < 65536; v += 7) {
            const int32_t j = static_cast<int32_t>(int64_t{v} * 16383 / 65535);
            int32_t next = j;
            while (next < 16383 && m.get(next) == m.get(j))
                ++next;
            const int32_t k = std::min(j + 1, 16383);
            int32_t nextK = k;
            while (nextK < 16383 && m.get(nextK) == m.get(k))
                ++nextK;
            const int32_t lo = std::min({m.get(j), m.get(next), m.get(k), m.get(nextK)});
            const int32_t hi = std::max({m.get(j), m.get(next), m.get(k), m.get(nextK)});
            const double scale = 65535.0 / 16383.0;
            ASSERT_GE(tables[c]->get(v), lo * scale - 2) << "channel " << c << " entry " << v;
            ASSERT_LE(tables[c]->get(v), hi * scale + 2) << "channel " << c << " entry " << v;
        }
    }
}

TEST(TphotNeg2, RenderPassesMapThroughCopiesOfTheAnalysersMaps)
{
    const TestImage image = negativeImage(40, 30);
    Neg2Fixture f;
    EXPECT_EQ(f.stage.getName(), "Tphoto");
    EXPECT_EQ(f.stage.photoKind(), 4);
    ASSERT_TRUE(f.pass(kPurposeAnalysis, image).ok());
    f.hub.set(kIMmidtoneGamma, 12);
    ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
    ExpectStripHeightChangesNothing(f.stage, image);
    ExpectSecondJobChangesNothing(f.stage, image);
    const ChainRun run = runStage(f.stage, image, 7);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(f.stage.negativeAnalyser().getMidtone(), 12);
    expectTablesFollowTheMaps(f.stage);
    const std::vector<uint16_t> out = run.samples16();
    const auto* in = reinterpret_cast<const uint16_t*>(image.bytes.data());
    for (size_t i = 0; i < out.size(); i += 3) {
        ASSERT_EQ(out[i], f.stage.redMap()->get(in[i]));
        ASSERT_EQ(out[i + 1], f.stage.greenMap()->get(in[i + 1]));
        ASSERT_EQ(out[i + 2], f.stage.blueMap()->get(in[i + 2]));
    }
}

TEST(TphotNeg2, AnalysisPublicationsIgnoreTheStripHeight)
{
    const TestImage image = negativeImage(64, 48);
    std::vector<int32_t> first;
    for (int32_t strip : {48, 1, 2, 3, 7, 64}) {
        Neg2Fixture f;
        ASSERT_TRUE(f.pass(kPurposeAnalysis, image, strip).ok());
        const DoublePair* cast = f.cast(kIMautoHueMidtoneXY, kImage);
        ASSERT_NE(cast, nullptr);
        const std::vector<int32_t> got = {f.hub.value(kIMautoMidtoneGamma, kImage), doubleToFixed(cast->x),
                                          doubleToFixed(cast->y)};
        if (first.empty())
            first = got;
        EXPECT_EQ(got, first) << "strip " << strip;
    }
    // A second analysis of the same image gives the same.
    Neg2Fixture f;
    ExpectSecondJobChangesNothing(f.stage, image);
}

TEST(TphotNeg2, BlackAndWhiteFilmTurnsGreyOutsideTheAnalysisOnly)
{
    Neg2Fixture f;
    // Red rendered at full output and blue at about 12 of 16384: black-and-white film.
    ASSERT_TRUE(f.pass(kPurposeAnalysis, flatImage(32, 24, 2000, 2000, 50000)).ok());
    ASSERT_TRUE(f.stage.negativeAnalyser().isMonochrome());
    EXPECT_FALSE(f.stage.isMonochrome()); // the stage takes the decision at the next pass start

    const TestImage pixel = flatImage(4, 2, 30000, 10000, 5000);
    const ChainRun render = f.pass(kPurposeRender, pixel);
    ASSERT_TRUE(render.ok());
    EXPECT_TRUE(f.stage.isMonochrome());
    const std::vector<uint16_t> out = render.samples16();
    ASSERT_EQ(out.size(), 4u * 2u * 3u);
    EXPECT_EQ(out[0], f.stage.redMap()->get(30000));
    EXPECT_EQ(out[1], f.stage.greenMap()->get(30000));
    EXPECT_EQ(out[2], f.stage.blueMap()->get(30000));
    // Black and white is never folded into the device's tone tables.
    EXPECT_EQ(f.stage.offerToHardware(nullptr), kFoldPassOn);

    // The analysis pass sees the colours (its tables are this pass's copies).
    const ChainRun analysis = f.pass(kPurposeAnalysis, pixel);
    ASSERT_TRUE(analysis.ok());
    const std::vector<uint16_t> seen = analysis.samples16();
    EXPECT_EQ(seen[0], f.stage.redMap()->get(30000));
    EXPECT_EQ(seen[1], f.stage.greenMap()->get(10000));
    EXPECT_EQ(seen[2], f.stage.blueMap()->get(5000));
}

TEST(TphotNeg2, CastVectorsArePutForItsImageWhereTheyDiffer)
{
    const TestImage image = negativeImage(40, 30);
    Neg2Fixture f;
    f.untouchCasts();
    // A first render pass: the analyser's vectors are (0, 0), as the image's values: nothing is put.
    ASSERT_TRUE(f.pass(kPurposeRender, image).ok());
    for (int32_t id : {kIMautoHueHighlightXY, kIMautoHueMidtoneXY, kIMautoHueShadowXY}) {
        EXPECT_EQ(f.cast(id, kImage), &g_untouched) << id;
        EXPECT_EQ(f.cast(id, kOtherImage), &g_untouched) << id;
    }

    // An analysis balances the colour: every vector differs from the image's and is put, for its image only.
    ASSERT_TRUE(f.pass(kPurposeAnalysis, image).ok());
    const TautoColorNegative3& a = f.stage.negativeAnalyser();
    const DoublePair v1 = a.getColorVector(1);
    ASSERT_FALSE(v1.isZero());
    const int32_t ids[3] = {kIMautoHueHighlightXY, kIMautoHueMidtoneXY, kIMautoHueShadowXY};
    for (int32_t i = 0; i < 3; ++i) {
        const DoublePair* put = f.cast(ids[i], kImage);
        ASSERT_NE(put, &g_untouched) << i;
        EXPECT_EQ(put->x, a.getColorVector(i).x) << i;
        EXPECT_EQ(put->y, a.getColorVector(i).y) << i;
        EXPECT_EQ(f.cast(ids[i], kOtherImage), &g_untouched) << i;
    }

    // A render pass takes the user's midtone cast (the image's, (0, 0)) and still puts the other two.
    f.untouchCasts();
    ASSERT_TRUE(f.pass(kPurposeRender, image).ok());
    EXPECT_EQ(f.cast(kIMautoHueMidtoneXY, kImage), &g_untouched);
    for (int32_t i : {0, 2}) {
        const DoublePair* put = f.cast(ids[i], kImage);
        ASSERT_NE(put, &g_untouched) << i;
        EXPECT_EQ(put->x, a.getColorVector(i).x) << i;
        EXPECT_EQ(f.cast(ids[i], kOtherImage), &g_untouched) << i;
    }
}

TEST(TphotNeg2, RenderPeakOfItsOwnImageWhateverImageIsCurrent)
{
    const TestImage image = negativeImage(40, 30);
    std::vector<uint16_t> outputs[2];
    for (int round = 0; round < 2; ++round) {
        Neg2Fixture f;
        f.hub.publish(kIMcurrentImageID, round == 0 ? kImage.value() : kOtherImage.value());
        f.hub.publish(kIMnegRenderPeak, kOtherImage, doubleToFixed(9.0));
        ASSERT_TRUE(f.pass(kPurposeAnalysis, image).ok());
        const ChainRun run = f.pass(kPurposeRender, image);
        ASSERT_TRUE(run.ok());
        EXPECT_NEAR(f.stage.negativeAnalyser().renderPeak(), 2.0, 1e-4);
        outputs[round] = run.samples16();
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

} // namespace
} // namespace vortal::test
