/*
 * Tests the colour negative analyser: how exposure, midtone and levels convert, how samples become
 * film base and colour vectors, and what ends up in the tone maps. Setters change the results and
 * mark the analyser dirty, and buildToneMaps turns the results into the three channel maps and
 * clears the mark. analyse runs the whole path from collected samples, while balance and
 * balanceLineSearch are also called on their own. Each test creates its own analysers, so none
 * depends on another having run. A density step of 0.0 makes the analyser use its default steps,
 * which the monochrome test relies on.
 */
#include "analysis/exposure/TautoColorNegative.h"

#include "platform/os/TempFolder.h"
#include "support/ScratchFolder.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace vortal {
namespace {

TEST(TautoColorNegative, ExposureAndMidtone)
{
    struct Case
    {
        double e;
        int16_t midtone;
        // Expected return value of setExposure. The midtone is stored even when this is false: 1.4
        // gives (1.4 - 0.35) x 100 = 105 and is kept unclamped, unlike in setMidtone.
        bool inRange;
    };
    const Case cases[] = {{0.35, 0, true},     {1.4, 105, false},
                          {0.3399, -1, true},  {-0.65, -100, true},
                          {1e9, 32767, false}, {std::numeric_limits<double>::quiet_NaN(), 0, true}};
    for (const Case& c : cases) {
        TautoColorNegative a(nullptr, 0.0);
        EXPECT_EQ(a.setExposure(c.e), c.inRange) << c.e;
        EXPECT_EQ(a.getMidtone(), c.midtone) << c.e;
        EXPECT_TRUE(a.isDirty());
    }
    // Whole midtones survive the binary exposure steps of the walk (0.35 + 8 x 0.02 is midtone 16).
    TautoColorNegative walk(nullptr, 0.0);
    // Adding 0.02 repeatedly accumulates rounding error, so an exposure can land just under a
    // whole midtone; cutting 15.9999 to 15 would fail here. The walk climbs to 60, then descends
    // through 0 to -20, covering both signs.
    double e = 0.35;
    for (int k = 1; k <= 30; ++k) {
        e += 0.02;
        walk.setExposure(e);
        EXPECT_EQ(walk.getMidtone(), 2 * k);
    }
    for (int k = 1; k <= 40; ++k) {
        e -= 0.02;
        walk.setExposure(e);
        EXPECT_EQ(walk.getMidtone(), 60 - 2 * k);
    }
    EXPECT_DOUBLE_EQ(TautoColorNegative::exposureFromMidtone(-100), -0.65);
    EXPECT_DOUBLE_EQ(TautoColorNegative::exposureFromMidtone(100), 1.35);
}

TEST(TautoColorNegative, LevelsFollowTheMidtone)
{
    struct Case
    {
        int32_t midtone;
        int16_t highlight, shadow;
    };
    // The rows fit a ramp that is flat from -20 to 20. Midtone -50 is half way from -20 to -80 and
    // gives half of 30, so 15; midtone 35 is half way from 20 to 50 and gives half of -25, cut to
    // -12. Beyond -80 and 50 the levels stay at their ends.
    const Case cases[] = {{-50, 15, 15}, {35, -12, -15}, {-20, 0, 0},    {20, 0, 0},     {0, 0, 0},
                          {-80, 30, 30}, {-100, 30, 30}, {50, -25, -30}, {100, -25, -30}};
    for (const Case& c : cases) {
        TautoColorNegative a(nullptr, 0.0);
        a.setExposureAndLevels(TautoColorNegative::exposureFromMidtone(c.midtone));
        EXPECT_EQ(a.getMidtone(), c.midtone);
        EXPECT_EQ(a.getHighlight(), c.highlight) << c.midtone;
        EXPECT_EQ(a.getShadow(), c.shadow) << c.midtone;
    }
}

TEST(TautoColorNegative, ChannelShiftsFromTheFixedCastOffset)
{
    TautoColorNegative a(nullptr, 0.0);
    const std::array<double, 3> s = TautoColorNegative::channelShifts(a.castOffsetX(), a.castOffsetY());
    // The three shifts add up to 0, so the cast moves the channels against each other without
    // changing their mean exposure.
    EXPECT_NEAR(s[0], 0.03, 1e-12);
    EXPECT_NEAR(s[1], 0.023971125, 1e-12);
    EXPECT_NEAR(s[2], -0.053971125, 1e-12);
    // The maps are the colour film curves at exposure 0.35 plus each shift.
    a.buildToneMaps(0);
    EXPECT_DOUBLE_EQ(a.getRedMap().lastShift(), 0.35 + s[0]);
    EXPECT_DOUBLE_EQ(a.getGreenMap().lastShift(), 0.35 + s[1]);
    EXPECT_DOUBLE_EQ(a.getBlueMap().lastShift(), 0.35 + s[2]);
}

TEST(TautoColorNegative, SetMidtoneAlwaysMarksDirty)
{
    TautoColorNegative a(nullptr, 0.0);
    a.buildToneMaps(0);
    ASSERT_FALSE(a.isDirty());
    // Midtone 0 is already the current value; the mark must be set even so.
    a.setMidtone(0);
    EXPECT_TRUE(a.isDirty());
    a.setMidtone(300);
    EXPECT_EQ(a.getMidtone(), 100);
}

TEST(TautoColorNegative, DensityStepFromTheDevice)
{
    struct Case
    {
        double d, colour, mono;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A step that is zero, negative or not finite falls back to 0.069 for colour and 0.095 for
    // black and white. Any other step replaces both, with no upper limit, as 1e9 shows.
    const Case cases[] = {{0.0, 0.069, 0.095}, {0.08, 0.08, 0.08},  {-0.05, 0.069, 0.095},
                          {nan, 0.069, 0.095}, {inf, 0.069, 0.095}, {1e9, 1e9, 1e9}};
    for (const Case& c : cases) {
        TautoColorNegative a(nullptr, c.d);
        EXPECT_EQ(a.getRedMap().densityStep(), c.colour);
        EXPECT_EQ(a.monoCurve().densityStep(), c.mono);
        a.buildToneMaps(0); // whatever the step: the curves are drawn inside their entries
    }
}

/// Fills the analyser with samples of a negative: a spread of densities around a film base.
void fillNegative(TautoColorNegative& a, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> density(0.2, 1.6);
    for (int i = 0; i < 20000; ++i) {
        // One density d is shared by the three channels, so they differ only by their base. Red at
        // d = 0.2 is 65535 x 10^-0.45, about 23252; blue near d = 1.6 is about 260, so no sample
        // is clipped at either end.
        const double d = density(rng);
        const auto v = [&](double base) {
            return static_cast<uint16_t>(65535.0 * std::pow(10.0, -(d + base)));
        };
        a.addPixel(v(0.25), v(0.55), v(0.8));
    }
}

TEST(TautoColorNegative, ToneOnlyAnalysisKeepsEveryVector)
{
    TautoColorNegative a(nullptr, 0.0);
    fillNegative(a, 1);
    // The six components are exact in binary and the vectors lie inside the unit circle, so exact
    // comparison is fair; a different vector per index exposes a mix-up.
    DoublePair v0(0.25, -0.5), v1(-0.125, 0.75), v2(0.5, 0.5);
    a.setColorVector(v0, 0);
    a.setColorVector(v1, 1);
    a.setColorVector(v2, 2);
    a.analyse(TautoAnalysis::kModeToneOnly);
    EXPECT_EQ(a.getColorVector(0).x, v0.x);
    EXPECT_EQ(a.getColorVector(0).y, v0.y);
    EXPECT_EQ(a.getColorVector(1).x, v1.x);
    EXPECT_EQ(a.getColorVector(1).y, v1.y);
    EXPECT_EQ(a.getColorVector(2).x, v2.x);
    EXPECT_EQ(a.getColorVector(2).y, v2.y);
    // analyse must leave the maps built to match its results.
    EXPECT_FALSE(a.isDirty());
}

TEST(TautoColorNegative, ColourOnlyAnalysisKeepsTheAdjustments)
{
    TautoColorNegative a(nullptr, 0.0);
    fillNegative(a, 2);
    a.setHighlight(12);
    a.setMidtone(-7);
    a.setShadow(33);
    a.analyse(TautoAnalysis::kModeColourOnly);
    EXPECT_EQ(a.getHighlight(), 12);
    EXPECT_EQ(a.getMidtone(), -7);
    EXPECT_EQ(a.getShadow(), 33);
}

TEST(TautoColorNegative, EmptyAnalyserEndsAtTheStartValues)
{
    // No samples: every cost is 0, the balance stops at once, the walk falls back to the start.
    TautoColorNegative a(nullptr, 0.0);
    a.analyse(TautoAnalysis::kModeToneAndColour);
    EXPECT_EQ(a.getMidtone(), 0);
    for (double v : a.filmBase())
        EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(std::isfinite(a.getColorVector(1).x));
}

TEST(TautoColorNegative, LockedPassEndsNeutral)
{
    TautoColorNegative a(nullptr, 0.0);
    fillNegative(a, 3);
    // The samples do carry a cast, red being the brightest channel, so zero vectors here do not
    // come from neutral input.
    a.setLocked(true);
    a.analyse(TautoAnalysis::kModeToneAndColour);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(a.getColorVector(i).isZero()) << i;
}

TEST(TautoColorNegative, FilmBaseFromTheBrightestSamples)
{
    // Brightest samples with a channel at 8191 or less give no film base.
    TautoColorNegative dark(nullptr, 0.0);
    // One channel at the limit is enough to refuse the base, however bright the others are.
    dark.offerBrightest(60000, 30000, 8191);
    double r = 0, g = 0, b = 0;
    dark.balance(r, g, b, 0.2, false);
    for (double v : dark.filmBase())
        EXPECT_EQ(v, 0.0);
    // Otherwise the zero-mean densities of their means.
    TautoColorNegative lit(nullptr, 0.0);
    lit.offerBrightest(40000, 20000, 10000);
    // r, g and b arrive as the first call left them; the film base expected below depends only on
    // the brightest samples.
    lit.balance(r, g, b, 0.2, false);
    const double d[3] = {TautoAnalysis::density(40000), TautoAnalysis::density(20000),
                         TautoAnalysis::density(10000)};
    // Subtracting the mean removes the overall brightness and leaves only the differences between
    // channels. With a single sample offered, the means are that sample itself.
    const double m = (d[0] + d[1] + d[2]) / 3;
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(lit.filmBase()[c], d[c] - m, 1e-12);
}

TEST(TautoColorNegative, BalanceLineSearchOnAFlatStretchKeepsItsPoint)
{
    // No samples: every cost is 0; three equal costs must not give a NaN step.
    TautoColorNegative a(nullptr, 0.0);
    double r = 0.1, g = -0.05, b = 0.0;
    // The search writes its result back into r, g and b, so a division 0 / 0 inside it would show
    // up there.
    a.balanceLineSearch(r, g, b, 0.0, 0.01, 0.0, 0.0);
    EXPECT_TRUE(std::isfinite(r) && std::isfinite(g) && std::isfinite(b));
}

TEST(TautoColorNegative, MonochromeMapsAreTheBlackAndWhiteCurve)
{
    TautoColorNegative a(nullptr, 0.0);
    a.setMonochrome(true);
    a.buildToneMaps(0);
    EXPECT_TRUE(a.monochrome());
    // With no cast, every channel is the black-and-white film curve at exposure 0.35.
    TphotoTonemap reference(65536, TautoColorNegative::monoFilmTable(), 0.095, 27, 15);
    reference.build(0.35, 0.0, 0.0);
    EXPECT_FALSE(a.getRedMap().differs(reference));
    EXPECT_FALSE(a.getBlueMap().differs(reference));
    // Back to colour film: the colour curves are drawn again.
    a.setMonochrome(false);
    a.buildToneMaps(0);
    EXPECT_TRUE(a.getRedMap().differs(reference));
}

TEST(TautoColorNegative, ToneMapDumpOnlyWhenAskedAndAppended)
{
    test::ScratchFolder scratch;
    // Must be set before the path below is worked out. Being declared after the scratch folder, it
    // is destroyed first, while the folder still exists.
    const test::ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
    const std::filesystem::path file = PrivateTempFolder().usablePath() / "ImageDebug" / "AutoNegToneMap.txt";
    TautoColorNegative a(nullptr, 0.0);
    a.buildToneMaps(0);
    EXPECT_FALSE(std::filesystem::exists(file));
    for (int i = 0; i < 2; ++i) {
        // The first pass sets midtone 0 again, which still marks the maps dirty, so both passes
        // have a build to do.
        a.setMidtone(10 * i);
        a.buildToneMaps(1);
    }
    std::ifstream in(file);
    std::string line;
    int32_t headings = 0, values = 0, first = -1;
    while (std::getline(in, line)) {
        // Headings are skipped before parsing, so only table entries reach the count.
        if (line.find("map:") != std::string::npos) {
            ++headings;
            continue;
        }
        int32_t v = 0;
        for (std::istringstream words(line); words >> v; ++values)
            if (first < 0)
                first = v;
    }
    EXPECT_EQ(headings, 6); // two dumps of three tables
    EXPECT_EQ(values, 6 * 256);
    // The value read comes from the first dump, at midtone 0, but the map is now the one for
    // midtone 10. Entry 0 must therefore have the same high byte at both exposures.
    EXPECT_EQ(first, a.getRedMap().get(0) >> 8);
}

} // namespace
} // namespace vortal
