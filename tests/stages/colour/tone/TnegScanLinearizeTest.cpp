/*
 * Runs TnegScanLinearize over small pattern images and compares the three channel curves it builds
 * with closed forms. Calibration puts level, gain, gamma and two switches on a hub; a stage on
 * that hub turns them into curves when it runs, and ramp gives the entries to expect for gain 1
 * and gamma 1. Values set before the first run go straight into the curves, while the test of a
 * later change sends the stage a message and runs it again. Other tests cover which instance
 * publishes the curve pointers, and that strip height and a second job leave the result alone.
 */
#include "stages/colour/tone/TnegScanLinearize.h"

#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/tables/Ttonemap.h"
#include "support/StageHarness.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace vortal::test {
namespace {

constexpr ImageId kImage{3};

/// 16-bit RGB working data.
TestImage rgbImage(int32_t width, int32_t height)
{
    TestImage image = TestImage::pattern(kFmtRgb48, width, height);
    image.map.setFamily(kFamilyWork16);
    return image;
}

/// A hub with the calibration of all three channels: level, gain, gamma and the two switches.
struct Calibration
{
    Calibration(double level, double gain, double gamma, int32_t fixed = 0, int32_t density = 0)
    {
        // The loop adds c to the red ids, so the ids of red, green and blue must be consecutive in
        // that order. All channels start equal; a test that needs them to differ calls hub.set
        // afterwards.
        for (int32_t c = 0; c < 3; ++c) {
            hub.publish(kIMnegLinLevelRed + c, doubleToFixed(level));
            hub.publish(kIMnegLinGainRed + c, doubleToFixed(gain));
            hub.publish(kIMnegLinGammaRed + c, doubleToFixed(gamma));
        }
        hub.publish(kIMnegUseFixedLin, fixed);
        hub.publish(kIMhwDensityMode, density);
    }
    /// A stage whose curves are built.
    std::unique_ptr<TnegScanLinearize> built()
    {
        auto stage = std::make_unique<TnegScanLinearize>(hub.hub(), kImage);
        const TestImage image = rgbImage(4, 2);
        EXPECT_TRUE(runStage(*stage, image, 2).ok());
        return stage;
    }
    TestHub hub;
};

/// The ramp from start x0: 0 up to x0, then the straight line to full scale, rounded as the curves round.
double ramp(int32_t i, int32_t x0)
{
    // A negative x0 lifts black: with x0 = -32768 entry 0 is 32768 x 65535 / 98303, about 21845.
    return i <= x0 ? 0.0 : (i - x0) * 65535.0 / (65535 - x0);
}

TEST(TnegScanLinearize, DefaultsAreTheIdentity)
{
    TestHub hub;
    TnegScanLinearize stage(hub.hub(), kImage);
    const TestImage image = rgbImage(33, 9);
    const ChainRun run = runStage(stage, image, 4);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.bytes == image.bytes);
}

TEST(TnegScanLinearize, EveryChannelThroughItsCurve)
{
    Calibration cal(0, 1, 1);
    // Each channel gets a different curve, so a swapped channel shows up. The values are set
    // before the stage exists, so its first run builds from them without any message.
    cal.hub.set(kIMnegLinLevelRed, doubleToFixed(5000));
    cal.hub.set(kIMnegLinGammaGreen, doubleToFixed(2.0));
    cal.hub.set(kIMnegLinGainBlue, doubleToFixed(0.7));
    TnegScanLinearize stage(cal.hub.hub(), kImage);
    const TestImage image = rgbImage(33, 9);
    const ChainRun run = runStage(stage, image, 4);
    ASSERT_TRUE(run.ok());
    const std::vector<uint16_t> out = run.samples16();
    const auto* in = reinterpret_cast<const uint16_t*>(image.bytes.data());
    for (size_t i = 0; i < out.size(); i += 3) {
        ASSERT_EQ(out[i], stage.redMap()->get(in[i]));
        ASSERT_EQ(out[i + 1], stage.greenMap()->get(in[i + 1]));
        ASSERT_EQ(out[i + 2], stage.blueMap()->get(in[i + 2]));
    }
    EXPECT_FALSE(run.bytes == image.bytes);
}

TEST(TnegScanLinearize, RecipesInClosedForm)
{
    struct Case
    {
        const char* what;
        double level, gain, gamma;
        int32_t fixed, density;
        int32_t start;
        double white; ///< entry 65535
    };
    // The density form multiplies the level by 256: 200 gives 51200, 300 gives 76800 and is held
    // at 65534, and -200 gives -51200 and is held at -32768. In the fixed form 3000 x 65535 / 4095
    // = 48010.99 rounds to 48011, where a plain factor of 16 would give 48000. With gain 0.5 and
    // gamma 2 the order shows at white: gain first gives sqrt(0.5) x 65535, about 46340, and gamma
    // first gives 0.5 x 65535, about 32768.
    const Case cases[] = {
        {"16-bit level 256", 256, 1, 1, 0, 0, 256, 65535},
        {"density level 1", 1, 1, 1, 0, 1, 256, 65535},
        {"fixed level 1", 1, 1, 1, 1, 0, 16, 65535},
        {"density wins over fixed", 1, 1, 1, 1, 1, 256, 65535},
        {"switch 256 is on", 1, 1, 1, 0, 256, 256, 65535},
        {"density level 200: no wrap", 200, 1, 1, 0, 1, 51200, 65535},
        {"density level 300: held at 65534", 300, 1, 1, 0, 1, 65534, 65535},
        {"fixed level 3000: no wrap", 3000, 1, 1, 1, 0, 48011, 65535},
        {"negative start held at -32768", -200, 1, 1, 0, 1, -32768, 65535},
        {"gain 0.5 gamma 2, gain first", 0, 0.5, 2, 0, 0, 0, 46341},
        {"gain 0.5 gamma 2, gamma first (fixed)", 0, 0.5, 2, 1, 0, 0, 32768},
        {"gain 0.5 gamma 2, gamma first (density)", 0, 0.5, 2, 0, 1, 0, 32768},
        {"gamma 0 acts as 1", 256, 1, 0, 0, 0, 256, 65535},
        {"gamma -3 acts as 1", 256, 1, -3, 0, 0, 256, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calibration cal(c.level, c.gain, c.gamma, c.fixed, c.density);
        auto stage = cal.built();
        EXPECT_EQ(stage->startOf(c.level), c.start);
        const Ttonemap* red = stage->redMap();
        ASSERT_NE(red, nullptr);
        EXPECT_NEAR(red->get(65535), c.white, 2.0);
        // ramp knows the straight line only, so cases with another gain or gamma are judged by
        // their start and their white entry.
        if (c.gain == 1 && (c.gamma == 1 || c.gamma <= 0)) {
            for (int32_t i = 0; i < 65536; i += 251)
                ASSERT_NEAR(red->get(i), ramp(i, c.start), 0.501) << i; // rounded with 0.499
            if (c.start >= 0) {
                EXPECT_EQ(red->get(c.start), 0);
            }
        }
        EXPECT_FALSE(stage->greenMap()->differs(*red));
        EXPECT_FALSE(stage->blueMap()->differs(*red));
    }
}

TEST(TnegScanLinearize, GainTwoSaturatesFromTheMiddleOfTheRamp)
{
    Calibration cal(0, 2.0, 1.0, 1, 0);
    auto stage = cal.built();
    // 32768 x 2 = 65536 is one past full scale, so the entry has to stop at 65535 and not wrap to
    // 0.
    EXPECT_EQ(stage->redMap()->get(32768), 65535);
    EXPECT_NEAR(stage->redMap()->get(16000), 32000, 1.0);
}

TEST(TnegScanLinearize, ChannelsTakeTheirOwnValues)
{
    Calibration cal(0, 1, 1);
    cal.hub.set(kIMnegLinLevelGreen, doubleToFixed(1000));
    cal.hub.set(kIMnegLinGainBlue, doubleToFixed(0.5));
    auto stage = cal.built();
    EXPECT_TRUE(stage->redMap()->isIdentity() || !stage->redMap()->differs(Ttonemap(65536, 1)));
    EXPECT_EQ(stage->greenMap()->get(1000), 0);
    EXPECT_NEAR(stage->blueMap()->get(65535), 32768, 1.0);
}

TEST(TnegScanLinearize, RebuildsAfterAPostedValueOnly)
{
    Calibration cal(100, 1, 1);
    auto stage = cal.built();
    EXPECT_FALSE(stage->tablesDirty());
    EXPECT_EQ(stage->redMap()->get(100), 0);
    // set alone does not reach the built curves, so level 100 must still apply: ramp(1000, 100) is
    // 901.4 and is stored as 901, while level 2000 would make that entry 0. Taking 0.001 off
    // before lround equals rounding with 0.499.
    cal.hub.set(kIMnegLinLevelRed, doubleToFixed(2000));
    EXPECT_EQ(stage->redMap()->get(1000), static_cast<uint16_t>(std::lround(ramp(1000, 100) - 0.001)));
    stage->CoReceiveMessage(kIMnegLinLevelRed);
    EXPECT_TRUE(stage->tablesDirty());
    const TestImage image = rgbImage(4, 2);
    ASSERT_TRUE(runStage(*stage, image, 2).ok());
    EXPECT_EQ(stage->redMap()->get(2000), 0);
    EXPECT_EQ(stage->greenMap()->get(100), 0);
}

TEST(TnegScanLinearize, EveryInstanceBuildsItsOwnCurves)
{
    Calibration cal(300, 1, 1);
    // This has to be on the hub before the stages are constructed, because publishesTables is
    // already settled before their first run.
    cal.hub.publish(kIMnegLinTable1, 0);
    auto first = std::make_unique<TnegScanLinearize>(cal.hub.hub(), kImage);
    auto second = std::make_unique<TnegScanLinearize>(cal.hub.hub(), kImage);
    // Another publisher of the curves is there: neither instance publishes, each builds its own.
    EXPECT_FALSE(first->publishesTables());
    EXPECT_FALSE(second->publishesTables());
    const TestImage image = rgbImage(4, 2);
    ASSERT_TRUE(runStage(*first, image, 2).ok());
    ASSERT_TRUE(runStage(*second, image, 2).ok());
    EXPECT_NE(second->redMap(), first->redMap());
    EXPECT_FALSE(second->redMap()->differs(*first->redMap()));
}

TEST(TnegScanLinearize, TablePointersGoWithThePublisher)
{
    TestHub hub; // no other publisher of the curves
    cCollaborator reader(hub.hub());
    auto first = std::make_unique<TnegScanLinearize>(hub.hub(), kImage);
    auto second = std::make_unique<TnegScanLinearize>(hub.hub(), kImage);
    ASSERT_TRUE(first->publishesTables());
    EXPECT_FALSE(second->publishesTables());
    const TestImage image = rgbImage(4, 2);
    ASSERT_TRUE(runStage(*first, image, 2).ok());
    EXPECT_EQ(reader.CoGetPointer(kIMnegLinTable1), first->redMap());
    EXPECT_EQ(reader.CoGetPointer(kIMnegLinTable3), first->blueMap());
    EXPECT_EQ(reader.CoGetPointer(kIMnegLinTableCommon), nullptr);
    // The second stage is still alive here, so the null pointer shows that it does not take over
    // as publisher.
    first.reset();
    EXPECT_EQ(reader.CoGetPointer(kIMnegLinTable1), nullptr);
}

TEST(TnegScanLinearize, StripsAndJobs)
{
    Calibration cal(700, 1.3, 2.2);
    TnegScanLinearize stage(cal.hub.hub(), kImage);
    const TestImage image = rgbImage(37, 29);
    ExpectStripHeightChangesNothing(stage, image);
    ExpectSecondJobChangesNothing(stage, image);
}

} // namespace
} // namespace vortal::test
