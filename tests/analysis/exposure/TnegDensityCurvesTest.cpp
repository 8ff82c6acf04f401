#include "analysis/exposure/NegativeCharacteristic.h"
#include "analysis/exposure/TnegDensityCurves.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

using Ranges = std::array<double, 6>;

std::vector<uint16_t> entries(const Ttonemap& curve)
{
    const auto e = curve.entries();
    return {e.begin(), e.end()};
}

/// Every entry at or below its left neighbour.
void expectNonIncreasing(const Ttonemap& curve, const std::string& what)
{
    for (int32_t i = 1; i < curve.size(); ++i)
        ASSERT_LE(curve.get(i), curve.get(i - 1)) << what << " entry " << i;
}

/// The curve of a channel against its knots and the straight lines between them: at each knot input that
/// lies in the table the knot's output, between two knots within one code of the line through them.
void expectCurveThroughKnots(const TnegDensityCurves& c, size_t channel, double lo, double hi)
{
    const Ttonemap& curve = c.curve(channel);
    const double size = c.size();
    std::array<int64_t, 32> x{};
    std::array<int64_t, 32> y{};
    for (size_t i = 0; i < 32; ++i) {
        // The knot stretched onto [lo, hi], as the interpolation between the end knots works it out.
        const double knot = 1.67 + kKnotStep * static_cast<double>(i);
        const double u = (hi - lo) * ((knot - 1.67) / (1.67 + kKnotStep * 31.0 - 1.67)) + lo;
        x[i] = static_cast<int64_t>(std::pow(10.0, u) * size / 4095.0 + 0.5);
        y[i] = static_cast<int64_t>(std::pow(10.0, characteristicAt(knot)) * size + 0.5);
    }
    for (size_t i = 0; i < 32; ++i) {
        if (x[i] <= c.size()) {
            EXPECT_EQ(curve.get(static_cast<int32_t>(x[i])), y[i]) << "channel " << channel << " knot " << i;
        }
    }
    // The flat end is drawn last, from the last knot to the last entry: when the last knot lies beyond the
    // table, the last entry alone takes its output.
    for (size_t i = 0; i + 1 < 32; ++i)
        for (int64_t e = x[i] + 1; e < x[i + 1] && e < c.size(); ++e) {
            const double line = y[i] + static_cast<double>(y[i + 1] - y[i]) * (e - x[i]) / (x[i + 1] - x[i]);
            ASSERT_NEAR(curve.get(static_cast<int32_t>(e)), line, 1.0) << "channel " << channel << " entry " << e;
        }
    // Full output below the range, the last knot's output above it.
    for (int64_t e = 0; e <= std::min<int64_t>(x[0], c.size()); ++e)
        ASSERT_EQ(curve.get(static_cast<int32_t>(e)), y[0]) << "channel " << channel << " entry " << e;
    EXPECT_EQ(curve.get(c.size()), y[31]) << "channel " << channel;
    for (int64_t e = x[31]; e <= c.size(); ++e)
        ASSERT_EQ(curve.get(static_cast<int32_t>(e)), y[31]) << "channel " << channel << " entry " << e;
}

TEST(TnegDensityCurves, KnotsFollowTheCharacteristic)
{
    const TnegDensityCurves c(16383, false);
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_DOUBLE_EQ(c.knotX()[i], 1.67 + static_cast<double>(i) * kKnotStep) << i;
        EXPECT_NEAR(c.knotY()[i], characteristicAt(1.67 + static_cast<double>(i) * kKnotStep), 1e-12) << i;
    }
    EXPECT_NEAR(c.knotX()[31], 3.415, 1e-12);
    EXPECT_DOUBLE_EQ(c.knotY()[0], 0.0);
    EXPECT_NEAR(c.knotY()[31], -4.0, 1e-12);
    // Without a build the curves are the identity.
    EXPECT_TRUE(c.curve(0).isIdentity());
}

TEST(TnegDensityCurves, DefaultCurvesRunThroughTheStretchedKnots)
{
    for (const uint16_t size : {uint16_t{4095}, uint16_t{16383}}) {
        const TnegDensityCurves c(size, true);
        const Ranges& r = TnegDensityCurves::kDefaultRanges;
        for (size_t ch = 0; ch < 3; ++ch) {
            ASSERT_EQ(c.curve(ch).size(), size + 1);
            expectCurveThroughKnots(c, ch, r[2 * ch], r[2 * ch + 1]);
            expectNonIncreasing(c.curve(ch), "size " + std::to_string(size) + " channel " + std::to_string(ch));
        }
    }
}

TEST(TnegDensityCurves, RedEndsOfTheDefaultRangeAtSize4095)
{
    const TnegDensityCurves c(4095, true);
    // 10^2.22 = 165.96: inputs up to 166 give full output, the next one less.
    for (int32_t i = 0; i <= 166; ++i)
        ASSERT_EQ(c.curve(0).get(i), 4095) << i;
    EXPECT_LT(c.curve(0).get(167), 4095);
    // 10^3.744 = 5546 lies beyond the table, whose last entry takes the last knot's output, 10^-4 x 4095.
    EXPECT_EQ(c.inputOf(3.744), 5546);
    EXPECT_EQ(c.curve(0).get(4095), 0);
    EXPECT_EQ(c.curve(0).get(5546), c.curve(0).get(4095));
    EXPECT_GT(c.curve(0).get(4094), 0);
}

TEST(TnegDensityCurves, FilmBaseBelowTheTopsChangesNothing)
{
    TnegDensityCurves c(16383, true);
    const std::vector<uint16_t> before[3] = {entries(c.curve(0)), entries(c.curve(1)), entries(c.curve(2))};
    c.setFilmBase(4000, 4000, 4000, 4095);
    for (size_t ch = 0; ch < 3; ++ch) {
        EXPECT_DOUBLE_EQ(c.filmBaseLog()[ch], std::log10(4000.0));
        EXPECT_TRUE(entries(c.curve(ch)) == before[ch]) << ch;
        EXPECT_EQ(c.usedRange(ch)[1], TnegDensityCurves::kDefaultRanges[2 * ch + 1]);
    }
}

TEST(TnegDensityCurves, FilmBaseAboveTheTopsRaisesEachRange)
{
    TnegDensityCurves c(16383, true);
    c.setFilmBase(6310, 6310, 6310, 4095);
    const double base = std::log10(6310.0);
    EXPECT_NEAR(base, 3.80003, 1e-5);
    const double lows[3] = {2.27603, 1.97803, 1.79503};
    Ranges raised{};
    for (size_t ch = 0; ch < 3; ++ch) {
        const auto [lo, hi] = c.usedRange(ch);
        EXPECT_NEAR(lo, lows[ch], 1e-5) << ch;
        EXPECT_EQ(hi, base) << ch;
        expectCurveThroughKnots(c, ch, lo, hi);
        raised[2 * ch] = lo;
        raised[2 * ch + 1] = hi;
    }
    // The same curves as ranges that were given raised.
    TnegDensityCurves given(16383, true);
    ASSERT_TRUE(given.setRanges(raised));
    for (size_t ch = 0; ch < 3; ++ch)
        EXPECT_TRUE(entries(given.curve(ch)) == entries(c.curve(ch))) << ch;
    // A film base of 0 is minus infinity: the ranges fall back to their own tops.
    c.setFilmBase(0, 0, 0, 4095);
    for (size_t ch = 0; ch < 3; ++ch)
        EXPECT_EQ(c.usedRange(ch)[1], TnegDensityCurves::kDefaultRanges[2 * ch + 1]);
    // A scale of 0 is not a scale: nothing changes.
    c.setFilmBase(6310, 6310, 6310, 0);
    EXPECT_EQ(c.usedRange(0)[1], TnegDensityCurves::kDefaultRanges[1]);
}

TEST(TnegDensityCurves, RangesThatCannotBeTakenLeaveTheCurves)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        Ranges ranges;
        bool taken;
    };
    const Case cases[] = {
        {"stored values", TnegDensityCurves::kDefaultRanges, false},
        {"a zero", {2.22, 3.744, 0.0, 3.625, 1.643, 3.648}, false},
        {"all zeros", {0, 0, 0, 0, 0, 0}, false},
        {"a negative", {2.22, 3.744, 1.803, 3.625, -1.643, 3.648}, false},
        {"NaN", {2.22, kNaN, 1.803, 3.625, 1.643, 3.648}, false},
        {"infinity", {2.22, 3.744, 1.803, kInf, 1.643, 3.648}, false},
        {"reversed", {3.744, 2.22, 1.803, 3.625, 1.643, 3.648}, false},
        {"equal ends", {2.22, 3.744, 1.803, 3.625, 2.0, 2.0}, false},
        {"new values", {2.1, 3.4, 1.7, 3.3, 1.6, 3.35}, true},
        {"far out", {1e-300, 1e6, 1.0, 300.0, 0.5, 40.0}, true},
    };
    for (const Case& k : cases) {
        TnegDensityCurves c(16383, true);
        const std::vector<uint16_t> before[3] = {entries(c.curve(0)), entries(c.curve(1)), entries(c.curve(2))};
        EXPECT_EQ(c.setRanges(k.ranges), k.taken) << k.what;
        for (size_t ch = 0; ch < 3; ++ch) {
            if (!k.taken) {
                EXPECT_TRUE(entries(c.curve(ch)) == before[ch]) << k.what << " channel " << ch;
                EXPECT_EQ(c.ranges(), TnegDensityCurves::kDefaultRanges) << k.what;
            } else {
                EXPECT_EQ(c.ranges(), k.ranges) << k.what;
                expectNonIncreasing(c.curve(ch), k.what);
            }
        }
    }
    // The taken ranges draw through their own stretched knots.
    TnegDensityCurves c(16383, true);
    ASSERT_TRUE(c.setRanges(cases[8].ranges));
    for (size_t ch = 0; ch < 3; ++ch)
        expectCurveThroughKnots(c, ch, cases[8].ranges[2 * ch], cases[8].ranges[2 * ch + 1]);
}

} // namespace
} // namespace vortal::test
