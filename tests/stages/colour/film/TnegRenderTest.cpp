/*
 * Checks a stage that sends 16-bit samples through one shared tone curve shaped by the highlight
 * and shadow settings. Every fixture has its own hub with both settings at 0; a test changes them
 * there and runs a pattern image through the stage in strips. The curve is built or rebuilt during
 * a pass, so commonMap() and curveBuilds() are read after runStage(). Expected curves are literal
 * values or a TphotoTonemap2 built with matching parameters.
 */
#include "stages/colour/film/TnegRender.h"

#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "support/StageHarness.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vortal::test {
namespace {

constexpr ImageId kImage{4};

struct RenderFixture
{
    RenderFixture()
    {
        hub.publish(kIMhighlight, kImage, 0);
        hub.publish(kIMshadow, kImage, 0);
    }
    // Declared before the stage, whose initialiser uses it: members are built in this order and
    // destroyed in reverse.
    TestHub hub;
    TnegRender stage{hub.hub(), kImage};
};

TEST(TnegRender, CurveAtHighlightAndShadowZero)
{
    RenderFixture f;
    const TestImage image = TestImage::pattern(kFmtRgb48, 8, 4);
    ASSERT_TRUE(runStage(f.stage, image, 4).ok());
    const Ttonemap* curve = f.stage.commonMap();
    ASSERT_NE(curve, nullptr);
    for (int32_t i = 0; i <= 322; ++i)
        ASSERT_EQ(curve->get(i), 0) << i;
    for (int32_t i = 25378; i < 65536; ++i)
        ASSERT_EQ(curve->get(i), 65535) << i;
    EXPECT_EQ(curve->get(5301), 12545); // row 15: density 0.7 in every column
    EXPECT_EQ(f.stage.curveBuilds(), 1);
    // A second pass with the same settings keeps the curve.
    ASSERT_TRUE(runStage(f.stage, image, 4).ok());
    EXPECT_EQ(f.stage.curveBuilds(), 1);
}

TEST(TnegRender, SettingsShapeTheCurve)
{
    struct Case
    {
        int32_t highlight, shadow;
        double a, b;
    };
    // The settings are hundredths, limited to the range -1 to 1: 50 gives 0.5, while 250 gives 1.0
    // and -7000 gives -1.0.
    const Case cases[] = {
        {50, 0, 0.5, 0.0}, {-100, 0, -1.0, 0.0}, {0, 30, 0.0, 0.3}, {250, -7000, 1.0, -1.0}};
    const TestImage image = TestImage::pattern(kFmtRgb48, 8, 4);
    for (const Case& c : cases) {
        RenderFixture f;
        f.hub.set(kIMhighlight, kImage, c.highlight);
        f.hub.set(kIMshadow, kImage, c.shadow);
        ASSERT_TRUE(runStage(f.stage, image, 4).ok());
        TphotoTonemap2 reference(65536);
        reference.makeCurve(0.392, c.a, c.b, true);
        EXPECT_FALSE(f.stage.commonMap()->differs(reference)) << c.highlight << " " << c.shadow;
    }
}

TEST(TnegRender, AChangeRebuildsOnceAtTheNextPass)
{
    RenderFixture f;
    const TestImage image = TestImage::pattern(kFmtRgb48, 8, 4);
    ASSERT_TRUE(runStage(f.stage, image, 4).ok());
    f.hub.set(kIMhighlight, kImage, 40);
    // The message marks the curve dirty. Of the two passes that follow, the first rebuilds it and
    // the second reuses it, hence 2 builds in all.
    f.stage.CoReceiveMessage(kIMhighlight, kImage.key());
    EXPECT_TRUE(f.stage.curveDirty());
    ASSERT_TRUE(runStage(f.stage, image, 4).ok());
    ASSERT_TRUE(runStage(f.stage, image, 4).ok());
    EXPECT_EQ(f.stage.curveBuilds(), 2);
    // A value seen in the hub without a message counts too.
    f.hub.set(kIMshadow, kImage, -40);
    ASSERT_TRUE(runStage(f.stage, image, 4).ok());
    EXPECT_EQ(f.stage.curveBuilds(), 3);
}

TEST(TnegRender, PublishesTheRenderingPeak)
{
    RenderFixture f;
    cCollaborator reader(f.hub.hub());
    // 10^0.392 is 2.46604, and 65536 times that is 161614: the peak in 16.16 fixed point, which
    // the highlight setting does not move.
    EXPECT_EQ(reader.CoGetValueKeyed(kIMnegRenderPeak, kImage.key()), 161614);
    EXPECT_NEAR(TnegRender::renderPeak(), std::pow(10.0, 0.392), 1e-12);
    f.hub.set(kIMhighlight, kImage, 80);
    EXPECT_EQ(reader.CoGetValueKeyed(kIMnegRenderPeak, kImage.key()), 161614);
}

TEST(TnegRender, EverySampleThroughTheCommonCurve)
{
    RenderFixture f;
    f.hub.set(kIMhighlight, kImage, 20);
    TestImage image = TestImage::pattern(kFmtRgb48, 41, 23);
    image.map.setFamily(kFamilyWork16);
    ExpectStripHeightChangesNothing(f.stage, image);
    ExpectSecondJobChangesNothing(f.stage, image);
    // Strips of 5 over 23 lines leave a last strip of 3 lines.
    const ChainRun run = runStage(f.stage, image, 5);
    ASSERT_TRUE(run.ok());
    const std::vector<uint16_t> out = run.samples16();
    const auto* in = reinterpret_cast<const uint16_t*>(image.bytes.data());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], f.stage.commonMap()->get(in[i]));
}

} // namespace
} // namespace vortal::test
