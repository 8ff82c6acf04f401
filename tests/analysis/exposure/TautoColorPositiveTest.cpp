#include "analysis/exposure/TautoColorPositive.h"
#include "core/base/MessageIds.h"
#include "support/ScratchFolder.h"
#include "support/TestHub.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

/// Points $TMPDIR at a scratch folder for the test's debug files, and back afterwards.
class TempDirScope
{
public:
    TempDirScope()
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", m_folder.path().c_str(), 1);
    }
    ~TempDirScope()
    {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::filesystem::path debugFile() const
    {
        return TautoColorPositive::debugFile();
    }

private:
    ScratchFolder m_folder;
    std::optional<std::string> m_old;
};

/// The analyser with the searches' trial values recorded.
class Positive : public TautoColorPositive
{
public:
    explicit Positive(CollaboratorHub* hub = nullptr) : TautoColorPositive(hub) {}
    double midtoneObjective(double value, bool withMidtoneCurve) override
    {
        midtoneTrials.push_back(value);
        return TautoColorPositive::midtoneObjective(value, withMidtoneCurve);
    }
    using TautoColorPositive::decide;
    std::vector<double> midtoneTrials;
};

/// `count` samples of one value in every channel.
void addGrey(TautoColorPositive& a, uint16_t v, int count)
{
    for (int i = 0; i < count; ++i)
        a.addPixel(v, v, v);
}

TEST(TautoColorPositivePoints, ColourVectorsToPointsAndBack)
{
    Positive a;
    struct Case
    {
        int32_t index;
        DoublePair vector;
        TautoColorPositive::Triple points;
    };
    const Case cases[] = {
        {0, {0, 0}, {65535, 65535, 65535}},
        {1, {0, 0}, {32768, 32768, 32768}},
        {2, {0, 0}, {0, 0, 0}},
        {0, {1, 0}, {26214, 65535, 65535}}, // x -0.5: weights 0.5, 1.25, 1.25
    };
    for (const Case& c : cases) {
        a.applyColorVector(c.index, c.vector);
        const auto& got = c.index == 0 ? a.whitePoint() : c.index == 1 ? a.midPoint() : a.blackPoint();
        EXPECT_EQ(got, c.points) << c.index;
    }
    // Every vector inside the unit circle comes back from its points (up to their rounding).
    for (int32_t index = 0; index < 3; ++index) {
        for (double x = -0.9; x <= 0.91; x += 0.3) {
            for (double y = -0.9; y <= 0.91; y += 0.3) {
                if (x * x + y * y > 1.0)
                    continue;
                a.applyColorVector(index, {x, y});
                const DoublePair back = a.colorVectorFromPoints(index);
                // One code of a point is 1 / 65535 of the weight, divided by the gain on the way back.
                const double tolerance = index == 2 ? 2e-3 : 2e-4;
                EXPECT_NEAR(back.x, x, tolerance) << index << " " << x << " " << y;
                EXPECT_NEAR(back.y, y, tolerance) << index << " " << x << " " << y;
            }
        }
    }
    a.applyColorVector(0, {3, 4}); // longer than 1: shortened
    const DoublePair unit = a.colorVectorFromPoints(0);
    EXPECT_NEAR(unit.x, 0.6, 1e-4);
    EXPECT_NEAR(unit.y, 0.8, 1e-4);
    EXPECT_EQ(a.colorVectorFromPoints(7).x, 0.0);
}

TEST(TautoColorPositivePoints, BlackPointsOfABlackImageGiveNoCast)
{
    // Black points 65535 in every channel (what a black image's full shadow cast would ask): the sum of
    // 65535 - black is 0, and the vector is (0, 0), not a division by zero.
    Positive a;
    a.applyColorVector(2, {0, 0});
    EXPECT_EQ(a.blackPoint(), (TautoColorPositive::Triple{0, 0, 0}));
    // Shadow gain 1 and a full cast leave one channel at 0 weight; no point sum is 0 there, so force it.
    struct Zeroed : Positive
    {
        void zero() { m_blackPoint = {65535, 65535, 65535}; m_midPoint = {0, 0, 0}; m_whitePoint = {0, 0, 0}; }
    } z;
    z.zero();
    for (int32_t index = 0; index < 3; ++index) {
        const DoublePair v = z.colorVectorFromPoints(index);
        EXPECT_EQ(v.x, 0.0);
        EXPECT_EQ(v.y, 0.0);
    }
}

TEST(TautoColorPositivePoints, AdjustmentsToLevels)
{
    Positive a;
    struct Case
    {
        int32_t highlight, shadow, fast;
        int32_t whiteLevel, whiteOut, blackOffset, blackOut;
    };
    const Case cases[] = {
        {100, 0, 0, 16384, 65535, 0, 0},  {-100, 0, 0, 65535, 49152, 0, 0}, {0, 0, 0, 65535, 65535, 0, 0},
        {0, -100, 0, 65535, 65535, 2184, 0}, {0, 100, 0, 65535, 65535, 0, 4369},
        {0, -100, 1, 65535, 65535, 9362, 0}, {0, 100, 1, 65535, 65535, 0, 18724},
        {0, 50, 0, 65535, 65535, 0, 2184},
    };
    for (const Case& c : cases) {
        a.setLevelsMode(0, c.fast);
        a.setHighlight(c.highlight);
        a.setShadow(c.shadow);
        a.highlightToLevels();
        a.shadowToLevels();
        EXPECT_EQ(a.whiteLevel(), c.whiteLevel) << c.highlight;
        EXPECT_EQ(a.whiteOut(), c.whiteOut) << c.highlight;
        EXPECT_EQ(a.blackOffset(), c.blackOffset) << c.shadow;
        EXPECT_EQ(a.blackOut(), c.blackOut) << c.shadow;
        // And back.
        if (c.highlight >= 0)
            EXPECT_EQ(a.whiteLevelToHighlight(a.whiteLevel()), c.highlight);
        else
            EXPECT_EQ(a.whiteOutToHighlight(a.whiteOut()), c.highlight);
        if (c.shadow < 1)
            EXPECT_EQ(a.blackOffsetToShadow(a.blackOffset()), c.shadow);
        else
            EXPECT_EQ(a.blackOutToShadow(a.blackOut()), c.shadow);
    }
    a.setLevelsMode(1, 0);
    EXPECT_TRUE(a.simpleLevels());
    EXPECT_EQ(a.levelDivisor(), 30);
    a.setLocked(true);
    a.setLevelsMode(0, 0);
    EXPECT_EQ(a.levelDivisor(), 10);
}

TEST(TautoColorPositivePoints, APixelLandsInItsBins)
{
    Positive a;
    a.addPixel(60000, 50000, 40000);
    EXPECT_EQ(a.redHistogram().getBin(3750), 1);
    EXPECT_EQ(a.greenHistogram().getBin(3125), 1);
    EXPECT_EQ(a.blueHistogram().getBin(2500), 1);
    EXPECT_EQ(a.lumHistogram().getBin(3125), 1);
    EXPECT_EQ(a.reset(), kErrNone);
    EXPECT_EQ(a.redHistogram().total(), 0);
}

TEST(TautoColorPositivePoints, EffectiveWhiteAndBlackPoints)
{
    Positive a;
    a.applyColorVector(0, {1, 0}); // (26214, 65535, 65535), mean 52428
    a.setHighlight(-100);
    a.highlightToLevels(); // white level 65535, white out 49152
    int32_t r = 0, g = 0, b = 0;
    a.getEffectiveWhitePoint(r, g, b);
    EXPECT_EQ(r, 26214 + 65535 + 65535 - 49152 - 52428);
    EXPECT_EQ(g, 65535 + 65535 + 65535 - 49152 - 52428);
    a.getBlackPoint(r, g, b);
    EXPECT_EQ(r, 0);
}

// --- Tone maps ----------------------------------------------------------------------------------------

TEST(TautoColorPositiveMaps, NeutralResultsGiveTheIdentity)
{
    Positive a;
    a.buildToneMaps(0);
    for (size_t c = 0; c < 3; ++c) {
        ASSERT_NE(a.toneMap(c), nullptr);
        for (int32_t v : {0, 1, 1000, 32768, 65534, 65535})
            EXPECT_EQ(a.toneMap(c)->get(v), v);
    }
}

TEST(TautoColorPositiveMaps, LevelsAndMidtoneAsFormulas)
{
    {
        Positive a;
        a.setHighlight(100);
        a.buildToneMaps(0);
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(a.toneMap(c)->get(16384), 65535);
            EXPECT_NEAR(a.toneMap(c)->get(8192), 32767.5, 1.0); // half way up the ramp
            EXPECT_EQ(a.toneMap(c)->get(65535), 65535);
        }
    }
    {
        Positive a;
        a.setShadow(50);
        a.buildToneMaps(0);
        EXPECT_EQ(a.blackOut(), 2184);
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(a.toneMap(c)->get(0), 2184);
            EXPECT_EQ(a.toneMap(c)->get(65535), 65535);
        }
    }
    for (const auto& [midtone, gamma] : {std::pair{-100, 0.5}, std::pair{100, 2.0}}) {
        Positive a;
        a.setMidtone(midtone);
        a.buildToneMaps(0);
        Ttonemap expected(65536, Ttonemap::kPlain);
        Ttonemap curve(65536, Ttonemap::kPlain);
        curve.makeGammaLimitedSlope(gamma, 4.0);
        expected.compose(curve);
        for (size_t c = 0; c < 3; ++c)
            EXPECT_FALSE(a.toneMap(c)->differs(expected)) << midtone;
    }
}

TEST(TautoColorPositiveMaps, AFullHighlightCastWithAHighWhiteLevelStaysInRange)
{
    // White points 26214 and 65535 with a white level of 60000: (65535 - 26214) x 60000 passes 2^31.
    Positive a;
    DoublePair cast(1, 0);
    a.setColorVector(cast, 0);
    a.setHighlight(11); // white level 60128
    a.buildToneMaps(0);
    // The lowest channel ends at the white level; the others proportionally above it.
    const int64_t white = 60128 + int64_t{65535 - 26214} * 60128 / 65535;
    EXPECT_EQ(a.toneMap(0)->get(60128), 65535);
    EXPECT_LT(a.toneMap(1)->get(60128), 65535);
    EXPECT_NEAR(a.toneMap(1)->get(60128), 60128.0 / white * 65535.0, 2.0);
}

TEST(TautoColorPositiveMaps, OneChangeOneRebuildOneRecord)
{
    TempDirScope tmp;
    Positive a;
    a.buildToneMaps(0);
    const int64_t builds = a.builds();
    a.setHighlight(20);
    a.buildToneMaps(1);
    a.buildToneMaps(1);
    EXPECT_EQ(a.builds(), builds + 1);
    const std::optional<std::string> text = readFile(tmp.debugFile());
    ASSERT_TRUE(text.has_value());
    // 3 x (a header + 16 lines of 16 values), each value entry 256 i shifted right by 8.
    std::istringstream in(*text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u * 17u);
    EXPECT_EQ(lines[0], "Red map:");
    EXPECT_EQ(lines[17], "Green map:");
    EXPECT_EQ(lines[34], "Blue map:");
    std::istringstream values(lines[1] + lines[2]);
    for (int32_t i = 0; i < 32; ++i) {
        int32_t v = -1;
        values >> v;
        EXPECT_EQ(v, a.toneMap(0)->get(i * 256) >> 8) << i;
    }
    EXPECT_EQ(lines[1].size(), 16u * 6u);
}

// --- Decision ---------------------------------------------------------------------------------------------

/// Histograms for the bright-picture rules: 1000 samples, 1 % white at bin 3900 (value 62400), `share` %
/// at bin `bin`, the rest at bin 1000 (value 16000, also the black point).
void fillRuleCase(TautoColorPositive& a, int32_t share, int32_t bin)
{
    addGrey(a, 62400, 10);
    addGrey(a, static_cast<uint16_t>(bin * 16), share * 10);
    addGrey(a, 16000, 1000 - 10 - share * 10);
}

TEST(TautoColorPositiveDecision, BrightPictureRulesWorkedByHand)
{
    TempDirScope tmp;
    struct Case
    {
        const char* what;
        bool monochrome, document;
        int32_t share, bin;
        int32_t highlight, shadow; // highlight = (65535 - white level) / 49151 x 100, rounded
    };
    const Case cases[] = {
        // nearWhite 40 (> 35), highTone 40: 62400 - 7680 = 54720, decided.
        {"near white 40, high tone", false, false, 40, 3500, 22, -69},
        // The document drop 12800 (49600) and, decided, the black limit 4915 (black point 16000).
        {"document source", false, true, 40, 3500, 32, -100},
        // nearWhite 40, no high tone: 49600, not decided (above the floor); black limit 1507.
        {"near white 40, no high tone", false, true, 40, 3700, 32, -69},
        // nearWhite 25 (> 18): 62400 - 3840.
        {"near white 25", false, false, 25, 3500, 14, -69},
        // nearWhite 0, highTone 20 and average bin 3900 > 3600: 62400 - 3840.
        {"high tone 20", false, false, 20, 3200, 14, -69},
        // Nothing matches: 62400.
        {"high tone 10", false, false, 10, 3200, 6, -69},
        // Monochrome: nearWhite 40 is not above 55, above 18: 62400 - 1280 = 61120.
        {"mono near white 40", true, false, 40, 3500, 9, -69},
        {"mono near white 60", true, false, 60, 3500, 22, -69},
        {"mono document near white 40", true, true, 40, 3500, 22, -100},
        {"mono high tone 20", true, false, 20, 3200, 9, -69},
        {"mono document high tone 20", true, true, 20, 3200, 14, -100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHub hub;
        hub.publish(kIMuseADF, c.document ? 1 : 0);
        Positive a(hub.hub());
        a.setModeFlag(c.monochrome);
        fillRuleCase(a, c.share, c.bin);
        a.analyse(TautoAnalysis::kModeToneOnly);
        EXPECT_EQ(a.getHighlight(), c.highlight);
        EXPECT_EQ(a.getShadow(), c.shadow);
        EXPECT_EQ(a.getMidtone(), 0);
        for (int32_t index = 0; index < 3; ++index)
            EXPECT_TRUE(a.getColorVector(index).isZero());
    }
}

TEST(TautoColorPositiveDecision, EdgeCasesOfTheLevels)
{
    TempDirScope tmp;
    {
        Positive a; // all samples white: white points 65520, span 536, nothing matches
        addGrey(a, 65535, 100);
        a.analyse(TautoAnalysis::kModeToneOnly);
        EXPECT_EQ(a.whitePoint(), (TautoColorPositive::Triple{65535, 65535, 65535})); // neutral again
        EXPECT_EQ(a.getHighlight(), 0); // 65520
    }
    {
        Positive a; // no samples, simple levels: 65520, highlight 0
        a.setLevelsMode(1, 0);
        a.analyse(TautoAnalysis::kModeToneOnly);
        EXPECT_EQ(a.getHighlight(), 0);
        EXPECT_EQ(a.getShadow(), 0);
    }
    {
        Positive a; // white level 40000, nothing matches: raised to 48495 (highlight 35)
        addGrey(a, 40000, 10);
        addGrey(a, 8000, 990);
        a.analyse(TautoAnalysis::kModeToneOnly);
        EXPECT_EQ(a.getHighlight(), 35);
    }
    {
        Positive a; // simple levels below the lowest white: 56295 (highlight 19)
        a.setLevelsMode(1, 0);
        addGrey(a, 40000, 10);
        addGrey(a, 8000, 990);
        a.analyse(TautoAnalysis::kModeToneOnly);
        EXPECT_EQ(a.getHighlight(), 19);
        EXPECT_EQ(a.getShadow(), 0); // black fraction 0
    }
}

TEST(TautoColorPositiveDecision, SharesOfALargePrintDoNotOverflow)
{
    // 25 million samples (more than 2^31 / 100): the near-white share must still be 40 %.
    TempDirScope tmp;
    Positive a;
    const int64_t n = 25'000'000;
    for (int64_t i = 0; i < n / 1000; ++i)
        fillRuleCase(a, 40, 3500);
    a.analyse(TautoAnalysis::kModeToneOnly);
    EXPECT_EQ(a.getHighlight(), 22);
}

/// A print with a colour cast: grey patches times (1.0, 0.9, 0.8).
void fillCast(TautoColorPositive& a)
{
    for (double reflectance : {0.05, 0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9})
        for (int i = 0; i < 50; ++i)
            a.addPixel(static_cast<uint16_t>(reflectance * 65535), static_cast<uint16_t>(reflectance * 0.9 * 65535),
                       static_cast<uint16_t>(reflectance * 0.8 * 65535));
}

TEST(TautoColorPositiveDecision, CastSearchLowersTheObjectiveWithinItsBudget)
{
    TempDirScope tmp;
    Positive a;
    fillCast(a);
    const double before = a.castObjective(0, 0);
    const int64_t start = a.evaluations();
    a.analyse(TautoAnalysis::kModeToneAndColour);
    EXPECT_LE(a.evaluations() - start, 58); // 8 probes of 3, 3 line searches of 11, one more
    const DoublePair v = a.getColorVector(1);
    EXPECT_FALSE(v.isZero());
    // The whole vector found lowers the spread of the predicted means; a third of it is applied.
    EXPECT_LT(a.castObjective(v.x * 3, v.y * 3), before / 4);
    EXPECT_LT(a.castObjective(v.x, v.y), before);
    EXPECT_TRUE(a.getColorVector(0).isZero());
    EXPECT_TRUE(a.getColorVector(2).isZero());
}

TEST(TautoColorPositiveDecision, ObjectivesLeaveTheResultsAsFound)
{
    Positive a;
    fillCast(a);
    a.setHighlight(12);
    a.setMidtone(-30);
    a.setShadow(-40);
    DoublePair cast(0.2, -0.1);
    a.setColorVector(cast, 1);
    a.buildToneMaps(0);
    Ttonemap red(65536, Ttonemap::kPlain);
    red.copyFrom(*a.toneMap(0));
    (void)a.castObjective(0.5, 0.5);
    (void)a.midtoneObjective(70, true);
    EXPECT_EQ(a.getHighlight(), 12);
    EXPECT_EQ(a.getMidtone(), -30);
    EXPECT_EQ(a.getShadow(), -40);
    EXPECT_EQ(a.getColorVector(1).x, 0.2);
    EXPECT_EQ(a.getColorVector(1).y, -0.1);
    a.buildToneMaps(0); // the maps match the results again
    EXPECT_FALSE(a.toneMap(0)->differs(red));
}

TEST(TautoColorPositiveDecision, MidtoneSearchStaysInItsBounds)
{
    Positive a;
    addGrey(a, 40000, 100); // bright: the search wants a darker midtone
    double value = 0;
    a.searchMidtone(value, 20, false);
    ASSERT_FALSE(a.midtoneTrials.empty());
    EXPECT_LE(a.midtoneTrials.size(), 203u);
    for (double t : a.midtoneTrials) {
        EXPECT_LE(t, 80.0);
        EXPECT_GE(t, -60.0);
    }
    EXPECT_EQ(a.getMidtone(), 0);
    EXPECT_LT(value, 0.0);
}

TEST(TautoColorPositiveDecision, AFlatObjectiveEndsTheLineSearchOpen)
{
    Positive a; // no samples: every prediction is 0, the objective flat
    double x = 0.1, y = 0.2;
    EXPECT_FALSE(a.lineSearch(x, y, 0.0, 0.3, 0.0));
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
    const TautoColorPositive::Probe p = a.probeGradient(0, 0, 0.04);
    EXPECT_FALSE(p.steep);
    EXPECT_EQ(p.dx, 0.0);
    double cx = 0, cy = 0;
    a.minimiseCast(cx, cy, 0.1);
    EXPECT_EQ(cx, 0.0);
    EXPECT_EQ(cy, 0.0);
}

TEST(TautoColorPositiveDecision, ToneOnlyKeepsTheVectorsAndLockedTakesTheWholeCast)
{
    TempDirScope tmp;
    Positive a;
    fillCast(a);
    DoublePair earlier(0.3, 0.0);
    a.setColorVector(earlier, 1);
    a.analyse(TautoAnalysis::kModeToneOnly);
    EXPECT_EQ(a.getColorVector(1).x, 0.3); // the frame puts the vectors back

    Positive locked;
    fillCast(locked);
    locked.setLocked(true);
    locked.analyse(TautoAnalysis::kModeToneAndColour);
    EXPECT_EQ(locked.highlightGain(), 0.5);
    EXPECT_EQ(locked.shadowGain(), 0.1);
    EXPECT_FALSE(locked.getColorVector(0).isZero()); // the white points' cast
    // The locked decision applies all of the cast it finds: the objective at the result is small.
    const DoublePair v = locked.getColorVector(1);
    EXPECT_LT(locked.castObjective(v.x, v.y), locked.castObjective(0, 0));
}

} // namespace
} // namespace vortal::test
