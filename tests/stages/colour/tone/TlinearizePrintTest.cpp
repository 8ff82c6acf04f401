/*
 * Tests the stage that builds four tone curves from published coefficients and maps samples
 * through them. A test fills a hub with neutral values, moves a few of them, constructs the stage
 * on that hub and usually runs a job. The job comes before a curve is read, because it builds the
 * tables, which are then reached through pointers in the same hub. Expected curve values are
 * worked out from formulas here, and the pixel test compares the stage's output with the published
 * curves.
 */
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/LutTestSupport.h"
#include "stages/colour/tone/TlinearizePrint.h"
#include "support/StageHarness.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace vortal::test {
namespace {

// These four arrays run in parallel: one index t picks the gamma, level, gain and table that
// belong together. Indexes 0 to 2 are red, green and blue, and 3 is the common set, which grey
// images use.
constexpr int32_t kGamma[] = {kIMprintLinGammaR, kIMprintLinGammaG, kIMprintLinGammaB, kIMprintLinGammaCommon};
constexpr int32_t kLevel[] = {kIMprintLinLevelR, kIMprintLinLevelG, kIMprintLinLevelB, kIMprintLinLevelCommon};
constexpr int32_t kGain[] = {kIMprintLinGainR, kIMprintLinGainG, kIMprintLinGainB, kIMprintLinGainCommon};
constexpr int32_t kTables[] = {kIMprintLinTable1, kIMprintLinTable2, kIMprintLinTable3, kIMprintLinTable4};

/// The scanner model's coefficients, all at their neutral values, and the document-source values.
struct LinHub : TestHub
{
    LinHub()
    {
        for (size_t t = 0; t < 4; ++t) {
            // Gamma and gain are published in fixed point, so their neutral value is
            // doubleToFixed(1.0) and not the integer 1.
            publish(kGamma[t], doubleToFixed(1.0));
            publish(kLevel[t], 0);
            publish(kGain[t], doubleToFixed(1.0));
        }
        for (int32_t id : {kIMprintLinBandCenter, kIMprintLinBandWidth, kIMprintUseFixedLin, kIMdensityCurveEnable,
                           kIMdocSourceFlagA, kIMdocSourceFlagB, kIMuseADF, kIMhwDensityMode})
            publish(id, 0);
    }
    /// Changes a coefficient as the model does: the value, then a post to its followers.
    void change(int32_t id, int32_t value)
    {
        set(id, value);
        // Posted after the set, so that a follower that reads the hub on the message finds the new
        // value. A bare set() leaves the stage uninformed, which some tests use on purpose.
        CoPostMessage(id);
    }
    void changeDouble(int32_t id, double value) { change(id, doubleToFixed(value)); }
};

/// The curves the stage publishes.
const Ttonemap& table(const cCollaborator& reader, size_t t)
{
    // Call this only after a job has built the tables and while their publisher is alive. Once the
    // publisher is destroyed the hub answers null, and the pointer is dereferenced here.
    return *static_cast<const Ttonemap*>(reader.CoGetPointer(kTables[t]));
}

/// The pattern image, of the working family when its samples are 16-bit.
TestImage patternImage(uint32_t format, int32_t width, int32_t height)
{
    TestImage image = TestImage::pattern(format, width, height);
    // Formats with 8-bit samples keep the family that pattern() gave them.
    if (image.map.bytesPerSample() == 2)
        image.map.setFamily(kFamilyWork16);
    return image;
}

/// Runs one job over a small RGB image, so that the tables are built.
ChainRun runJob(TlinearizePrint& stage, uint32_t format = kFmtRgb48)
{
    const TestImage image = patternImage(format, 16, 8);
    // The 3 is the strip height, so the 8 lines arrive as strips of 3, 3 and 2.
    return runStage(stage, image, 3);
}

/// Form B's curve from its formula: 0 up to x0 = trunc(L x 65535 / 255), a straight stretch above it,
/// then the gamma, then the gain.
double formB(double level, double gamma, double gain, int32_t x)
{
    // The scale is 257 input steps per level unit: level 10 starts the curve at 2570.
    const double x0 = std::trunc(level * 65535.0 / 255.0);
    // Forcing t to 0 at or below x0 also keeps a negative base out of pow, which has no real
    // result for a fractional exponent.
    const double t = x <= x0 ? 0.0 : (x - x0) / (65535.0 - x0);
    // A gain above 1 can push the product past full scale, so the formula stops at 65535.
    return std::min(65535.0, std::pow(t, 1.0 / gamma) * 65535.0 * gain);
}

TEST(TlinearizePrint, FormBAndFormCStartWhereTheirScalesSay)
{
    // Both forms are tested with the same level, since they differ only in where the curve starts:
    // one level unit is 256 steps in the fixed form and 257 in the other.
    for (bool fixed : {false, true}) {
        LinHub hub;
        hub.set(kIMprintUseFixedLin, fixed ? 1 : 0);
        for (size_t t = 0; t < 4; ++t)
            hub.set(kLevel[t], doubleToFixed(10.0));
        TlinearizePrint stage(hub.hub());
        ASSERT_TRUE(runJob(stage).ok());
        const int32_t x0 = fixed ? 2560 : 2570; // 10 x 256, or trunc(10 x 65535 / 255)
        for (size_t t = 0; t < 4; ++t) {
            const Ttonemap& curve = table(hub, t);
            EXPECT_EQ(curve.get(x0), 0) << fixed;
            // The slope above x0 is about 1.04, so eight steps up the ramp is about 8, clear of
            // rounding to 0.
            EXPECT_GT(curve.get(x0 + 8), 0) << fixed;
            // With gamma and gain neutral the curve is a straight ramp to full scale. For x0 =
            // 2570, input 20000 gives 17430 x 65535 / 62965, about 18141.
            for (int32_t x : {x0 + 100, 20000, 40000, 65535})
                EXPECT_NEAR(curve.get(x), (x - x0) * 65535.0 / (65535.0 - x0), 1.0) << fixed << " " << x;
        }
    }
}

TEST(TlinearizePrint, GammaAndGainAsTheFormulaSays)
{
    // The levels stay at 0, where both forms start at 0, so one formula serves for both.
    for (bool fixed : {false, true}) {
        LinHub hub;
        hub.set(kIMprintUseFixedLin, fixed ? 1 : 0);
        const double gammas[] = {2.2, 1.8, 0.6, 1.4};
        const double gains[] = {0.9, 1.0, 1.2, 1.0};
        for (size_t t = 0; t < 4; ++t) {
            hub.set(kGamma[t], doubleToFixed(gammas[t]));
            hub.set(kGain[t], doubleToFixed(gains[t]));
        }
        TlinearizePrint stage(hub.hub());
        ASSERT_TRUE(runJob(stage).ok());
        for (size_t t = 0; t < 4; ++t) {
            // The coefficients pass through fixed point on their way to the stage. Taking the
            // expected values through the same round trip keeps that rounding out of the
            // comparison.
            const double g = fixedToDouble(doubleToFixed(gammas[t]));
            const double k = fixedToDouble(doubleToFixed(gains[t]));
            // Drawn in straight segments: within a small part of full scale away from the steep start.
            for (int32_t x = 2048; x < 65536; x += 997)
                EXPECT_NEAR(table(hub, t).get(x), formB(0, g, k, x), 40.0) << fixed << " " << t << " " << x;
        }
    }
}

TEST(TlinearizePrint, ShadowBandIsLinearUpToItsTop)
{
    for (bool fixed : {false, true}) {
        LinHub hub;
        hub.set(kIMprintUseFixedLin, fixed ? 1 : 0);
        hub.set(kGamma[0], doubleToFixed(2.0));
        hub.set(kIMprintLinBandCenter, 16);
        // The band runs from (16 - 8 / 2) x 256 = 3072 to (16 + 8 / 2) x 256 = 5120.
        hub.set(kIMprintLinBandWidth, 8); // 3072 .. 5120
        TlinearizePrint stage(hub.hub());
        ASSERT_TRUE(runJob(stage).ok());
        const Ttonemap& red = table(hub, 0);
        // With gamma 2.0 the curve is at about 18318 here. The band's upper part has to meet it at
        // this point, or the table would jump.
        const double top = formB(0, 2.0, 1.0, 5120);
        for (int32_t x : {0, 1000, 3072})
            EXPECT_EQ(red.get(x), x) << fixed;
        // Between the band's ends the table is a straight line from (3072, 3072) to (5120, top).
        // At 4096, halfway along, that is about 10695.
        for (int32_t x : {3500, 4096, 4800})
            EXPECT_NEAR(red.get(x), 3072 + (x - 3072) * (top - 3072) / 2048.0, 48.0) << fixed << " " << x;
        EXPECT_NEAR(red.get(5120), top, 40.0);
        EXPECT_NEAR(red.get(30000), formB(0, 2.0, 1.0, 30000), 40.0); // above the band: the curve
        EXPECT_EQ(table(hub, 1).get(4096), 4096);                     // green: identity, band too
    }
}

TEST(TlinearizePrint, ABandPastTheTopStaysInTheTable)
{
    LinHub hub;
    // Red's level is moved so that the stage is not skipped, while green keeps neutral
    // coefficients and shows the band alone.
    hub.set(kLevel[0], doubleToFixed(1.0));
    hub.set(kIMprintLinBandCenter, 255);
    // The lower end is (255 - 200 / 2) x 256 = 39680.
    hub.set(kIMprintLinBandWidth, 200); // 39680 .. 91520: the top is the table's last entry
    TlinearizePrint stage(hub.hub());
    ASSERT_TRUE(runJob(stage).ok());
    const Ttonemap& green = table(hub, 1);
    EXPECT_EQ(green.get(39680), 39680);
    EXPECT_EQ(green.get(65535), 65535);
    // Start levels far past either end give an all-black or a lifted curve, never a wrapped one.
    struct Case
    {
        double level;
        int32_t at0, at30000, at65534;
    };
    // A width of 0 removes the band, so the cases below see the bare curve.
    hub.change(kIMprintLinBandWidth, 0);
    // For level 127.5 the start is 32767 and the slope just under 2, so 65534 maps to 65533. Level
    // 300 is held at start 65534, which leaves only the last entry lit. Level -300 is held at
    // -32768, so input 0 already lies 32768 steps up the ramp: 32768 x 65535 / 98303 = 21845.
    for (const Case& c : {Case{127.5, 0, 0, 65533}, Case{300.0, 0, 0, 0}, Case{-300.0, 21845, 41845, 65534}}) {
        hub.changeDouble(kLevel[0], c.level);
        ASSERT_TRUE(runJob(stage).ok());
        const Ttonemap& red = table(hub, 0);
        EXPECT_NEAR(red.get(0), c.at0, 1) << c.level;
        EXPECT_NEAR(red.get(30000), c.at30000, 1) << c.level;
        EXPECT_NEAR(red.get(65534), c.at65534, 1) << c.level;
        // The last entry stays at full scale even when the start is held at 65534, because the
        // ramp still ends there.
        EXPECT_EQ(red.get(65535), 65535) << c.level;
    }
    EXPECT_EQ(TlinearizePrint::startIndex(127.5 * 65535.0 / 255.0), 32767);
    EXPECT_EQ(TlinearizePrint::startIndex(128.0 * 256.0), 32768); // wraps in 16 bits
    EXPECT_EQ(TlinearizePrint::startIndex(1e12), 65534);
    EXPECT_EQ(TlinearizePrint::startIndex(-1e12), -32768);
}

TEST(TlinearizePrint, FormAForADocumentSourceInDensityMode)
{
    LinHub hub;
    hub.set(kLevel[3], doubleToFixed(5.0));
    hub.set(kGamma[0], doubleToFixed(2.0)); // the stage runs; form A ignores the coefficients
    hub.set(kIMuseADF, 1);
    hub.set(kIMhwDensityMode, 1);
    TlinearizePrint stage(hub.hub());
    ASSERT_TRUE(runJob(stage).ok());
    // 59577 and 59578 straddle the cap: 59577 x 1.1 + 0.5 truncates to 65535 by itself, while
    // 59578 gives 65536 and needs the limit. Blue is not raised.
    for (int32_t x : {0, 1000, 30000, 59577, 59578, 65535}) {
        const int32_t raised = std::min(65535, static_cast<int32_t>(x * 1.1 + 0.5));
        EXPECT_EQ(table(hub, 0).get(x), raised) << x;
        EXPECT_EQ(table(hub, 1).get(x), raised) << x;
        EXPECT_EQ(table(hub, 2).get(x), x) << x;
    }
    // Counted so that the next two jobs can show one rebuild and then none.
    const int64_t builds = stage.builds();
    // The feeder switched off between jobs, with no message to the stage: form B again.
    hub.set(kIMuseADF, 0);
    ASSERT_TRUE(runJob(stage).ok());
    EXPECT_EQ(stage.builds(), builds + 1);
    // At 30000 form A gave 33000, while form B with gamma 2.0 gives about 44340, so a table left
    // over from the last job would fail here.
    EXPECT_NEAR(table(hub, 0).get(30000), formB(0, 2.0, 1.0, 30000), 40.0);
    EXPECT_EQ(table(hub, 1).get(30000), 30000);
    // Nothing changed: no rebuild.
    ASSERT_TRUE(runJob(stage).ok());
    EXPECT_EQ(stage.builds(), builds + 1);
}

TEST(TlinearizePrint, TogglesFollowTheValueAsBooleans)
{
    // No job runs in this test: the posted messages alone have to bring the stage's state up to
    // date.
    LinHub hub;
    TlinearizePrint stage(hub.hub());
    hub.change(kIMprintUseFixedLin, 2);
    EXPECT_TRUE(stage.fixedForm());
    hub.change(kIMprintUseFixedLin, 2); // a second post of 2 keeps it on
    EXPECT_TRUE(stage.fixedForm());
    hub.change(kIMprintUseFixedLin, 0);
    EXPECT_FALSE(stage.fixedForm());

    hub.change(kIMprintLinBandCenter, 16);
    hub.change(kIMprintLinBandWidth, 8);
    hub.change(kIMdensityCurveEnable, 3);
    EXPECT_TRUE(stage.densityCurveMode());
    // While the density curve mode is on, the band reads as 0 and 0, although the hub still holds
    // 16 and 8.
    EXPECT_EQ(stage.bandCenter(), 0);
    EXPECT_EQ(stage.bandWidth(), 0);
    hub.change(kIMdensityCurveEnable, 1);
    EXPECT_TRUE(stage.densityCurveMode());
    hub.change(kIMdensityCurveEnable, 0);
    EXPECT_FALSE(stage.densityCurveMode());
    // The band comes back without a new post of its two values.
    EXPECT_EQ(stage.bandCenter(), 16);
    EXPECT_EQ(stage.bandWidth(), 8);
}

TEST(TlinearizePrint, CoefficientsMarkTheTablesStaleOnlyWhenTheyChange)
{
    LinHub hub;
    TlinearizePrint stage(hub.hub());
    ASSERT_TRUE(runJob(stage).ok());
    EXPECT_FALSE(stage.isStale());
    // A post alone is not enough to make the tables stale; the value has to differ from the one
    // the stage holds.
    hub.changeDouble(kGamma[1], 1.0); // the same value
    EXPECT_FALSE(stage.isStale());
    hub.changeDouble(kGamma[1], 1.5);
    EXPECT_TRUE(stage.isStale());
    // The tolerance covers the rounding of 1.5 to fixed point and back.
    EXPECT_NEAR(stage.coefficients(1).gamma, 1.5, 1e-4);
    // Bad values: a gamma of 0 or below is 1.0; a negative gain gives a black table.
    hub.changeDouble(kGamma[0], -2.0);
    EXPECT_EQ(stage.coefficients(0).gamma, 1.0);
    hub.changeDouble(kGain[2], -0.5);
    // Green's gamma is still 1.5, so the stage is not skipped and the tables are rebuilt.
    ASSERT_TRUE(runJob(stage).ok());
    EXPECT_EQ(table(hub, 2).get(65535), 0);
    EXPECT_EQ(table(hub, 2).get(30000), 0);
}

TEST(TlinearizePrint, SkippedUnlessAGammaOrALevelMoves)
{
    struct Case
    {
        uint32_t format;
        double gamma, level, gain, commonLevel;
        // A changed gain or common level alone leaves the stage skipped. An 8-bit colour image
        // runs it, while an 8-bit grey one does not, even with a gamma moved.
        bool skipped;
    };
    const Case cases[] = {
        {kFmtRgb48, 1.0, 0.0, 1.0, 0.0, true},  {kFmtRgb48, 1.5, 0.0, 1.0, 0.0, false},
        {kFmtRgb48, 1.0, 2.0, 1.0, 0.0, false}, {kFmtRgb48, 1.0, 0.0, 1.3, 0.0, true},
        {kFmtRgb48, 1.0, 0.0, 1.0, 9.0, true},  {kFmtGray16, 1.5, 0.0, 1.0, 0.0, false},
        {kFmtRgb24, 1.5, 0.0, 1.0, 0.0, false}, {kFmtGray8, 1.5, 0.0, 1.0, 0.0, true},
    };
    for (const Case& c : cases) {
        LinHub hub;
        // Each value goes to a different channel, so a row also shows that a change in a single
        // channel is enough: blue's gamma, for instance, also switches the stage on for 16-bit
        // grey.
        hub.set(kGamma[2], doubleToFixed(c.gamma));
        hub.set(kLevel[0], doubleToFixed(c.level));
        hub.set(kGain[1], doubleToFixed(c.gain));
        hub.set(kLevel[3], doubleToFixed(c.commonLevel));
        TlinearizePrint stage(hub.hub());
        ASSERT_TRUE(runJob(stage, c.format).ok());
        // The pointer difference prints the index of the failing row.
        EXPECT_EQ(stage.isSkipped(), c.skipped) << &c - cases;
    }
}

TEST(TlinearizePrint, MapsChannelsAndGreyThroughTheirTables)
{
    LinHub hub;
    hub.set(kGamma[0], doubleToFixed(2.0));
    // Level 20 moves only the common curve, to a start of 5140, so a grey image sent through a
    // channel table would be noticed.
    hub.set(kLevel[3], doubleToFixed(20.0));
    TlinearizePrint stage(hub.hub());
    for (uint32_t format : {kFmtRgb48, kFmtGray16}) {
        const TestImage image = patternImage(format, 33, 9);
        const ChainRun run = runStage(stage, image, 4);
        ASSERT_TRUE(run.ok());
        const std::vector<uint16_t> out = run.samples16();
        const auto* in = reinterpret_cast<const uint16_t*>(image.bytes.data());
        const uint32_t spp = image.map.samples();
        for (size_t i = 0; i < out.size(); ++i) {
            // Grey has one sample per pixel and uses table 3; for colour the position within the
            // pixel picks the table.
            const size_t t = spp == 1 ? 3 : i % spp;
            ASSERT_EQ(out[i], table(hub, t).get(in[i])) << format << " " << i;
        }
        ExpectStripHeightChangesNothing(stage, image);
        ExpectSecondJobChangesNothing(stage, image);
    }
}

TEST(TlinearizePrint, OnePublisherPerEngine)
{
    LinHub hub;
    auto first = std::make_unique<TlinearizePrint>(hub.hub());
    TlinearizePrint second(hub.hub());
    EXPECT_TRUE(first->isPublisher());
    EXPECT_FALSE(second.isPublisher());
    // The tables exist only after a job, so the pointers are compared after this one.
    ASSERT_TRUE(runJob(*first).ok());
    ASSERT_NE(first->redMap(), nullptr);
    EXPECT_EQ(hub.CoGetPointer(kIMprintLinTable1), first->redMap());
    EXPECT_EQ(hub.CoGetPointer(kIMprintLinTable4), first->commonMap());
    first.reset();
    // The departing stage has to withdraw its pointers, or readers would be left with freed
    // curves. The second stage, still alive, does not take over.
    EXPECT_EQ(hub.CoGetPointer(kIMprintLinTable1), nullptr);
    TlinearizePrint third(hub.hub()); // the engine's next stage publishes again
    EXPECT_TRUE(third.isPublisher());
}

} // namespace
} // namespace vortal::test
