#include "stages/colour/tables/TphotoTonemap.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

constexpr int32_t kFull = 65536;

/// A small film table of our own: nominal column falling, outer columns either side.
constexpr FilmRow kTable[] = {
    {{3.0, 2.4, 2.0}},  {{2.5, 2.0, 1.7}},   {{2.0, 1.6, 1.4}}, {{1.4, 1.2, 1.1}},
    {{0.9, 0.8, 0.75}}, {{0.45, 0.4, 0.38}}, {{0.1, 0.1, 0.1}}, {{0.0, 0.05, 0.08}},
};
constexpr double kStep = 0.3;
constexpr int16_t kRows = 8;
constexpr int16_t kPivot = 4;

/// idx(d) worked out here: trunc((N - 1) 10^-d), at most N - 1.
int32_t idx(double d)
{
    const double v = (kFull - 1) * std::pow(10.0, -d);
    return v >= kFull ? kFull - 1 : static_cast<int32_t>(v);
}

/// The output density of row k as the blending rule gives it (a and b in -1..1).
double blended(int32_t k, double a, double b)
{
    const FilmRow& r = kTable[k];
    const double t = k < kPivot ? b : a;
    const double up = k < kPivot ? r.col[2] : r.col[0];
    const double down = k < kPivot ? r.col[0] : r.col[2];
    return t >= 0 ? (1 - t) * r.col[1] + t * up : (1 + t) * r.col[1] - t * down;
}

/// Every segment end of a build with shift s: entry idx(k step - s) is idx(blend(k)).
void expectSegmentEnds(const TphotoTonemap& curve, double shift, double a, double b)
{
    for (int32_t k = 0; k < kRows; ++k) {
        const int32_t x = idx(k * kStep - shift);
        if (k * kStep - shift <= 0.0)
            continue; // lighter than full scale: the row is cut off at the top entry
        EXPECT_EQ(curve.get(x), idx(blended(k, a, b))) << "row " << k << " shift " << shift;
    }
}

TEST(TphotoTonemap, SegmentEndsInClosedForm)
{
    struct Case
    {
        double shift, a, b, wantA, wantB;
    };
    // a = b = 0 uses column 1 only; 2.0 acts as 1.0 and -5 as -1; the shift moves every input density.
    const Case cases[] = {{0.0, 0.0, 0.0, 0.0, 0.0},
                          {0.0, 2.0, -5.0, 1.0, -1.0},
                          {0.0, -0.5, 0.5, -0.5, 0.5},
                          {0.3, 0.0, 0.0, 0.0, 0.0},
                          {-0.2, 1.0, 1.0, 1.0, 1.0}};
    for (const Case& c : cases) {
        TphotoTonemap curve(kFull, kTable, kStep, kRows, kPivot);
        ASSERT_TRUE(curve.build(c.shift, c.a, c.b));
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(curve.lastA(), c.wantA);
        EXPECT_EQ(curve.lastB(), c.wantB);
        expectSegmentEnds(curve, c.shift, c.wantA, c.wantB);
        // Flat below the densest row and from the lightest on.
        const int32_t e = idx((kRows - 1) * kStep - c.shift);
        for (int32_t i = 0; i < e; i += 97)
            EXPECT_EQ(curve.get(i), curve.get(e));
        EXPECT_FALSE(curve.build(c.shift, c.a, c.b)) << "the same build again does nothing";
    }
}

TEST(TphotoTonemap, ShiftMovesTheIndexAxisByTheLinearFactor)
{
    TphotoTonemap plain(kFull, kTable, kStep, kRows, kPivot);
    TphotoTonemap shifted(kFull, kTable, kStep, kRows, kPivot);
    ASSERT_TRUE(plain.build(0.0, 0.0, 0.0));
    ASSERT_TRUE(shifted.build(0.3, 0.0, 0.0));
    // Row k sits at idx(k step) unshifted and at idx(k step - 0.3), 10^0.3 times further up, shifted.
    for (int32_t k = 2; k < kRows; ++k) {
        const int32_t x0 = idx(k * kStep);
        const int32_t x1 = idx(k * kStep - 0.3);
        EXPECT_NEAR(static_cast<double>(x1) / x0, std::pow(10.0, 0.3), 2.0 / x0 + 1e-9);
        EXPECT_EQ(shifted.get(x1), plain.get(x0));
    }
}

TEST(TphotoTonemap, GammaOfOneLeavesTheIndexAxisAlone)
{
    TphotoTonemap plain(kFull, kTable, kStep, kRows, kPivot);
    TphotoTonemap gamma(kFull, kTable, kStep, kRows, kPivot);
    ASSERT_TRUE(plain.build(0.1, 0.2, -0.3));
    ASSERT_TRUE(gamma.buildWithGamma(0.1, 0.2, -0.3, 1.0));
    EXPECT_FALSE(gamma.differs(plain));
    EXPECT_FALSE(gamma.buildWithGamma(0.1, 0.2, -0.3, 1.0));
    // A gamma of 0 or below acts as 1.0; a real gamma moves the segment ends through its inverse curve.
    ASSERT_TRUE(gamma.buildWithGamma(0.1, 0.2, -0.3, -2.0));
    EXPECT_FALSE(gamma.differs(plain));
    ASSERT_TRUE(gamma.buildWithGamma(0.1, 0.2, -0.3, 2.0));
    EXPECT_TRUE(gamma.differs(plain));
}

TEST(TphotoTonemap, NonFiniteParametersStayInsideTheCurve)
{
    TphotoTonemap curve(kFull, kTable, kStep, kRows, kPivot);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(curve.build(nan, nan, nan));
    EXPECT_TRUE(curve.build(inf, 0.0, 0.0));
    EXPECT_TRUE(curve.build(-inf, 0.0, 0.0));
    EXPECT_TRUE(curve.build(40.0, 0.0, 0.0));
    EXPECT_TRUE(curve.build(-40.0, 0.0, 0.0));
}

TEST(TphotoTonemap, ResampleFromEveryRelativeSize)
{
    // A 65536-entry ramp resampled into 256 entries and back: the plain size ratio, no wrap at 65536.
    Ttonemap big(kFull, Ttonemap::kPlain);
    TphotoTonemap small(256, kTable, kStep, kRows, kPivot);
    small.resampleFrom(big);
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_EQ(small.get(i), i);
    TphotoTonemap back(kFull, kTable, kStep, kRows, kPivot);
    back.resampleFrom(small);
    for (int32_t i = 0; i < 255 * 256; i += 61)
        EXPECT_NEAR(back.get(i), i, 1.0) << i;
    TphotoTonemap same(kFull, kTable, kStep, kRows, kPivot);
    same.resampleFrom(big);
    EXPECT_FALSE(same.differs(big));
    EXPECT_FALSE(same.gammaValid());
}

/// p(d) worked out here: trunc(N 10^-d - 0.5), held in 0..N - 1.
int32_t p(double d)
{
    const double v = kFull * std::pow(10.0, -d) - 0.5;
    return v <= 0 ? 0 : v >= kFull - 1 ? kFull - 1 : static_cast<int32_t>(v);
}

TEST(TphotoTonemap2, RenderingCurveNumbers)
{
    TphotoTonemap2 curve(kFull);
    ASSERT_TRUE(curve.makeCurve(0.392, 0.0, 0.0, false));
    // The black end: everything up to 1 % of full scale after the stretch.
    for (int32_t i = 0; i <= 322; ++i)
        ASSERT_EQ(curve.get(i), 0) << i;
    EXPECT_GT(curve.get(323), 0);
    for (int32_t i = 25378; i < kFull; ++i)
        ASSERT_EQ(curve.get(i), 65535) << i;
    EXPECT_LT(curve.get(25377), 65535);
    // Row 15 (density 0.7 in all columns): index p(0.7 + 0.392), value p(0.7) stretched by the 1 % cut.
    const int32_t x = p(0.7 + 0.392);
    EXPECT_EQ(x, 5301);
    const int32_t cut = (kFull - 1) / 100;
    const double stretched = static_cast<double>(p(0.7) - cut) * (kFull - 1) / (kFull - 1 - cut);
    EXPECT_NEAR(curve.get(x), stretched, 1.0);
    EXPECT_EQ(curve.get(x), 12545);
    EXPECT_NEAR(TphotoTonemap2::lastRowLinear(), std::pow(10.0, 0.392), 1e-12);
}

TEST(TphotoTonemap2, BuildsOnlyWhenAskedOrChanged)
{
    TphotoTonemap2 curve(kFull);
    ASSERT_TRUE(curve.makeCurve(0.392, 0.0, 0.0, false));
    EXPECT_FALSE(curve.makeCurve(0.392, 0.0, 0.0, false));
    EXPECT_TRUE(curve.makeCurve(0.392, 0.0, 0.0, true));
    TphotoTonemap2 clamped(kFull);
    ASSERT_TRUE(clamped.makeCurve(0.392, 2.0, -5.0, false));
    TphotoTonemap2 edge(kFull);
    ASSERT_TRUE(edge.makeCurve(0.392, 1.0, -1.0, false));
    EXPECT_FALSE(clamped.differs(edge));
    EXPECT_TRUE(edge.differs(curve));
}

} // namespace
} // namespace vortal
