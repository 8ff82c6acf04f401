/*
 * Checks the stage that puts a 16-bit image through a gamma curve, and the stage that undoes it. A
 * test fills a hub with device and image values, builds a stage on that hub, then changes the
 * gamma by keyed puts, posted messages or setGamma, and looks at the resulting curve. The tests
 * that run jobs mostly use an image holding each 16-bit value once, so the output index is also
 * the input value. The dark level is subtracted first, with a floor of 0, and the curve follows.
 * Values must be in the hub before the stage is built, or be announced by a message afterwards.
 */
#include "stages/colour/tone/TapplyStandardGamma.h"
#include "stages/colour/tone/TremoveStandardGamma.h"

#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "device/control/TlutControl.h"
#include "pipeline/frame/PixelProbe.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/LutTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::TestHub;
using test::wordsImage;
using test::work16Map;

// Keyed puts and posts reach the stage under this number; kImage + 1 serves as an image whose
// messages it has to ignore.
constexpr int32_t kImage = 5;

/// The sRGB encode curve from its definition, on the 16-bit scale.
double srgb(double v)
{
    // The straight part ends at 0.00304 x 65535 = 199.2, so 199 is the last value on it. For
    // example, 100 gives 1292.
    const double x = v / 65535.0;
    return 65535.0 * (x <= 0.00304 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055);
}

/// A hub with the values the gamma stage reads, the default gamma given.
struct GammaHub : TestHub
{
    // Gammas travel as 16.16 fixed point, so 2.2 is stored as 144179. Auto exposure is the one
    // value here published per image; the others hold for the whole hub.
    explicit GammaHub(double defaultGamma = 2.2)
    {
        publish(kIMdefGamma, doubleToFixed(defaultGamma));
        publish(kIMdarkLevel, 0);
        publish(kIMhwDensityMode, 0);
        publish(kIMdarkDensity, 0);
        publish(kIMgamma18Mode, 0);
        publish(kIMautoExpose, ImageId(kImage), 0);
    }
};

/// Every 16-bit value once, in a grey image of 256 x 256.
test::TestImage everyValue()
{
    // Sample v holds the value v, so the tests can read out[v] as the stage's answer for v.
    std::vector<uint16_t> words(65536);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(i);
    return wordsImage(work16Map(kFmtGray16, 256, 256), words);
}

TEST(TapplyStandardGamma, DefaultGammaPicksTheSrgbOrThePowerCurve)
{
    // A default gamma 0.04 away from 2.2 still selects the sRGB curve and reports exactly 2.2,
    // while 2.3 below gets a power curve. The samples 100 and 199 lie on the straight part, 1000
    // and up on the power part.
    for (double g : {2.2, 2.24, 2.16}) {
        GammaHub hub(g);
        TapplyStandardGamma stage(hub.hub(), kImage);
        const Ttonemap& c = *stage.curve();
        EXPECT_EQ(c.gamma(), 2.2) << g;
        for (int32_t v : {0, 100, 199, 1000, 20000, 65535})
            EXPECT_NEAR(c.get(v), srgb(v), 1.0) << g << " at " << v;
    }
    GammaHub hub(2.3);
    TapplyStandardGamma stage(hub.hub(), kImage);
    const Ttonemap& c = *stage.curve();
    EXPECT_NEAR(c.gamma(), 2.3, 1e-4); // 2.3 as it travels in 16.16
    for (int32_t v = 1; v < 65536; v += 97) {
        // A pure power curve is very steep near black: at v = 1 it would give about 528, where
        // this bound allows 17. The limit matters up to about v = 485, so closeness to the power
        // curve is checked only from 5000.
        EXPECT_LE(c.get(v), 16.0 * v + 1) << "the start's slope is at most 16";
        EXPECT_LE(c.get(v), 65535.0 * std::pow(v / 65535.0, 1 / 2.3) + 2) << v;
    }
    // The curve is drawn in straight segments between exact points.
    for (int32_t v : {5000, 30000, 65535})
        EXPECT_NEAR(c.get(v), 65535.0 * std::pow(v / 65535.0, 1 / 2.3), 4.0) << v;
}

TEST(TapplyStandardGamma, APutOfTheGammaHasItsNarrowerWindowAndReadsBackIn16Point16)
{
    GammaHub hub;
    TapplyStandardGamma stage(hub.hub(), kImage);
    // A put of 2.205 snaps to 2.2, and the read-back gives 144179 (2.2 x 65536, fraction dropped),
    // not the number that was put. 2.24, which snaps as a default gamma, stays 2.24 as a put.
    ASSERT_TRUE(hub.CoPutValueKeyed(kIMgamma, doubleToFixed(2.205), ImageId(kImage).key()));
    EXPECT_EQ(stage.curve()->gamma(), 2.2);
    EXPECT_EQ(hub.CoGetValueKeyed(kIMgamma, ImageId(kImage).key()), 144179);
    ASSERT_TRUE(hub.CoPutValueKeyed(kIMgamma, doubleToFixed(2.24), ImageId(kImage).key()));
    EXPECT_NEAR(stage.curve()->gamma(), 2.24, 1e-4);
    EXPECT_EQ(hub.CoGetPointerKeyed(kIMstandardGammaCurve, ImageId(kImage).key()), stage.curve());

}

TEST(TapplyStandardGamma, MessagesRebuildAndPostTheCurve)
{
    GammaHub hub;
    TapplyStandardGamma stage(hub.hub(), kImage);
    /// Counts the posts of the image's gamma that reach a subscriber.
    class Listener : public cCollaborator
    {
    public:
        explicit Listener(CollaboratorHub* hub) : cCollaborator(hub)
        {
            CoSubscribeKeyedQuiet(kIMgamma, ImageId(kImage).key());
        }
        void CoReceiveMessage(int32_t id, uint32_t) override { posts += id == kIMgamma; }
        int posts = 0;
    } listener(hub.hub());
    hub.set(kIMdefGamma, doubleToFixed(1.5));
    hub.CoPostMessage(kIMdefGamma);
    EXPECT_NEAR(stage.curve()->gamma(), 1.5, 1e-4);
    // Moves the gamma away from the default of 1.5, so that the reset that follows has a visible
    // effect.
    stage.setGamma(2.2);
    hub.CoPostMessageKeyed(kIMresetLevels, ImageId(kImage).key());
    EXPECT_NEAR(stage.curve()->gamma(), 1.5, 1e-4) << "reset to the default gamma";
    stage.setGamma(2.2);
    hub.CoPostMessageKeyed(kIMautoExpose, ImageId(kImage).key());
    EXPECT_EQ(stage.curve()->gamma(), 2.2) << "auto exposure off: no reset";
    hub.set(kIMautoExpose, ImageId(kImage), 1);
    hub.CoPostMessageKeyed(kIMautoExpose, ImageId(kImage).key());
    EXPECT_NEAR(stage.curve()->gamma(), 1.5, 1e-4);
    hub.CoPostMessageKeyed(kIMresetLevels, ImageId(kImage + 1).key());
    EXPECT_NEAR(stage.curve()->gamma(), 1.5, 1e-4) << "another image's reset";
    // The count also covers the other image's reset: the gamma was 1.5 already, so a reset taken
    // by mistake would show as an extra post, not in the curve.
    EXPECT_EQ(listener.posts, 3) << "default gamma, reset, auto exposure; setGamma posts nothing";

    // The 1.8-gamma mode swaps the sRGB curve for gamma 1.8 and back, and resets go to 1.8 while it is on.
    stage.setGamma(2.2);
    hub.set(kIMgamma18Mode, 1);
    hub.CoPostMessage(kIMgamma18Mode);
    // The tight tolerance holds only if 1.8 is used directly: a trip through 16.16 would shift it
    // by some millionths.
    EXPECT_NEAR(stage.curve()->gamma(), 1.8, 1e-12);
    hub.CoPostMessageKeyed(kIMrestoreAutoLevels, ImageId(kImage).key());
    EXPECT_NEAR(stage.curve()->gamma(), 1.8, 1e-12);
    hub.set(kIMgamma18Mode, 0);
    hub.CoPostMessage(kIMgamma18Mode);
    // Leaving the mode brings back 2.2, not the default gamma of 1.5.
    EXPECT_EQ(stage.curve()->gamma(), 2.2);
    EXPECT_EQ(listener.posts, 6);
}

/// Runs the stage on every 16-bit value once and answers what came out.
std::vector<uint16_t> runEveryValue(Transform& stage)
{
    const test::ChainRun run = test::runStage(stage, everyValue(), 64);
    // ASSERT macros need a void function, so a failed run carries on here; the caller checks the
    // size before it indexes the samples.
    EXPECT_TRUE(run.ok());
    return run.samples16();
}

TEST(TapplyStandardGamma, TheBlackOffsetRunsBeforeTheCurve)
{
    struct Case
    {
        int32_t darkLevel;
        int32_t densityMode;
        double density;
        int32_t level;
    };
    // In density mode, density 3.0 gives level 66, matching 65535 x 10^-3 = 65.5 rounded, in place
    // of the dark level 256. With density 0.0 the dark level 300 stands.
    for (const Case c : {Case{0, 0, 0, 0}, Case{256, 0, 0, 256}, Case{256, 1, 3.0, 66}, Case{300, 1, 0.0, 300}}) {
        GammaHub hub(1.0); // the identity curve: the output is the offset alone
        hub.set(kIMdarkLevel, c.darkLevel);
        hub.set(kIMhwDensityMode, c.densityMode);
        hub.set(kIMdarkDensity, doubleToFixed(c.density));
        TapplyStandardGamma stage(hub.hub(), kImage);
        const std::vector<uint16_t> out = runEveryValue(stage);
        ASSERT_EQ(out.size(), 65536u);
        // Values below the level must stop at 0: with level 256, an input of 100 would otherwise
        // wrap to 65380.
        for (int32_t v = 0; v < 65536; ++v)
            ASSERT_EQ(out[static_cast<size_t>(v)], std::max(v - c.level, 0)) << "level " << c.level << " at " << v;
    }
}

TEST(TapplyStandardGamma, TheBlackOffsetRunsAlsoWhenTheCurveWasFolded)
{
    GammaHub hub;
    hub.set(kIMdarkLevel, 1000);
    TapplyStandardGamma stage(hub.hub(), kImage);
    Ttonemap r(65536, Ttonemap::kPlain), g(65536, Ttonemap::kPlain), b(65536, Ttonemap::kPlain);
    // The control block is given the addresses of the three tables, which are declared first and
    // so outlive it.
    TlutControl device(&r, &g, &b);
    // Offer the tone tables as the device side does between the start of the job and its first strip.
    class FoldingSource : public test::TestSource
    {
    public:
        FoldingSource(CollaboratorHub* hub, const test::TestImage& image, Transform* folded, TlutControl* block)
            : TestSource(hub, image, 64), m_folded(folded), m_block(block)
        {}

    protected:
        Status postInit() override
        {
            answer = m_folded->offerToHardware(m_block);
            return TestSource::postInit();
        }

    public:
        int32_t answer = 0;

    private:
        Transform* m_folded;
        TlutControl* m_block;
    };
    const test::TestImage image = everyValue();
    FoldingSource folding(hub.hub(), image, &stage, &device);
    ASSERT_EQ(stage.setSource(&folding), kErrNone);
    const test::ChainRun run = test::runChain(stage, 100);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(folding.answer, kFoldPassOn);
    // Folding moves only the curve into the device tables. The samples still lose the dark level
    // in the stage, so 40000 comes out as 39000 with no curve applied.
    EXPECT_FALSE(stage.doesSoftwareWork());
    EXPECT_EQ(r.get(40000), stage.curve()->get(40000)) << "the device took the curve";
    const std::vector<uint16_t> out = run.samples16();
    for (int32_t v = 0; v < 65536; ++v)
        ASSERT_EQ(out[static_cast<size_t>(v)], std::max(v - 1000, 0));
    (void)stage.setSource(nullptr);
}

TEST(TapplyStandardGamma, AChangeDuringAJobAppliesToTheNextJob)
{
    GammaHub hub;
    TapplyStandardGamma stage(hub.hub(), kImage);
    const test::TestImage image = everyValue();
    const Ttonemap& srgbCurve = *stage.curve();
    // The values are copied out before the job, because the put during it replaces the gamma that
    // the stage's curve reports.
    std::vector<uint16_t> srgbValues(65536);
    for (int32_t v = 0; v < 65536; ++v)
        srgbValues[static_cast<size_t>(v)] = srgbCurve.get(v);

    test::TestSource source(hub.hub(), image, 16);
    source.atPull(3, [&] {
        (void)hub.CoPutValueKeyed(kIMgamma, doubleToFixed(1.0), ImageId(kImage).key());
        hub.set(kIMdarkLevel, 500);
        hub.CoPostMessage(kIMdarkLevel);
    });
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    const test::ChainRun first = test::runChain(stage, 16);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.samples16(), srgbValues) << "the whole image with the curve and level it started with";
    const test::ChainRun second = test::runChain(stage, 16);
    ASSERT_TRUE(second.ok());
    const std::vector<uint16_t> out = second.samples16();
    // Gamma 1.0 is the identity, so the second job shows the new level alone, and both changes
    // have to be in force.
    for (int32_t v = 0; v < 65536; ++v)
        ASSERT_EQ(out[static_cast<size_t>(v)], std::max(v - 500, 0));
    (void)stage.setSource(nullptr);
}

TEST(TapplyStandardGamma, KeepsTheInvariantsAndProbesThroughOffsetAndCurve)
{
    GammaHub hub;
    hub.set(kIMdarkLevel, 256);
    TapplyStandardGamma stage(hub.hub(), kImage);
    const test::TestImage image = test::wordsImage(work16Map(kFmtRgb48, 17, 9), test::wholeImage(work16Map(kFmtRgb48, 17, 9)));
    test::ExpectStripHeightChangesNothing(stage, image);
    test::ExpectSecondJobChangesNothing(stage, image);

    class ColourSource : public test::TestSource
    {
    public:
        using TestSource::TestSource;
        int32_t probePixel(PixelProbe* probe) override
        {
            // The colours are chosen around the dark level of 256: the first falls to exactly 0,
            // the others reach the curve as 1000 and 65279. Applying the curve before the offset
            // would give different results.
            probe->colour = {256, 1256, 65535};
            return 1;
        }
    };
    ColourSource source(hub.hub(), image, 4);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    PixelProbe probe;
    EXPECT_EQ(stage.probePixel(&probe), 1);
    EXPECT_EQ(probe.colour[0], 0);
    EXPECT_EQ(probe.colour[1], stage.curve()->get(1000));
    EXPECT_EQ(probe.colour[2], stage.curve()->get(65279));
    (void)stage.setSource(nullptr);
}

TEST(TremoveStandardGamma, UndoesTheStandardGammaWithinTwoUnits)
{
    GammaHub hub;
    TapplyStandardGamma apply(hub.hub(), kImage);
    TremoveStandardGamma remove(hub.hub());
    const test::TestImage image = everyValue();
    test::TestSource source(hub.hub(), image, 64);
    ASSERT_EQ(apply.setSource(&source), kErrNone);
    ASSERT_EQ(remove.setSource(&apply), kErrNone);
    // Running the last stage pulls the image through both: source, then apply, then remove.
    const test::ChainRun run = test::runChain(remove, 100);
    ASSERT_TRUE(run.ok());
    const std::vector<uint16_t> out = run.samples16();
    // An exact round trip is impossible in 16 bits. Near white the sRGB curve rises by only 1.055
    // / 2.4 = 0.44 per input step, so about 2.3 neighbouring inputs share one output value.
    for (int32_t v = 0; v < 65536; ++v)
        ASSERT_LE(std::abs(out[static_cast<size_t>(v)] - v), 2) << v;
    test::ExpectStripHeightChangesNothing(remove, everyValue());
    (void)remove.setSource(nullptr);
    (void)apply.setSource(nullptr);
}

} // namespace
} // namespace vortal
