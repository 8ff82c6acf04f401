/*
 * Compares the curves that TtransparencyLinearize publishes with a closed-form recipe, and its
 * shadow desaturation with the same integer arithmetic written out in the test. SlideLinHub starts
 * from neutral values; a test sets coefficients, runs a job so that the stage builds its curves,
 * and reads them back from the hub through curve. After construction, the tests deliver changes of
 * image type, film and switches by a post, and the curves follow at the next job. Further tests
 * cover grey images, the Kodachrome coefficients, the band near black, extreme coefficients and a
 * second stage on the same hub.
 */
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/TtransparencyLinearize.h"
#include "support/StageHarness.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace vortal::test {
namespace {

constexpr ImageId kSlide{8};
// These tables share one index: 0 is red, 1 green and 2 blue. A loop over c relies on that order
// to pair level, gain, gamma and curve of the same channel.
constexpr int32_t kLevel[] = {kIMtransparencyLinLevelRed, kIMtransparencyLinLevelGreen, kIMtransparencyLinLevelBlue};
constexpr int32_t kGain[] = {kIMtransparencyLinGainRed, kIMtransparencyLinGainGreen, kIMtransparencyLinGainBlue};
constexpr int32_t kGamma[] = {kIMtransparencyLinGammaRed, kIMtransparencyLinGammaGreen, kIMtransparencyLinGammaBlue};
constexpr int32_t kKodLevel[] = {kIMkodachromeLinLevelRed, kIMkodachromeLinLevelGreen, kIMkodachromeLinLevelBlue};
constexpr int32_t kKodGain[] = {kIMkodachromeLinGainRed, kIMkodachromeLinGainGreen, kIMkodachromeLinGainBlue};
constexpr int32_t kKodGamma[] = {kIMkodachromeLinGammaRed, kIMkodachromeLinGammaGreen, kIMkodachromeLinGammaBlue};
constexpr int32_t kTables[] = {kIMtranspLinTable1, kIMtranspLinTable2, kIMtranspLinTable3, kIMtranspLinTable4};

/// A device with neutral slide coefficients and no Kodachrome ones.
struct SlideLinHub : TestHub
{
    SlideLinHub()
    {
        for (size_t c = 0; c < 3; ++c) {
            publish(kLevel[c], 0);
            publish(kGain[c], doubleToFixed(1.0));
            publish(kGamma[c], doubleToFixed(1.0));
            publish(kKodLevel[c], 0);
            publish(kKodGain[c], doubleToFixed(1.0));
            publish(kKodGamma[c], doubleToFixed(1.0));
        }
        for (int32_t id : {kIMtransparencyLinLevelOffset, kIMtransparencyLinBandCenter, kIMtransparencyLinBandWidth,
                           kIMtransparencyUseFixedLin, kIMdensityCurveEnable, kIMhwDensityMode, kIMkodachrome,
                           kIMtransparencyShadowDesat})
            publish(id, 0);
        // The image type is stored under the image's id, so a later change has to be set and
        // posted with the same key. The tests use 0 for colour and 2 for grey.
        publish(kIMimageType, kSlide, 0);
    }
    // The value is stored before the post, so a listener that reads the hub while handling the
    // message finds the new one.
    void change(int32_t id, int32_t value)
    {
        set(id, value);
        CoPostMessage(id);
    }
    void changeDouble(int32_t id, double value) { change(id, doubleToFixed(value)); }
};

// The pointer is dereferenced unchecked, so a publishing stage must have run a job first. Index 3
// must not be used, as the tests expect no fourth table. The pointer is fetched again on each
// call, so a rebuilt curve is seen.
const Ttonemap& curve(const cCollaborator& reader, size_t c)
{
    return *static_cast<const Ttonemap*>(reader.CoGetPointer(kTables[c]));
}

TestImage rgbImage(int32_t w, int32_t h, uint32_t format = kFmtRgb48)
{
    TestImage image = TestImage::pattern(format, w, h);
    image.map.setFamily(kFamilyWork16);
    return image;
}

ChainRun runJob(TtransparencyLinearize& stage)
{
    return runStage(stage, rgbImage(16, 8), 3);
}

/// The recipe: 0 up to the start, a stretch to full scale, the gamma, then the gain.
double recipe(double start, double gamma, double gain, int32_t x)
{
    // The start is held at 65534 so that the divisor stays at least 1 and entry 65535 still
    // reaches full scale. Example: start 1000, gamma 2 and gain 1 at x = 30000 give t = 29000 /
    // 64535 = 0.4494, whose root 0.6703 times 65535 is about 43931.
    const double x0 = std::min(std::trunc(start + 0.5), 65534.0);
    const double t = x <= x0 ? 0.0 : (x - x0) / (65535.0 - x0);
    return std::clamp(std::pow(t, 1.0 / (gamma > 0 ? gamma : 1.0)) * 65535.0 * gain, 0.0, 65535.0);
}

TEST(TtransparencyLinearize, CurvesFollowTheRecipe)
{
    for (bool fixed : {false, true}) {
        SlideLinHub hub;
        hub.set(kIMtransparencyUseFixedLin, fixed ? 1 : 0);
        const double levels[] = {1000.0, 0.0, 300.5};
        const double fixedLevels[] = {4.0, 0.0, 1.5};
        const double gammas[] = {2.2, 1.0, 0.7};
        const double gains[] = {1.0, 1.1, 0.9};
        for (size_t c = 0; c < 3; ++c) {
            hub.set(kLevel[c], doubleToFixed(fixed ? fixedLevels[c] : levels[c]));
            hub.set(kGamma[c], doubleToFixed(gammas[c]));
            hub.set(kGain[c], doubleToFixed(gains[c]));
        }
        hub.set(kIMtransparencyLinLevelOffset, doubleToFixed(fixed ? 0.5 : 100.0));
        TtransparencyLinearize stage(hub.hub(), kSlide);
        EXPECT_TRUE(stage.isPublisher());
        ASSERT_TRUE(runJob(stage).ok());
        for (size_t c = 0; c < 3; ++c) {
            // Both terms go through 16.16 and back because the hub carries them that way; 2.2, for
            // instance, comes back as 2.199997. The offset is added to the level of every channel.
            const double level = fixedToDouble(doubleToFixed(fixed ? fixedLevels[c] : levels[c])) +
                                 fixedToDouble(doubleToFixed(fixed ? 0.5 : 100.0));
            // The fixed form counts in units of 256: red has (4.0 + 0.5) x 256 = 1152 and blue
            // (1.5 + 0.5) x 256 = 512. Otherwise the sum is the start itself, 1100 for red and
            // 400.5 for blue, which recipe rounds to 401.
            const double start = fixed ? std::trunc(level * 256.0) : level;
            // The comparison begins at 2048, above the highest start of 1152; the entry at the
            // start itself is checked separately below.
            for (int32_t x = 2048; x < 65536; x += 1009)
                EXPECT_NEAR(curve(hub, c).get(x),
                            recipe(start, fixedToDouble(doubleToFixed(gammas[c])), fixedToDouble(doubleToFixed(gains[c])), x),
                            40.0)
                    << fixed << " channel " << c << " at " << x;
            EXPECT_EQ(curve(hub, c).get(static_cast<int32_t>(start)), 0) << fixed << " " << c;
        }
        EXPECT_EQ(hub.CoGetPointer(kIMtranspLinTable4), nullptr);
        ExpectStripHeightChangesNothing(stage, rgbImage(40, 20));
        ExpectSecondJobChangesNothing(stage, rgbImage(40, 20));
    }
}

TEST(TtransparencyLinearize, ShadowDesaturation)
{
    // The closed form of the example pixel and of every dark pixel.
    uint16_t p[] = {100, 0, 0};
    // The weighted sum is 100 + 2 x 0 + 0 = 100 and the limit 4 x 436 = 1744. The weight is 1644 x
    // 16 / 1744 = 15 sixteenths and the mean 100 / 4 = 25. Red becomes (1600 - 75 x 15) >> 4 = 29,
    // and green and blue become (25 x 15) >> 4 = 23.
    TtransparencyLinearize::desaturate(p, 1, 3, 436);
    EXPECT_EQ(p[0], 29);
    EXPECT_EQ(p[1], 23);
    EXPECT_EQ(p[2], 23);
    uint16_t black[] = {0, 0, 0, 7};
    TtransparencyLinearize::desaturate(black, 1, 4, 436);
    EXPECT_EQ(black[3], 7); // infrared untouched

    SlideLinHub hub;
    TtransparencyLinearize stage(hub.hub(), kSlide);
    // 150 sets the threshold 436; 5 turns it on but keeps it; 0 turns it off.
    struct Case
    {
        int32_t setting;
        bool on;
        int32_t threshold;
    };
    // The order of the cases matters, because one stage keeps its threshold from run to run: 5 is
    // expected to leave 436 the first time and 3276 after the 20. The expected new thresholds
    // agree with 65536 / setting cut to an integer: 436 for 150, 3276 for 20 and 0 for 70000.
    for (const Case& c : {Case{150, true, 436}, Case{5, true, 436}, Case{20, true, 3276}, Case{5, true, 3276},
                          Case{0, false, 3276}, Case{-7, true, 3276}, Case{70000, true, 0}}) {
        // The setting is stored without a post, so the stage has to pick it up when the next job
        // runs.
        hub.set(kIMtransparencyShadowDesat, c.setting);
        ASSERT_TRUE(runJob(stage).ok());
        EXPECT_EQ(stage.desaturationOn(), c.on) << c.setting;
        EXPECT_EQ(stage.threshold(), c.threshold) << c.setting;
    }
    // In the stage, against the closed form over a dark image, RGB and RGBI.
    hub.set(kIMtransparencyShadowDesat, 150);
    for (uint32_t format : {kFmtRgb48, kFmtRgbi64}) {
        TestImage dark = rgbImage(64, 8, format);
        auto* s = reinterpret_cast<uint16_t*>(dark.bytes.data());
        // Samples below 900 allow weighted sums from 0 to 3596, so pixels can fall on both sides
        // of the limit 1744. The pointer s stays valid as the input to compare with after the run.
        for (size_t i = 0; i < dark.bytes.size() / 2; ++i)
            s[i] = static_cast<uint16_t>(s[i] % 900);
        const ChainRun run = runStage(stage, dark, 3);
        ASSERT_TRUE(run.ok());
        const std::vector<uint16_t> out = run.samples16();
        const size_t stride = format == kFmtRgb48 ? 3 : 4;
        for (size_t i = 0; i + stride <= out.size(); i += stride) {
            const int32_t r = s[i], g = s[i + 1], b = s[i + 2];
            const int32_t sum = r + 2 * g + b, t = 1744;
            int32_t want[3] = {r, g, b};
            // The coefficients are neutral, so the curves change nothing and the output shows the
            // desaturation alone. The weight is 16 at black and falls to 0 before the limit: from
            // a sum of 1636 on, the integer division gives 0 and the pixel stays as it is.
            if (sum < t) {
                const int32_t w = ((t - sum) * 16) / t, m = sum >> 2;
                for (int32_t& v : want)
                    v = (16 * v + (m - v) * w) >> 4;
            }
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(out[i + c], want[c]) << format << " at " << i;
            if (stride == 4) {
                ASSERT_EQ(out[i + 3], s[i + 3]);
            }
        }
    }
}

TEST(TtransparencyLinearize, GreyImagesUseTheOffsetAlone)
{
    SlideLinHub hub;
    hub.set(kGamma[0], doubleToFixed(2.0));
    hub.set(kGain[1], doubleToFixed(0.5));
    hub.set(kIMtransparencyLinLevelOffset, doubleToFixed(1000.0));
    hub.set(kIMtransparencyShadowDesat, 150);
    TtransparencyLinearize stage(hub.hub(), kSlide);
    ASSERT_TRUE(runJob(stage).ok());
    const int32_t colourRed = curve(hub, 0).get(30000);
    EXPECT_NEAR(colourRed, recipe(1000, 2.0, 1.0, 30000), 40);
    // The image becomes grey: the offset alone, and no desaturation.
    hub.change(kIMimageType, 0);
    hub.set(kIMimageType, kSlide, 2);
    cCollaborator client(hub.hub());
    // The keyed post alone switches the stage to monochrome and marks its curves stale; the new
    // curves are built by the job that follows.
    client.CoPostMessageKeyed(kIMimageType, kSlide.key());
    EXPECT_TRUE(stage.isMonochrome());
    EXPECT_TRUE(stage.isStale());
    ASSERT_TRUE(runJob(stage).ok());
    // Red had gamma 2 and green gain 0.5, yet all three channels now have to give the same
    // straight line from 1000, about 29449 at 30000.
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(curve(hub, c).get(30000), recipe(1000, 1.0, 1.0, 30000), 1) << c;
    TestImage dark = rgbImage(8, 2);
    auto* s = reinterpret_cast<uint16_t*>(dark.bytes.data());
    // These samples lie just above the start of 1000, so the curves turn them into very dark
    // values. The first pixel becomes about 102, 103, 104 with a weighted sum of 412; desaturating
    // that at 436 would pull the 104 down to 103, so the exact comparison below would notice it.
    for (size_t i = 0; i < dark.bytes.size() / 2; ++i)
        s[i] = static_cast<uint16_t>(1100 + i);
    const ChainRun run = runStage(stage, dark, 2);
    ASSERT_TRUE(run.ok());
    for (size_t i = 0; i < run.samples16().size(); ++i)
        EXPECT_EQ(run.samples16()[i], curve(hub, i % 3).get(s[i])); // the curves only
    // Back to colour.
    hub.set(kIMimageType, kSlide, 0);
    client.CoPostMessageKeyed(kIMimageType, kSlide.key());
    ASSERT_TRUE(runJob(stage).ok());
    // Exact equality is asked for: going to grey and back must not alter the stored colour
    // coefficients.
    EXPECT_EQ(curve(hub, 0).get(30000), colourRed);
    // The pipe's grey flag works the same way.
    stage.setMonochrome(true);
    ASSERT_TRUE(runJob(stage).ok());
    // The image type is still colour here, so the flag alone is enough to select the grey curves.
    EXPECT_NEAR(curve(hub, 0).get(30000), recipe(1000, 1.0, 1.0, 30000), 1);
}

TEST(TtransparencyLinearize, KodachromeFromTheFirstBuild)
{
    SlideLinHub hub;
    for (size_t c = 0; c < 3; ++c)
        hub.set(kGamma[c], doubleToFixed(1.8));
    hub.set(kIMkodachrome, kSlide, 1); // the image is Kodachrome, the device publishes no Kodachrome set
    TtransparencyLinearize stage(hub.hub(), kSlide);
    ASSERT_TRUE(runJob(stage).ok());
    EXPECT_EQ(stage.builds(), 1);
    // The Kodachrome values on this hub are all neutral, which counts as having no set, so the
    // normal one takes its place. A single build shows that the film type was known from the start
    // and needed no rebuild.
    EXPECT_EQ(stage.kodachromeSet(), stage.normalSet());
    EXPECT_NEAR(curve(hub, 0).get(20000), recipe(0, 1.8, 1.0, 20000), 40);
    // A device with its own Kodachrome set keeps it; the normal film uses the normal one.
    SlideLinHub own;
    // A red gamma of 2.5 is enough to make the device's own set count. The films are easy to tell
    // apart at 20000: gamma 2.5 gives about 40800 and gamma 1.5 about 29700, against a tolerance
    // of 40.
    own.set(kKodGamma[0], doubleToFixed(2.5));
    own.set(kGamma[0], doubleToFixed(1.5));
    own.set(kIMkodachrome, kSlide, 1);
    TtransparencyLinearize kod(own.hub(), kSlide);
    ASSERT_TRUE(runJob(kod).ok());
    EXPECT_NEAR(curve(own, 0).get(20000), recipe(0, 2.5, 1.0, 20000), 40);
    own.set(kIMkodachrome, kSlide, 0);
    cCollaborator client(own.hub());
    client.CoPostMessageKeyed(kIMkodachrome, kSlide.key());
    ASSERT_TRUE(runJob(kod).ok());
    EXPECT_NEAR(curve(own, 0).get(20000), recipe(0, 1.5, 1.0, 20000), 40);
}

TEST(TtransparencyLinearize, BandAndSwitches)
{
    SlideLinHub hub;
    hub.set(kGamma[0], doubleToFixed(2.0));
    // Centre and width are in units of 256, and half the width lies on each side: (16 - 4) x 256 =
    // 3072 and (16 + 4) x 256 = 5120. Up to the lower edge the curve is the identity, and from the
    // upper edge on it follows the recipe.
    hub.set(kIMtransparencyLinBandCenter, 16);
    hub.set(kIMtransparencyLinBandWidth, 8); // 3072 .. 5120
    TtransparencyLinearize stage(hub.hub(), kSlide);
    ASSERT_TRUE(runJob(stage).ok());
    for (int32_t x : {0, 1000, 3072})
        EXPECT_EQ(curve(hub, 0).get(x), x);
    EXPECT_NEAR(curve(hub, 0).get(5120), recipe(0, 2.0, 1.0, 5120), 40);
    // The density curve removes the band; a posted 2 is "on" too and changes nothing more.
    hub.change(kIMdensityCurveEnable, 1);
    EXPECT_TRUE(stage.densityCurveMode());
    // The band is already gone from the stage once the post returns, before any job. After the
    // rebuild entry 3072 rises from 3072 to about 14189, the plain gamma 2 value.
    EXPECT_EQ(stage.bandCenter(), 0);
    ASSERT_TRUE(runJob(stage).ok());
    EXPECT_NEAR(curve(hub, 0).get(3072), recipe(0, 2.0, 1.0, 3072), 60);
    const int64_t builds = stage.builds();
    // Going from 1 to 2 leaves the switch on, so the stage must not become stale, and the build
    // count stays the same over the next job.
    hub.change(kIMdensityCurveEnable, 2);
    EXPECT_TRUE(stage.densityCurveMode());
    EXPECT_FALSE(stage.isStale());
    ASSERT_TRUE(runJob(stage).ok());
    EXPECT_EQ(stage.builds(), builds);
    // Off again: the published band comes back.
    hub.change(kIMdensityCurveEnable, 0);
    // No band value is set again here: the stage has to take 16 and 8 back from the hub, where
    // they stayed published.
    EXPECT_EQ(stage.bandCenter(), 16);
    EXPECT_EQ(stage.bandWidth(), 8);
    ASSERT_TRUE(runJob(stage).ok());
    EXPECT_EQ(curve(hub, 0).get(3072), 3072);
    // The fixed form: on with 1 and with 2.
    hub.change(kIMtransparencyUseFixedLin, 1);
    EXPECT_TRUE(stage.fixedForm());
    hub.change(kIMtransparencyUseFixedLin, 2);
    EXPECT_TRUE(stage.fixedForm());
    hub.change(kIMtransparencyUseFixedLin, 0);
    EXPECT_FALSE(stage.fixedForm());
}

TEST(TtransparencyLinearize, BadCoefficientsGiveOneSafeCurve)
{
    // A start at 65535 or above leaves only the top entry white (the fixed form's 70000 alike).
    {
        SlideLinHub hub;
        // A 16.16 value holds up to 32767.99: level and offset add up to 65535.98.
        hub.set(kLevel[0], doubleToFixed(32767.99));
        hub.set(kIMtransparencyLinLevelOffset, doubleToFixed(32767.99));
        TtransparencyLinearize stage(hub.hub(), kSlide);
        ASSERT_TRUE(runJob(stage).ok());
        // The start is held at 65534, so 65535 is the one entry above it and takes the whole step
        // to white.
        for (int32_t x : {0, 30000, 65534})
            EXPECT_EQ(curve(hub, 0).get(x), 0) << x;
        EXPECT_EQ(curve(hub, 0).get(65535), 65535);
    }
    {
        SlideLinHub hub;
        hub.set(kIMtransparencyUseFixedLin, 1);
        hub.set(kLevel[1], doubleToFixed(273.5)); // 70016 in 16 bits
        TtransparencyLinearize stage(hub.hub(), kSlide);
        ASSERT_TRUE(runJob(stage).ok());
        EXPECT_EQ(curve(hub, 1).get(65534), 0);
        EXPECT_EQ(curve(hub, 1).get(65535), 65535);
        // Data that is not 16-bit colour passes untouched, bit for bit.
        hub.set(kGamma[0], doubleToFixed(2.0));
        // Gamma and desaturation are both active, so an image that was processed by mistake would
        // not come out bit for bit equal.
        hub.set(kIMtransparencyShadowDesat, 150);
        for (uint32_t format : {kFmtRgb24, kFmtGray16}) {
            const TestImage other = TestImage::pattern(format, 21, 5);
            const ChainRun run = runStage(stage, other, 2);
            ASSERT_TRUE(run.ok());
            EXPECT_TRUE(run.bytes == other.bytes) << format;
            EXPECT_TRUE(stage.isSkipped());
        }
    }
    struct Case
    {
        int32_t id;
        int32_t value;
    };
    const Case cases[] = {
        {kGamma[0], doubleToFixed(0.0)},      {kGamma[1], doubleToFixed(-2.0)},   {kGain[2], doubleToFixed(-1.0)},
        {kGain[0], 0x7FFFFFFF},               {kLevel[1], INT32_MIN},             {kLevel[2], 0x7FFFFFFF},
        {kIMtransparencyLinBandCenter, 255},  {kIMtransparencyLinBandWidth, 255}, {kIMtransparencyLinBandCenter, INT32_MAX},
        {kIMtransparencyLinBandWidth, INT32_MAX}, {kIMtransparencyLinLevelOffset, INT32_MIN},
    };
    for (bool fixed : {false, true}) {
        SlideLinHub hub;
        hub.set(kIMtransparencyUseFixedLin, fixed ? 1 : 0);
        TtransparencyLinearize stage(hub.hub(), kSlide);
        // The hub is not reset between cases, so each value joins the earlier ones and the last
        // job runs with all of them. Only a successful job and curves of full size are asked for;
        // the values themselves are checked on the fresh hub below.
        for (const Case& c : cases) {
            hub.change(c.id, c.value);
            ASSERT_TRUE(runJob(stage).ok()) << c.id;
            for (size_t ch = 0; ch < 3; ++ch)
                ASSERT_EQ(curve(hub, ch).size(), 65536);
        }
        // A gamma of 0 or below acts as 1.0; a negative gain gives a black curve.
        SlideLinHub plain;
        plain.set(kIMtransparencyUseFixedLin, fixed ? 1 : 0);
        plain.set(kGamma[0], doubleToFixed(-2.0));
        plain.set(kGain[2], doubleToFixed(-1.0));
        TtransparencyLinearize second(plain.hub(), kSlide);
        TtransparencyLinearize third(plain.hub(), kSlide); // only the first one publishes
        EXPECT_TRUE(second.isPublisher());
        EXPECT_FALSE(third.isPublisher());
        ASSERT_TRUE(runJob(second).ok());
        ASSERT_TRUE(runJob(third).ok());
        EXPECT_EQ(curve(plain, 0).get(30000), 30000);
        // The third stage does not publish, so its curve is read from the stage itself; it has to
        // match the publisher's.
        EXPECT_FALSE(third.redMap()->differs(*second.redMap()));
        EXPECT_EQ(second.redMap()->get(30000), 30000);
        // Even the top entry is 0, because a negative product is clamped to 0 and does not wrap to
        // a bright value.
        EXPECT_EQ(second.blueMap()->get(65535), 0);
    }
}

} // namespace
} // namespace vortal::test
