#include "stages/colour/tables/Ttonemap.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace vortal {
namespace {

constexpr int32_t kFull = 65536;
constexpr double kMax16 = 65535.0;

/// The gamma curve at x, rounded as the curve rounds its segment ends: trunc(M (x/M)^(1/g) + 0.5).
int32_t gammaAt(double x, double gamma, double max)
{
    const double v = std::pow(x / max, 1.0 / gamma) * max + 0.5;
    return static_cast<int32_t>(std::min(v, max));
}

/// The sRGB encode curve with the curve's own threshold 0.00304 (not the colour-library 0.0031308).
int32_t srgbAt(int32_t i, double max)
{
    const double x = i / max;
    double y = x <= 0.00304 ? 12.92 * x * max : (1.055 * std::pow(x, 1.0 / 2.4) - 0.055) * max;
    y = std::min(y, max);
    return static_cast<int32_t>(y + 0.5);
}

/// True when `value`, drawn k steps along a line in fixed point with `fractionBits` (truncating both the
/// slope and each value), lies where it may: at most the line's value and less than one unit plus the
/// accumulated slope truncation below it.
bool nearLine(double value, double line, int64_t k, int fractionBits)
{
    const double slack = 1.0 + static_cast<double>(k) / static_cast<double>(int64_t{1} << fractionBits);
    return value <= line + 1e-9 && value >= line - slack - 1e-9;
}

/// True when every entry of [from, to] lies on the straight line from (from, y0) to (to, y1) as the curve
/// draws it in fixed point.
::testing::AssertionResult onLine(const Ttonemap& t, int32_t from, int32_t to, double y0, double y1,
                                  int fractionBits = 15)
{
    for (int32_t i = from; i <= to; ++i) {
        const double line = y0 + (y1 - y0) * (i - from) / (to - from);
        if (!nearLine(t.get(i), line, i - from, fractionBits))
            return ::testing::AssertionFailure() << "entry " << i << " = " << t.get(i) << ", line " << line;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult onLine(const Ttonemap& t, int32_t from, int32_t to)
{
    return onLine(t, from, to, t.get(from), t.get(to));
}

std::vector<uint16_t> entriesOf(const Ttonemap& t)
{
    return {t.entries().begin(), t.entries().end()};
}

// --- Construction and access ------------------------------------------------------------------------

TEST(TtonemapConstruct, StartsAsIdentityAtEverySizeInUse)
{
    for (const int32_t size : {256, 16384, kFull}) {
        Ttonemap t(size, Ttonemap::kPlain);
        ASSERT_EQ(t.size(), size);
        ASSERT_EQ(t.entries().size(), static_cast<size_t>(size));
        for (int32_t i = 0; i < size; ++i)
            ASSERT_EQ(t.get(i), i);
        EXPECT_TRUE(t.isIdentity());
        EXPECT_TRUE(t.isMonotonic());
        EXPECT_FALSE(t.monotonicStale());
        EXPECT_FALSE(t.gammaValid());
        EXPECT_EQ(t.gamma(), 1.0);
    }
}

TEST(TtonemapConstruct, SizesOutsideTheIndexRangeGiveAnEmptyCurve)
{
    for (const int32_t size : {0, -1, kFull + 1, std::numeric_limits<int32_t>::max()}) {
        Ttonemap t(size, Ttonemap::kPlain);
        EXPECT_EQ(t.size(), 0) << size;
        EXPECT_TRUE(t.entries().empty());
    }
}

TEST(TtonemapConstruct, EmptyCurveAcceptsEveryOperation)
{
    Ttonemap empty(0, Ttonemap::kPlain);
    Ttonemap other(256, Ttonemap::kPlain);
    const CurvePoint points[] = {{0, 0}, {10, 20}};
    empty.set(0, 7);
    empty.clear();
    empty.setIdentity();
    empty.setSegment(0, 0, 10, 10, true);
    empty.makeGamma(2.2);
    empty.makeGammaLimitedSlope(2.2, 4.0);
    empty.makeSrgbCurve();
    empty.makeStretch(1, 5);
    empty.makeFromPoints(points);
    empty.applyGamma(2.2);
    empty.multiply(2.0);
    empty.rescaleValues(0, 10, 0, 5);
    empty.copyFrom(other);
    empty.invert(other);
    empty.compose(other);
    empty.invert(empty);
    empty.compose(empty);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.get(0), 0);
    EXPECT_EQ(empty.inverseLookup(5), 0);
    EXPECT_TRUE(empty.differs(other));
    EXPECT_FALSE(empty.differs(Ttonemap(0, Ttonemap::kPlain)));
    // The other direction: copying from an empty curve leaves this one as it was.
    other.copyFrom(empty);
    EXPECT_EQ(other.get(200), 200);
}

TEST(TtonemapAccess, IndicesOutsideTheCurveAreChecked)
{
    Ttonemap t(256, Ttonemap::kPlain);
    t.set(256, 7);
    t.set(-1, 7);
    t.set(65536 + 3, 7); // would wrap to entry 3 if taken modulo 65536
    EXPECT_EQ(t.get(3), 3);
    EXPECT_TRUE(t.isIdentity());
    // Reads beyond either end give the edge entry.
    EXPECT_EQ(t.get(-5), 0);
    EXPECT_EQ(t.get(256), 255);
    EXPECT_EQ(t.get(70000), 255);
}

TEST(TtonemapAccess, SetKeepsTheFlagsTrue)
{
    Ttonemap t(256, Ttonemap::kPlain);
    t.set(10, 10);
    EXPECT_TRUE(t.isIdentity());
    EXPECT_TRUE(t.monotonicStale());
    t.set(10, 11);
    EXPECT_FALSE(t.isIdentity());

    // A changed entry is no longer the gamma curve: asking for the same gamma rebuilds it.
    Ttonemap g(kFull, Ttonemap::kPlain);
    g.makeGamma(2.2);
    const uint16_t before = g.get(1000);
    g.set(1000, 0);
    EXPECT_FALSE(g.gammaValid());
    g.makeGamma(2.2);
    EXPECT_EQ(g.get(1000), before);
}

TEST(TtonemapAccess, WritableEntriesDropTheShortcutFlags)
{
    Ttonemap t(256, Ttonemap::kPlain);
    t.makeGamma(2.2);
    std::span<uint16_t> entries = t.writableEntries();
    ASSERT_EQ(entries.size(), 256u);
    entries[0] = 9;
    EXPECT_FALSE(t.isIdentity());
    EXPECT_FALSE(t.gammaValid());
    EXPECT_TRUE(t.monotonicStale());
    EXPECT_EQ(t.get(0), 9);
}

// --- Interpolation ----------------------------------------------------------------------------------

TEST(TtonemapInterpolate, RoundsWith0499AndHoldsTheEnds)
{
    struct Case
    {
        int32_t x, x0, x1, y0, y1, expected;
    };
    const Case cases[] = {
        {5, 0, 10, 0, 1, 0},      // 0.5 + 0.499 truncates to 0
        {5, 0, 10, -1, 0, 0},     // -0.5 - 0.499 truncates to 0
        {5, 0, 10, -10, 0, -5},   //
        {20, 0, 10, 0, 100, 100}, // held at the end
        {-3, 0, 10, 0, 100, 0},   //
        {3, 7, 7, 1, 9, 9},       // x0 = x1 gives y1
        {6, 0, 10, 0, 1, 1},      // 0.6 rounds up
        {2, 10, 0, 0, 100, 80},   // reversed x range: the same line
        {-1, 10, 0, 0, 100, 100}, // below x1 of a reversed range gives y1
        {11, 10, 0, 0, 100, 0},   // above x0 gives y0
        {1, 0, 3, 0, 65535, 21845},
        // Extreme arguments: differences beyond 32 bits must not wrap.
        {0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0, 100, 50},
        {0, -10, 10, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ttonemap::interpolate(c.x, c.x0, c.x1, c.y0, c.y1), c.expected)
            << c.x << " on (" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ")";
}

TEST(TtonemapInterpolate, SixteenBitFormMatchesTheScaleFormula)
{
    // Scaling an index from 0..255 onto 0..65535 is exactly x 257.
    for (int32_t u = 0; u < 256; ++u)
        ASSERT_EQ(Ttonemap::interpolate16(static_cast<uint16_t>(u), 0, 255, 0, 65535), 257 * u);
    EXPECT_EQ(Ttonemap::interpolate16(65535, 0, 65535, 0, 255), 255);
    EXPECT_EQ(Ttonemap::interpolate16(128, 0, 255, 65535, 0), 32639); // 65535 x 127/255 = 32639.0
    EXPECT_EQ(Ttonemap::interpolate16(7, 7, 7, 1, 9), 9);
}

// --- Segments ---------------------------------------------------------------------------------------

TEST(TtonemapSegment, OnePointSegments)
{
    Ttonemap t(256, Ttonemap::kPlain);
    t.setSegment(5, 300, 5, 0, false); // always clamped to N - 1
    EXPECT_EQ(t.get(5), 255);
    t.setSegment(6, -20, 6, 0, false);
    EXPECT_EQ(t.get(6), 0);

    // A single point outside the curve writes nothing.
    Ttonemap u(256, Ttonemap::kPlain);
    const std::vector<uint16_t> before = entriesOf(u);
    for (const int32_t x : {256, 300, -1, std::numeric_limits<int32_t>::max()})
        u.setSegment(x, 10, x, 10, true);
    EXPECT_EQ(entriesOf(u), before);
}

TEST(TtonemapSegment, LinesMatchTheClosedFormula)
{
    Ttonemap t(256, Ttonemap::kPlain);
    t.setSegment(0, 0, 255, 65535, false); // slope exactly 257
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(t.get(i), 257 * i);

    t.setSegment(0, 0, 255, 65535, true); // clamped to the table
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(t.get(i), std::min(257 * i, 255));

    t.setIdentity();
    t.setSegment(-10, 0, 10, 20, true); // starts before the curve: y = x + 10 from index 0
    for (int32_t i = 0; i <= 10; ++i)
        ASSERT_EQ(t.get(i), i + 10);
    EXPECT_EQ(t.get(11), 11);

    t.setSegment(250, 100, 400, 250, true); // ends beyond the curve: y = x - 150 up to 255
    for (int32_t i = 250; i < 256; ++i)
        ASSERT_EQ(t.get(i), i - 150);

    t.setSegment(20, 77, 40, 77, true); // flat
    for (int32_t i = 20; i <= 40; ++i)
        ASSERT_EQ(t.get(i), 77);
}

TEST(TtonemapSegment, SwappedEndsDrawTheSameSegment)
{
    Ttonemap a(512, Ttonemap::kPlain);
    Ttonemap b(512, Ttonemap::kPlain);
    a.setSegment(300, 10, 100, 20, true);
    b.setSegment(100, 20, 300, 10, true);
    EXPECT_FALSE(a.differs(b));
    EXPECT_TRUE(a.differs(Ttonemap(512, Ttonemap::kPlain)));
}

TEST(TtonemapSegment, WideValueRangesDoNotOverflow)
{
    // (y1 - y0) x 32768 is beyond 32 bits here.
    Ttonemap t(256, Ttonemap::kPlain);
    t.setSegment(0, -100000, 255, 200000, false);
    for (int32_t i = 0; i < 256; ++i) {
        const double line = -100000.0 + 300000.0 * i / 255.0;
        const double expected = std::clamp(std::floor(line), 0.0, kMax16);
        ASSERT_NEAR(t.get(i), expected, 1.0) << i;
    }
    EXPECT_EQ(t.get(0), 0);
    EXPECT_EQ(t.get(255), 65535);
}

TEST(TtonemapSegment, FlagsAfterASegment)
{
    Ttonemap t(256, Ttonemap::kPlain);
    t.makeGamma(2.2);
    t.setSegment(0, 0, 10, 10, true);
    EXPECT_FALSE(t.isIdentity());
    EXPECT_FALSE(t.isMonotonic());
    EXPECT_TRUE(t.monotonicStale());
    EXPECT_FALSE(t.gammaValid());
}

// --- Gamma ------------------------------------------------------------------------------------------

TEST(TtonemapGamma, PlainCurveLiesOnTheFormulaAtSegmentEnds)
{
    for (const double gamma : {2.2, 1.8, 0.45, 1.01}) {
        Ttonemap t(kFull, Ttonemap::kPlain);
        t.makeGamma(gamma);
        EXPECT_EQ(t.get(0), 0);
        EXPECT_EQ(t.get(65535), 65535) << gamma;
        for (int32_t x = 256; x < kFull; x += 256)
            ASSERT_EQ(t.get(x), gammaAt(x, gamma, kMax16)) << gamma << " at " << x;
        for (int32_t x = 0; x + 256 < kFull; x += 256)
            ASSERT_TRUE(onLine(t, x, x + 256)) << gamma;
        EXPECT_FALSE(t.isIdentity());
        EXPECT_TRUE(t.gammaValid());
        EXPECT_TRUE(t.isMonotonic());
        EXPECT_FALSE(t.monotonicStale());
        EXPECT_EQ(t.gamma(), gamma);
        t.checkMonotonic();
        EXPECT_TRUE(t.isMonotonic());
    }
}

TEST(TtonemapGamma, NearOneIsTheIdentity)
{
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.makeGamma(2.2);
    t.makeGamma(1.0005);
    EXPECT_TRUE(t.isIdentity());
    EXPECT_TRUE(t.gammaValid());
    EXPECT_EQ(t.gamma(), 1.0005);
    for (int32_t i = 0; i < kFull; i += 97)
        ASSERT_EQ(t.get(i), i);
    t.makeGamma(1.01);
    EXPECT_FALSE(t.isIdentity());
    EXPECT_EQ(t.get(32768), gammaAt(32768, 1.01, kMax16));
}

TEST(TtonemapGamma, BothEndsOfTheIdentityBandAreIncluded)
{
    // 0.999 and 1.001 lie inside the band 0.999..1.001 (a difference from 1 taken in doubles would put
    // 0.999 just outside it).
    for (const double gamma : {0.999, 1.001}) {
        Ttonemap t(kFull, Ttonemap::kPlain);
        t.makeStretch(1000, 60000);
        t.makeGamma(gamma);
        EXPECT_TRUE(t.isIdentity()) << gamma;
        EXPECT_EQ(t.get(30000), 30000) << gamma;
        EXPECT_EQ(t.gamma(), gamma);
    }
    for (const double gamma : {0.9989, 1.0011}) {
        Ttonemap t(kFull, Ttonemap::kPlain);
        t.makeGamma(gamma);
        EXPECT_FALSE(t.isIdentity()) << gamma;
    }
}

TEST(TtonemapGamma, MeaninglessGammaCountsAsOne)
{
    for (const double gamma : {0.0, -2.2, std::nan("")}) {
        Ttonemap t(kFull, Ttonemap::kPlain);
        t.makeGamma(2.2);
        t.makeGamma(gamma);
        EXPECT_TRUE(t.isIdentity()) << gamma;
        EXPECT_EQ(t.gamma(), 1.0);
        EXPECT_EQ(t.get(1234), 1234);
    }
}

TEST(TtonemapGamma, SameGammaAgainKeepsTheCurve)
{
    // The sRGB curve records gamma 2.2, so a request for 2.2 (within 0.001) keeps the sRGB entries.
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.makeSrgbCurve();
    const std::vector<uint16_t> srgb = entriesOf(t);
    t.makeGamma(2.2);
    EXPECT_EQ(entriesOf(t), srgb);
    t.makeGamma(2.2009);
    EXPECT_EQ(entriesOf(t), srgb);
    t.makeGamma(2.202);
    EXPECT_EQ(t.get(256), gammaAt(256, 2.202, kMax16));
    const std::vector<uint16_t> once = entriesOf(t);
    t.makeGamma(2.202);
    EXPECT_EQ(entriesOf(t), once);
}

TEST(TtonemapGamma, FineCurveUsesTwoEntrySegments)
{
    Ttonemap t(kFull, Ttonemap::kFine);
    t.makeGamma(2.2);
    EXPECT_EQ(t.get(0), 0);
    EXPECT_EQ(t.get(1), gammaAt(1, 2.2, kMax16));
    for (int32_t x = 2; x < kFull; x += 2)
        ASSERT_EQ(t.get(x), gammaAt(x, 2.2, kMax16)) << x;
    EXPECT_EQ(t.get(65535), 65535);
}

TEST(TtonemapGamma, SmallCurvesUseOneEntrySegments)
{
    // 100 / 256 is 0: every entry is a segment end and lies on the formula.
    for (const int32_t size : {2, 3, 100, 255}) {
        Ttonemap t(size, Ttonemap::kPlain);
        t.makeGamma(2.2);
        const double max = size - 1;
        for (int32_t x = 0; x < size; ++x)
            ASSERT_EQ(t.get(x), gammaAt(x, 2.2, max)) << size << " at " << x;
    }
    Ttonemap one(1, Ttonemap::kPlain);
    one.makeGamma(2.2);
    one.applyGamma(2.2);
    one.makeSrgbCurve();
    one.makeGammaLimitedSlope(2.2, 4.0);
    EXPECT_EQ(one.get(0), 0);
}

TEST(TtonemapGamma, LimitedSlopeStartsWithAStraightLine)
{
    for (const double maxSlope : {4.0, 16.0}) {
        Ttonemap plain(kFull, Ttonemap::kPlain);
        plain.makeGamma(2.2);
        Ttonemap t(kFull, Ttonemap::kFine);
        t.makeGammaLimitedSlope(2.2, maxSlope);
        EXPECT_EQ(t.kind(), Ttonemap::kPlain);

        // The join: the first index whose average slope on the gamma curve is at most maxSlope.
        int32_t join = 1;
        while (plain.get(join) / static_cast<double>(join) > maxSlope)
            ++join;
        ASSERT_GT(join, 1);
        for (int32_t i = join + 1; i < kFull; ++i)
            ASSERT_EQ(t.get(i), plain.get(i)) << i;
        // The start: a line from the origin to the join, as steep as maxSlope at most.
        EXPECT_LE(plain.get(join) / static_cast<double>(join), maxSlope);
        EXPECT_TRUE(onLine(t, 0, join, 0.0, plain.get(join)));
        for (int32_t i = 1; i <= join; ++i)
            ASSERT_LE(t.get(i) / static_cast<double>(i), maxSlope) << i;
        EXPECT_FALSE(t.gammaValid());
        EXPECT_FALSE(t.isIdentity());
    }
}

TEST(TtonemapGamma, LimitedSlopeBelowOneStopsAtTheLastEntry)
{
    // No entry's slope is at most 0.5: the search stops at the last entry and the whole curve becomes
    // the line from the origin to (N-1, N-1).
    Ttonemap t(256, Ttonemap::kPlain);
    t.makeGammaLimitedSlope(2.2, 0.5);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(t.get(i), i);
}

TEST(TtonemapGamma, SrgbCurveUsesItsOwnThreshold)
{
    for (const int32_t size : {256, kFull}) {
        Ttonemap t(size, Ttonemap::kPlain);
        t.makeSrgbCurve();
        for (int32_t i = 0; i < size; ++i)
            ASSERT_EQ(t.get(i), srgbAt(i, size - 1.0)) << i;
        EXPECT_EQ(t.gamma(), 2.2);
        EXPECT_TRUE(t.gammaValid());
        EXPECT_TRUE(t.isMonotonic());
    }
    // Entry 200 of a 16-bit curve lies above 0.00304 but below the usual 0.0031308: it takes the power law.
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.makeSrgbCurve();
    EXPECT_EQ(t.get(199), static_cast<int32_t>(12.92 * 199 + 0.5));
    EXPECT_EQ(t.get(200), 2585);
    EXPECT_NE(t.get(200), static_cast<int32_t>(12.92 * 200 + 0.5));
}

TEST(TtonemapGamma, ApplyGammaOnTheIdentityIsTheGammaCurve)
{
    Ttonemap reference(kFull, Ttonemap::kPlain);
    reference.makeGamma(2.2);
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.applyGamma(2.2);
    EXPECT_FALSE(t.differs(reference));
    EXPECT_EQ(t.get(32768), gammaAt(32768, 2.2, kMax16));

    Ttonemap small(kFull, Ttonemap::kPlain);
    small.applyGamma(1.005); // within 0.99..1.01 but a real gamma curve for makeGamma
    EXPECT_FALSE(small.isIdentity());
    EXPECT_TRUE(small.gammaValid());
    EXPECT_EQ(small.gamma(), 1.005);
    EXPECT_EQ(small.get(32768), gammaAt(32768, 1.005, kMax16));
}

TEST(TtonemapGamma, ApplyGammaNearOneLeavesACurveAlone)
{
    // 0.99 and 1.01 are the ends of the band 0.99..1.01 and belong to it.
    for (const double gamma : {1.005, 0.995, 0.99, 1.01, 0.0, -1.0, std::nan("")}) {
        Ttonemap t(kFull, Ttonemap::kPlain);
        t.makeStretch(1000, 60000);
        const std::vector<uint16_t> before = entriesOf(t);
        t.applyGamma(gamma);
        EXPECT_EQ(entriesOf(t), before) << gamma;
    }
}

TEST(TtonemapGamma, ApplyGammaComposesPowers)
{
    // x^(1/2) re-mapped by gamma 1.5 is x^(1/3): exact at the 64-entry segment ends, from the entries
    // there; on straight lines between them; near the closed formula away from the steep start.
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.makeGamma(2.0);
    const std::vector<uint16_t> before = entriesOf(t);
    t.applyGamma(1.5);
    for (int32_t s = 0; s < kFull; s += 64) {
        const int32_t end = std::min(s + 64, kFull - 1);
        ASSERT_EQ(t.get(s), gammaAt(before[s], 1.5, kMax16)) << s;
        ASSERT_TRUE(
            onLine(t, s, end, gammaAt(before[s], 1.5, kMax16), gammaAt(before[end], 1.5, kMax16), 12));
    }
    for (int32_t x = 4096; x < kFull; x += 61)
        ASSERT_NEAR(t.get(x), kMax16 * std::cbrt(x / kMax16), 3.0) << x;
    EXPECT_EQ(t.get(65535), 65535);
    EXPECT_FALSE(t.gammaValid());
}

TEST(TtonemapGamma, ApplyGammaOnSmallCurvesMapsEveryEntry)
{
    // 256 / 1024 is 0: every entry is its own segment end, so each is re-mapped by the formula.
    Ttonemap t(256, Ttonemap::kPlain);
    t.setSegment(0, 255, 255, 0, true); // reversed identity
    t.applyGamma(2.0);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(t.get(i), gammaAt(255 - i, 2.0, 255.0)) << i;
}

// --- Other builders ---------------------------------------------------------------------------------

TEST(TtonemapBuild, StretchRampsBetweenBlackAndWhite)
{
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.makeStretch(1000, 50000);
    for (int32_t i = 0; i < kFull; ++i) {
        const double expected = i <= 1000 ? 0.0 : i >= 50000 ? kMax16 : (i - 1000) * kMax16 / 49000.0;
        ASSERT_TRUE(nearLine(t.get(i), expected, std::clamp(i - 1000, 0, 49000), 15))
            << i << ": " << t.get(i);
    }
    EXPECT_EQ(t.get(50000), 65535);
}

TEST(TtonemapBuild, PointsGiveLinesAndFlatEnds)
{
    Ttonemap t(kFull, Ttonemap::kPlain);
    const CurvePoint points[] = {{1000, 2000}, {30000, 40000}, {60000, 50000}};
    t.makeFromPoints(points);
    EXPECT_TRUE(onLine(t, 0, 1000, 2000, 2000));
    EXPECT_TRUE(onLine(t, 1000, 30000, 2000, 40000));
    EXPECT_TRUE(onLine(t, 30000, 60000, 40000, 50000));
    EXPECT_TRUE(onLine(t, 60000, 65535, 50000, 50000));
    EXPECT_EQ(t.get(30000), 40000);

    Ttonemap one(256, Ttonemap::kPlain);
    const CurvePoint single[] = {{100, 42}};
    one.makeFromPoints(single);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(one.get(i), 42);

    Ttonemap none(256, Ttonemap::kPlain);
    none.makeFromPoints({});
    EXPECT_TRUE(none.isIdentity());
    EXPECT_EQ(none.get(77), 77);
}

TEST(TtonemapBuild, ClearAndIdentity)
{
    Ttonemap t(256, Ttonemap::kPlain);
    t.clear();
    EXPECT_FALSE(t.isIdentity());
    for (const uint16_t v : t.entries())
        ASSERT_EQ(v, 0);
    t.setIdentity();
    EXPECT_TRUE(t.isIdentity());
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(t.get(i), i);
}

// --- Value transformations --------------------------------------------------------------------------

TEST(TtonemapValues, MultiplyRoundsAndClamps)
{
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.multiply(1.1);
    for (int32_t i = 0; i < kFull; ++i)
        ASSERT_EQ(t.get(i), std::min(static_cast<int32_t>(i * 1.1 + 0.5), 65535)) << i;
    EXPECT_FALSE(t.isIdentity());

    Ttonemap small(256, Ttonemap::kPlain);
    small.multiply(2.0); // clamped to the table, not to 16 bits
    EXPECT_EQ(small.get(200), 255);
    small.multiply(-1.0);
    EXPECT_EQ(small.get(200), 0);
}

TEST(TtonemapValues, RescaleStretchesAndClamps)
{
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.rescaleValues(1000, 65535, 0, 65535);
    for (int32_t i = 0; i < kFull; ++i) {
        const double v = i <= 1000 ? 0.0 : (i - 1000) * (kMax16 / 64535.0);
        ASSERT_NEAR(t.get(i), v, 0.501) << i; // rounded with 0.499
    }
    EXPECT_EQ(t.get(65535), 65535);

    Ttonemap wide(kFull, Ttonemap::kPlain);
    wide.rescaleValues(0, 65535, -1000, 70000); // values outside 16 bits are clamped, not wrapped
    EXPECT_EQ(wide.get(0), 0);
    EXPECT_EQ(wide.get(65535), 65535);
    EXPECT_EQ(wide.get(65000), 65535);
    EXPECT_NEAR(wide.get(32768), -1000 + 71000.0 * 32768 / 65535, 0.501);
}

// --- Copy and resampling ----------------------------------------------------------------------------

TEST(TtonemapCopy, EqualSizesCopyEntriesAndIdentity)
{
    Ttonemap a(256, Ttonemap::kPlain);
    Ttonemap b(256, Ttonemap::kPlain);
    a.makeGamma(2.2);
    b.copyFrom(a);
    EXPECT_FALSE(b.differs(a));
    EXPECT_FALSE(b.isIdentity());
    EXPECT_FALSE(b.gammaValid());
    Ttonemap identity(256, Ttonemap::kPlain);
    b.copyFrom(identity);
    EXPECT_TRUE(b.isIdentity());
}

TEST(TtonemapCopy, EnlargementResamplesIndexAndValue)
{
    Ttonemap identity(256, Ttonemap::kPlain);
    Ttonemap big(kFull, Ttonemap::kPlain);
    big.clear();
    big.copyFrom(identity);
    for (int32_t i = 0; i < kFull; ++i)
        ASSERT_EQ(big.get(i), i) << i; // 257 u onto 257 u, straight between
    EXPECT_FALSE(big.isIdentity());

    // An 8-bit x^2 curve (runs of equal values at its start): at x = 257 u, for each u that starts a run,
    // the large curve holds 257 g(u).
    Ttonemap curve(256, Ttonemap::kPlain);
    curve.makeGamma(0.5);
    Ttonemap wide(kFull, Ttonemap::kPlain);
    wide.copyFrom(curve);
    for (int32_t u = 0; u < 256; ++u) {
        if (u > 0 && curve.get(u) == curve.get(u - 1))
            continue; // inside a run
        ASSERT_EQ(wide.get(257 * u), 257 * curve.get(u)) << u;
    }
    wide.checkMonotonic();
    EXPECT_TRUE(wide.isMonotonic());

    Ttonemap single(1, Ttonemap::kPlain);
    single.set(0, 0);
    Ttonemap flat(256, Ttonemap::kPlain);
    flat.copyFrom(single);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(flat.get(i), 0);
}

TEST(TtonemapCopy, ReductionSamplesTheLargerCurve)
{
    Ttonemap big(kFull, Ttonemap::kPlain);
    big.makeSrgbCurve();
    Ttonemap small(256, Ttonemap::kPlain);
    small.copyFrom(big);
    for (int32_t i = 0; i < 256; ++i) {
        // Entry 257 i of the 16-bit curve, scaled to 8 bits with the 0.499 rounding.
        const auto expected = static_cast<int32_t>(srgbAt(257 * i, kMax16) * 255.0 / kMax16 + 0.499);
        ASSERT_EQ(small.get(i), expected) << i;
        ASSERT_NEAR(small.get(i), srgbAt(i, 255.0), 1.0) << i;
    }
    Ttonemap identity(kFull, Ttonemap::kPlain);
    small.copyFrom(identity);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(small.get(i), i);
    EXPECT_FALSE(small.isIdentity());
}

// --- Inverse ----------------------------------------------------------------------------------------

TEST(TtonemapInverse, IdentityAndReversedIdentity)
{
    Ttonemap identity(kFull, Ttonemap::kPlain);
    Ttonemap reversed(kFull, Ttonemap::kPlain);
    reversed.setSegment(0, 65535, 65535, 0, false);
    for (int32_t v = 0; v < kFull; ++v) {
        ASSERT_EQ(identity.inverseLookup(static_cast<uint16_t>(v)), v);
        ASSERT_EQ(reversed.inverseLookup(static_cast<uint16_t>(v)), 65535 - v);
    }
    EXPECT_TRUE(reversed.isMonotonic());
    EXPECT_FALSE(reversed.monotonicStale());
}

TEST(TtonemapInverse, DescendingCurveWithGapsFindsTheNearestEntry)
{
    // Entry i = 65535 - 257 i: a value between two entries is answered by the index of a neighbour.
    Ttonemap t(256, Ttonemap::kPlain);
    t.setSegment(0, 65535, 255, 0, false);
    for (int32_t v = 0; v < kFull; v += 13) {
        const int32_t idx = t.inverseLookup(static_cast<uint16_t>(v));
        const double exact = (65535.0 - v) / 257.0;
        ASSERT_LE(std::abs(idx - exact), 1.0) << v;
    }
}

TEST(TtonemapInverse, GammaInverseIsThePowerCurve)
{
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.makeGamma(2.2);
    Ttonemap inverse(kFull, Ttonemap::kPlain);
    inverse.invert(t);
    for (int32_t v = 0; v < kFull; ++v) {
        const int32_t x = inverse.get(v);
        // A value the curve reaches is found exactly; a value in a jump is answered by an index next to it.
        if (t.get(x) != v) {
            ASSERT_GT(x, 0);
            ASSERT_LT(t.get(x - 1), v) << v;
            ASSERT_GT(t.get(x), v) << v;
        }
    }
    for (int32_t v = 16384; v < kFull; v += 7)
        ASSERT_NEAR(inverse.get(v), kMax16 * std::pow(v / kMax16, 2.2), 3.0) << v;
    EXPECT_FALSE(inverse.gammaValid());
    EXPECT_FALSE(inverse.isIdentity());
}

TEST(TtonemapInverse, InvertingItselfUsesACopy)
{
    Ttonemap t(kFull, Ttonemap::kPlain);
    t.makeGamma(1.8);
    Ttonemap separate(kFull, Ttonemap::kPlain);
    separate.invert(t);
    t.invert(t);
    EXPECT_FALSE(t.differs(separate));
}

TEST(TtonemapInverse, UnequalSizesChangeNothing)
{
    Ttonemap t(256, Ttonemap::kPlain);
    Ttonemap other(kFull, Ttonemap::kPlain);
    other.makeGamma(2.2);
    t.invert(other);
    EXPECT_TRUE(t.isIdentity());
    EXPECT_EQ(t.get(100), 100);
}

TEST(TtonemapInverse, NonMonotonicCurveIsScanned)
{
    // Rises to 200 at 100, falls to 50 at 150, rises to 255: the first index reaching each value.
    Ttonemap t(256, Ttonemap::kPlain);
    const CurvePoint points[] = {{0, 0}, {100, 200}, {150, 50}, {255, 255}};
    t.makeFromPoints(points);
    t.checkMonotonic();
    EXPECT_FALSE(t.isMonotonic());
    for (int32_t v = 0; v < 256; ++v) {
        int32_t first = 255;
        for (int32_t i = 0; i < 256; ++i) {
            if (t.get(i) >= v) {
                first = i;
                break;
            }
        }
        ASSERT_EQ(t.inverseLookup(static_cast<uint16_t>(v)), first) << v;
    }
}

TEST(TtonemapInverse, MonotonicTestAllowsEqualNeighbours)
{
    Ttonemap t(256, Ttonemap::kPlain);
    t.makeStretch(50, 200);
    t.checkMonotonic();
    EXPECT_TRUE(t.isMonotonic());
    t.clear();
    t.set(10, 0);
    t.checkMonotonic();
    EXPECT_TRUE(t.isMonotonic()); // flat
    t.set(10, 5);
    t.checkMonotonic();
    EXPECT_FALSE(t.isMonotonic()); // a bump on a flat curve
}

// --- Composition ------------------------------------------------------------------------------------

TEST(TtonemapCompose, LooksUpThroughTheOtherCurve)
{
    Ttonemap first(256, Ttonemap::kPlain);
    Ttonemap second(256, Ttonemap::kPlain);
    first.setSegment(0, 255, 255, 0, true); // 255 - x
    second.makeGamma(2.2);
    first.compose(second);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(first.get(i), gammaAt(255 - i, 2.2, 255.0)) << i;
    EXPECT_FALSE(first.gammaValid());

    // Gamma 2 then gamma 1/2 comes back near the identity away from the steep start.
    Ttonemap root(kFull, Ttonemap::kPlain);
    Ttonemap square(kFull, Ttonemap::kPlain);
    root.makeGamma(2.0);
    square.makeGamma(0.5);
    root.compose(square);
    for (int32_t x = 4096; x < kFull; x += 31)
        ASSERT_NEAR(root.get(x), x, 4.0) << x;
}

TEST(TtonemapCompose, IdentityShortcuts)
{
    Ttonemap curve(kFull, Ttonemap::kPlain);
    curve.makeGamma(2.2);
    const std::vector<uint16_t> before = entriesOf(curve);
    Ttonemap identity(kFull, Ttonemap::kPlain);
    curve.compose(identity);
    EXPECT_EQ(entriesOf(curve), before);
    EXPECT_TRUE(curve.gammaValid()); // not even the flag changes

    // The identity composed with a curve becomes that curve, resampled between sizes.
    Ttonemap small(256, Ttonemap::kPlain);
    small.makeGamma(2.2);
    Ttonemap target(kFull, Ttonemap::kPlain);
    target.compose(small);
    for (int32_t u = 1; u < 256; ++u) {
        if (small.get(u) == small.get(u - 1))
            continue; // inside a run of equal values
        ASSERT_EQ(target.get(257 * u), 257 * small.get(u)) << u;
    }
}

TEST(TtonemapCompose, WithItselfAndWithUnequalSizes)
{
    Ttonemap t(256, Ttonemap::kPlain);
    t.makeGamma(2.2);
    const std::vector<uint16_t> g = entriesOf(t);
    t.compose(t);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(t.get(i), g[g[i]]) << i;

    Ttonemap a(256, Ttonemap::kPlain);
    a.makeGamma(1.8);
    const std::vector<uint16_t> before = entriesOf(a);
    Ttonemap b(kFull, Ttonemap::kPlain);
    b.makeGamma(2.2);
    a.compose(b);
    EXPECT_EQ(entriesOf(a), before);
    EXPECT_FALSE(a.gammaValid());
}

} // namespace
} // namespace vortal
