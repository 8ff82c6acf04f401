#include "analysis/exposure/TautoColorTransparency.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "support/TestHub.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace vortal::test {
namespace {

constexpr double kSin60 = 0.866025;

/// The analyser on a hub that publishes the fraction (16.16).
struct Slide
{
    explicit Slide(double fraction = 0.0)
    {
        hub.publish(kIMtransparencyAutoColorFraction, doubleToFixed(fraction));
    }
    void add(uint16_t r, uint16_t g, uint16_t b, int count)
    {
        for (int i = 0; i < count; ++i)
            a.addPixel(r, g, b);
    }
    void grey(uint16_t v, int count) { add(v, v, v, count); }

    TestHub hub;
    TautoColorTransparency a{hub.hub()};
};

/// The mid points the decision sets from centroid ratios (a, b), clamped as the decision clamps them.
TautoColorPositive::Triple midPointsFor(double a, double b)
{
    a = std::clamp(a, 1.0 / 1.2, 1.2);
    b = std::clamp(b, 1.0 / 1.2, 1.2);
    const double m = std::max({1.0, a, b});
    const auto green = static_cast<int32_t>(32768 / m);
    return {static_cast<int32_t>(green / ((4.0 + a) / 5.0)), green, static_cast<int32_t>(green / ((4.0 + b) / 5.0))};
}

/// The mid points that the midtone vector of those points gives back when the maps are built: the same
/// ratios about 32768.
TautoColorPositive::Triple throughVector(const TautoColorPositive::Triple& p)
{
    const double s = static_cast<double>(p[0]) + p[1] + p[2];
    TautoColorPositive::Triple out;
    for (size_t c = 0; c < 3; ++c)
        out[c] = static_cast<int32_t>(32768.0 * 3.0 * p[c] / s + 0.5);
    return out;
}

void expectNear(const TautoColorPositive::Triple& got, const TautoColorPositive::Triple& want, int32_t tolerance)
{
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

TEST(TautoColorTransparency, EmptyAndDimSlides)
{
    // No samples: the highest bin everywhere, highlight 0, no black offset, the neutral cell's mid points.
    Slide empty;
    empty.a.analyse(TautoAnalysis::kModeToneAndColour);
    for (int32_t v : empty.a.highlightLevel())
        EXPECT_EQ(v, 65520);
    EXPECT_EQ(empty.a.getHighlight(), 0);
    EXPECT_EQ(empty.a.getShadow(), 0);
    EXPECT_EQ(empty.a.blackOffset(), 0);
    double ra = 0, rb = 0;
    empty.a.chromaMap().centroid(ra, rb);
    EXPECT_NEAR(ra, 0.915, 0.001);
    EXPECT_EQ(midPointsFor(ra, rb), (TautoColorPositive::Triple{33334, 32768, 33334}));
    expectNear(empty.a.midPoint(), throughVector({33334, 32768, 33334}), 2);

    // A brightest white point of 10000: half-way to 32768 is 21384, below a third, so the white level is
    // 21845 and the highlight its adjustment (21384 would give 90).
    Slide dim;
    dim.grey(10000, 5000);
    dim.a.analyse(TautoAnalysis::kModeToneOnly);
    EXPECT_EQ(dim.a.highlightLevel()[0], 10000);
    EXPECT_EQ(dim.a.getHighlight(), dim.a.whiteLevelToHighlight(21845));
    EXPECT_EQ(dim.a.getHighlight(), 89);
}

TEST(TautoColorTransparency, MidtoneSearchBounds)
{
    EXPECT_EQ(TautoColorTransparency::midtoneUpperBound(0.0), 20);
    EXPECT_EQ(TautoColorTransparency::midtoneUpperBound(1.0), 100);
    EXPECT_EQ(TautoColorTransparency::midtoneUpperBound(400.0), 32767); // not the wrapped -25536
    EXPECT_EQ(TautoColorTransparency::midtoneUpperBound(-0.5), -50);

    struct Case
    {
        double fraction;
        std::set<int32_t> allowed;
    };
    const Case cases[] = {
        {0.0, {0, 8, 16, 24}},
        {1.0, {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}},
        {400.0, {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}},
        {-0.5, {0, 8}},
    };
    for (const Case& c : cases) {
        for (uint16_t level : {300, 1500, 6000, 20000, 50000}) {
            Slide s(c.fraction);
            s.grey(level, 3000);
            s.grey(static_cast<uint16_t>(level / 2), 3000);
            s.a.analyse(TautoAnalysis::kModeToneAndColour);
            EXPECT_TRUE(c.allowed.count(s.a.getMidtone())) << c.fraction << " " << level << " " << s.a.getMidtone();
        }
    }
    // A very dark slide walks to the bound at the default fraction, and further with a fraction of 1.0;
    // 400 bounds as 1.0 does.
    int32_t found[3] = {};
    for (const auto& [i, fraction] : {std::pair{0, 0.0}, std::pair{1, 1.0}, std::pair{2, 400.0}}) {
        Slide s(fraction);
        s.grey(0, 200); // no black offset
        s.grey(1500, 5000);
        s.a.analyse(TautoAnalysis::kModeToneAndColour);
        found[i] = s.a.getMidtone();
    }
    EXPECT_EQ(found[0], 24);
    EXPECT_GT(found[1], 24);
    EXPECT_LE(found[1], 96);
    EXPECT_EQ(found[2], found[1]);
    // Locked: steps of 20 within -60..80.
    const std::set<int32_t> locked{-60, -40, -20, 0, 20, 40, 60, 80};
    for (uint16_t level : {400, 3000, 12000, 40000, 65000}) {
        Slide s;
        s.a.setLocked(true);
        s.grey(level, 4000);
        s.a.analyse(TautoAnalysis::kModeToneAndColour);
        EXPECT_TRUE(locked.count(s.a.getMidtone())) << level << " " << s.a.getMidtone();
    }
}

TEST(TautoColorTransparency, SyntheticSlides)
{
    // A dark slide (2-5 % linear) is lifted to the bound, a bright one not at all.
    Slide dark;
    for (int i = 0; i < 4000; ++i)
        dark.grey(static_cast<uint16_t>(1311 + (i % 31) * 65), 1);
    dark.a.analyse(TautoAnalysis::kModeToneAndColour);
    EXPECT_EQ(dark.a.getMidtone(), 24);
    Slide bright;
    bright.grey(45000, 4000);
    bright.grey(60000, 1000);
    bright.a.analyse(TautoAnalysis::kModeToneAndColour);
    EXPECT_EQ(bright.a.getMidtone(), 0);

    // 1 % of the pixels at grey 3000 give the full shadow; at 1000 the luminance level 992 gives -45.
    for (const auto& [level, lum, shadow] : {std::tuple{3000, 2992, -100}, std::tuple{1000, 992, -45}}) {
        Slide s;
        s.grey(30000, 9900);
        s.grey(static_cast<uint16_t>(level), 100);
        s.a.analyse(TautoAnalysis::kModeToneAndColour);
        int32_t got = 0;
        s.a.getShadowLuminance(got);
        EXPECT_EQ(got, lum);
        EXPECT_EQ(s.a.getShadow(), shadow);
    }

    // A lamp cast on the brightest 0.1 %: white points at the bins of 0.9, 0.8, 0.7 and the highlight
    // vector of those points, halved.
    Slide lamp;
    lamp.grey(20000, 9990);
    lamp.add(58981, 52428, 45874, 10);
    lamp.a.analyse(TautoAnalysis::kModeToneAndColour);
    const TautoColorPositive::Triple white = lamp.a.highlightLevel();
    EXPECT_EQ(white, (TautoColorPositive::Triple{58976, 52416, 45872}));
    const double s = static_cast<double>(white[0]) + white[1] + white[2];
    const double u = 3.0 * white[0] / s - 1.0;
    const double x = -u / 0.5;
    const double y = -(((1.0 - 0.5 * u) - 3.0 * white[1] / s) / kSin60) / 0.5;
    const DoublePair v = lamp.a.getColorVector(0);
    EXPECT_NEAR(v.x, x / 2, 2e-4);
    EXPECT_NEAR(v.y, y / 2, 2e-4);
    EXPECT_LE(std::hypot(v.x, v.y), 0.5 + 1e-9);
    // Tone only: no cast at all is found.
    Slide toneOnly;
    toneOnly.grey(20000, 9990);
    toneOnly.add(58981, 52428, 45874, 10);
    toneOnly.a.analyse(TautoAnalysis::kModeToneOnly);
    EXPECT_TRUE(toneOnly.a.getColorVector(0).isZero());
    EXPECT_TRUE(toneOnly.a.getColorVector(1).isZero());
}

TEST(TautoColorTransparency, MidPointsFollowTheCentroid)
{
    // Casts of several strengths, the strongest beyond the clamp (it acts as 1.2).
    for (const auto& [r, b] : {std::pair{20000, 20000}, std::pair{22000, 19000}, std::pair{40000, 15000},
                               std::pair{9000, 30000}}) {
        Slide s;
        s.add(static_cast<uint16_t>(r), 20000, static_cast<uint16_t>(b), 3000);
        s.grey(5000, 200);
        s.a.analyse(TautoAnalysis::kModeColourOnly);
        double ra = 0, rb = 0;
        s.a.chromaMap().centroid(ra, rb);
        expectNear(s.a.midPoint(), throughVector(midPointsFor(ra, rb)), 2);
    }
}

TEST(TautoColorTransparency, MapsCarryBlackAndMidtoneCastOnly)
{
    Slide s;
    // Highlight and midtone do not enter the maps: identity.
    s.a.setHighlight(60);
    s.a.setMidtone(-40);
    s.a.buildToneMaps(0);
    for (int32_t v : {0, 1000, 30000, 65535})
        EXPECT_EQ(s.a.getRedMap()->get(v), v);
    // A negative shadow stretches from the black offset, the same in every channel.
    s.a.setShadow(-50);
    s.a.buildToneMaps(0);
    const int32_t black = s.a.blackOffset();
    EXPECT_GT(black, 0);
    for (int32_t v : {0, black, 20000, 65535}) {
        const int32_t want = std::clamp(Ttonemap::interpolate(v, black, 65535, 0, 65535), 0, 65535);
        EXPECT_EQ(s.a.getRedMap()->get(v), want) << v;
        EXPECT_EQ(s.a.getGreenMap()->get(v), want) << v;
        EXPECT_EQ(s.a.getBlueMap()->get(v), want) << v;
    }
    // A positive shadow lifts the output black.
    s.a.setShadow(50);
    s.a.buildToneMaps(0);
    EXPECT_EQ(s.a.getRedMap()->get(0), s.a.blackOut());
    EXPECT_GE(s.a.getRedMap()->get(65535), 65530); // the segment's fixed-point slope

    // Locked, the maps are the positive analyser's for the same results.
    TestHub hub;
    TautoColorPositive positive(hub.hub());
    TautoColorTransparency slide(hub.hub());
    for (TautoAnalysis* a : {static_cast<TautoAnalysis*>(&positive), static_cast<TautoAnalysis*>(&slide)}) {
        a->setLocked(true);
        a->setHighlight(30);
        a->setMidtone(-20);
        a->setShadow(-10);
        DoublePair mid(0.3, -0.2), high(-0.1, 0.4);
        a->setColorVector(mid, 1);
        a->setColorVector(high, 0);
        a->buildToneMaps(0);
    }
    for (size_t c = 0; c < 3; ++c)
        EXPECT_FALSE(positive.toneMap(c)->differs(*slide.toneMap(c))) << c;
}

} // namespace
} // namespace vortal::test
