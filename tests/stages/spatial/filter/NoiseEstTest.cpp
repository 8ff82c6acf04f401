/*
 * Checks the 16-bit YCC conversion with fixed colours and a sweep of round trips, then the noise
 * estimator that is fed one line at a time. After each line the estimator's row is compared with
 * one recomputed from the whole plane: statisticReference gives the value of one pixel and
 * noiseReference averages those values over a box. The remaining tests cover the root table, the
 * limit of the spread, images that must read as noiseless, and set-ups that must be refused.
 */
#include "stages/spatial/filter/NoiseEst.h"
#include "stages/spatial/filter/Ycc16.h"

#include "stages/spatial/SpatialTestSupport.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vortal {
namespace {

using test::Plane;

TEST(Ycc16, TellingColours)
{
    struct Case
    {
        std::array<uint16_t, 3> rgb, ycc, back;
    };
    // Each case lists the input, its converted form and the result of converting that back. The
    // way back is not exact: white returns with green at 65431, and pure red gains 45 in blue.
    const Case cases[] = {
        {{0, 0, 0}, {0, 32767, 32767}, {0, 0, 0}},
        {{65535, 65535, 65535}, {65503, 32799, 32799}, {65510, 65431, 65522}},
        {{1000, 2000, 3000}, {1814, 33436, 32186}, {1000, 1998, 2999}},
        {{65535, 0, 0}, {19584, 21727, 65535}, {65533, 0, 45}},
    };
    for (const Case& c : cases) {
        std::array<uint16_t, 4> px{c.rgb[0], c.rgb[1], c.rgb[2], 4242};
        RgbToYcc16(px.data(), 1, 4);
        EXPECT_EQ((std::array<uint16_t, 3>{px[0], px[1], px[2]}), c.ycc);
        EXPECT_EQ(px[3], 4242) << "the fourth sample is stepped over";
        YccToRgb16(px.data(), 1, 4);
        EXPECT_EQ((std::array<uint16_t, 3>{px[0], px[1], px[2]}), c.back);
        EXPECT_EQ(px[3], 4242);
    }
    std::array<uint16_t, 4> grey{100, 200, 300, 400};
    for (int32_t spp : {1, 2}) {
        RgbToYcc16(grey.data(), 2, spp);
        YccToRgb16(grey.data(), 2, spp);
    }
    EXPECT_EQ(grey, (std::array<uint16_t, 4>{100, 200, 300, 400})) << "one and two samples are left alone";
}

TEST(Ycc16, EveryColourComesBackInsideTheCube)
{
    // A round trip moves a value by a few units at most away from the cube's faces.
    int32_t worst = 0;
    for (int32_t r = 0; r < 65536; r += 1111)
        for (int32_t g = 0; g < 65536; g += 2047)
            for (int32_t b = 0; b < 65536; b += 4093) {
                std::array<uint16_t, 3> px{static_cast<uint16_t>(r), static_cast<uint16_t>(g), static_cast<uint16_t>(b)};
                RgbToYcc16(px.data(), 1, 3);
                YccToRgb16(px.data(), 1, 3);
                worst = std::max({worst, std::abs(px[0] - r), std::abs(px[1] - g), std::abs(px[2] - b)});
            }
    // The sweep includes faces of the cube, where the loss is larger than inside; white, for
    // instance, loses 65535 - 65431 = 104 in green.
    EXPECT_LE(worst, 200);
}

TEST(NoiseEstTables, RootAndSpread)
{
    const uint16_t* root = NoiseEst::rootTable();
    EXPECT_EQ(root[0], 0);
    // An entry is the truncated root of spread x 16384 / 3: 1 gives 73.9, so 73, and 3 gives
    // exactly 128.
    EXPECT_EQ(root[1], 73);
    EXPECT_EQ(root[3], 128);
    EXPECT_EQ(root[NoiseEst::kMaxSpread], 32767);
    EXPECT_EQ(NoiseEst::channelSpread(5, 5, 5), 0u);
    // The mean is 100 and the deviations are 200, -100 and -100, so 60000 >> 14 = 3.
    EXPECT_EQ(NoiseEst::channelSpread(300, 0, 0), (200u * 200 + 100 * 100 + 100 * 100) >> 14);
    EXPECT_EQ(NoiseEst::channelSpread(40000, 0, 0), 65104u);
    // A one-channel curvature of a sample spike above about 40000: the 32-bit sum of squares would wrap
    // and read as quiet (100000 would give 144757, a quarter of its spread), the spread saturates instead.
    for (int32_t curvature : {100000, 131070, -131070})
        EXPECT_EQ(NoiseEst::channelSpread(curvature, 0, 0), NoiseEst::kMaxSpread) << curvature;
}

/// The statistic of pixel x of line y written from the description: second differences `m` away, the
/// spread of the three channels (or positions) in 64 bits, the quietest direction, the root.
uint16_t statisticReference(const Plane& p, int32_t x, int32_t y, int32_t m)
{
    // Second differences reach 131070 either way, and their squares don't fit in 32 bits, hence
    // the 64-bit sums. The mean is truncated.
    auto spread = [](int64_t a, int64_t b, int64_t c) {
        const int64_t mean = (a + b + c) / 3;
        const uint64_t s = static_cast<uint64_t>((a - mean) * (a - mean) + (b - mean) * (b - mean) +
                                                 (c - mean) * (c - mean));
        return std::min<uint64_t>(s >> 14, NoiseEst::kMaxSpread);
    };
    auto s = [&](int32_t dx, int32_t dy, int32_t c) -> int64_t { return p.at(x + dx, y + dy, c); };
    auto d2 = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t c) {
        return s(ax, ay, c) + s(bx, by, c) - 2 * s(0, 0, c);
    };
    uint64_t least = 0;
    // With three or more samples the first three channels are compared along each direction, so a
    // change shared by all of them reads as 0; a fourth sample is ignored. Taking the least of the
    // four directions keeps an edge from counting as noise when the direction along it is quiet.
    if (p.samples >= 3) {
        const int32_t dirs[4][4] = {{-m, 0, m, 0}, {-m, -m, m, m}, {0, -m, 0, m}, {m, -m, -m, m}};
        least = UINT64_MAX;
        for (const auto& d : dirs)
            least = std::min(least, spread(d2(d[0], d[1], d[2], d[3], 0), d2(d[0], d[1], d[2], d[3], 1),
                                           d2(d[0], d[1], d[2], d[3], 2)));
    } else {
        // A single channel has no others to disagree with, so the same second difference is
        // compared at three parallel positions, m apart.
        auto v = [&](int32_t dx) { return s(dx, -m, 0) + s(dx, m, 0) - 2 * s(dx, 0, 0); };
        auto h = [&](int32_t dy) { return s(-m, dy, 0) + s(m, dy, 0) - 2 * s(0, dy, 0); };
        least = std::min(spread(v(-m), v(0), v(m)), spread(h(-m), h(0), h(m)));
    }
    // Multiplying by 16384 undoes the shift and dividing by 3 averages, so this is about the root
    // mean square deviation of the three values.
    return static_cast<uint16_t>(std::sqrt(static_cast<double>(least) * 16384.0 / 3.0));
}

/// The noise row after lines 0 .. n: the box mean of the statistic rows centred on n - delay, where a row
/// of a line below the margin (never computed) and the edge columns count as 0, divided by the full box.
std::vector<uint16_t> noiseReference(const Plane& p, int32_t n, int32_t boxW, int32_t boxH, int32_t delay,
                                     int32_t m)
{
    // The lowest row of the box needs a line m further down, which must already have been fed.
    // With delay 2, margin 1 and height 5 the half height 2 + 1 exceeds 2, so the box shrinks to 2
    // x (2 - 1) + 1 = 3.
    if (delay < boxH / 2 + m)
        boxH = 2 * (delay - m) + 1;
    auto stat = [&](int32_t x, int32_t y) -> int64_t {
        if (y < m || y + m > n || x < m || x >= p.width - m)
            return 0;
        return statisticReference(p, x, y, m);
    };
    std::vector<uint16_t> row(static_cast<size_t>(p.width));
    for (int32_t x = 0; x < p.width; ++x) {
        int64_t sum = 0, columns = 0;
        for (int32_t cx = std::max(0, x - boxW / 2); cx <= std::min(p.width - 1, x + boxW / 2); ++cx, ++columns)
            for (int32_t cy = n - delay - boxH / 2; cy <= n - delay + boxH / 2; ++cy)
                sum += stat(cx, cy);
        // The column count shrinks at the left and right edges, but the height doesn't: rows above
        // the image add 0 and still count, so the first rows come out low. At width 4 with a
        // 7-wide box the divisor is 4 x 3.
        row[static_cast<size_t>(x)] = static_cast<uint16_t>(sum / (columns * boxH));
    }
    return row;
}

struct EstimatorCase
{
    int32_t samples, width, boxW, boxH, delay, margin;
};

class NoiseRows : public ::testing::TestWithParam<EstimatorCase>
{};

TEST_P(NoiseRows, EqualTheWholeImageReferenceRowByRow)
{
    const EstimatorCase c = GetParam();
    const int32_t height = 19;
    Plane p = Plane::blank(c.width, height, c.samples);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
            for (int32_t ch = 0; ch < c.samples; ++ch)
                p.set(x, y, ch) = test::roughSample(x, y, ch);
    NoiseEst est;
    ASSERT_EQ(est.setup(c.width, height, c.samples, c.boxW, c.boxH, c.delay, c.margin), kErrNone);
    for (int32_t n = 0; n < height; ++n) {
        est.addLine(p.data.data() + static_cast<size_t>(n) * c.width * c.samples);
        const uint16_t* row = est.noiseRow();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::vector<uint16_t>(row, row + c.width), noiseReference(p, n, c.boxW, c.boxH, c.delay, c.margin))
            << "after line " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, NoiseRows,
                         ::testing::Values(EstimatorCase{3, 23, 5, 3, 2, 1},  // the selective smoothing
                                           EstimatorCase{3, 23, 5, 5, 5, 2},  // adaptive sharpening
                                           EstimatorCase{1, 23, 5, 5, 17, 2}, // its largest kernel, grey
                                           EstimatorCase{4, 17, 5, 5, 2, 1},  // box 5 becomes 3
                                           EstimatorCase{1, 4, 7, 3, 2, 1},   // a row narrower than the box
                                           EstimatorCase{3, 2, 5, 3, 2, 1})); // no statistic column at all

TEST(NoiseEst, QuietImagesAndTheSetUp)
{
    NoiseEst est;
    EXPECT_EQ(est.noiseRow(), nullptr) << "not set up";
    // Before the set-up the line must not be read, so a null pointer has to do no harm.
    est.addLine(nullptr);
    ASSERT_EQ(est.setup(30, 10, 3, 5, 3, 2, 1), kErrNone);
    EXPECT_EQ(est.ringLength(), 3);
    // Identical channels, a linear ramp: nothing disagrees.
    std::vector<uint16_t> line(90);
    // The channels rise at different rates down the image, 313, 626 and 939 a line, but a straight
    // ramp has second differences of 0 in every direction. The largest value is 36784, so the
    // modulo never breaks the ramp.
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 30; ++x)
            for (int32_t c = 0; c < 3; ++c)
                line[static_cast<size_t>(x * 3 + c)] = static_cast<uint16_t>((x * 977 + y * 313 * (c + 1)) % 65536);
        est.addLine(line.data());
        const uint16_t* row = est.noiseRow();
        EXPECT_EQ(std::count(row, row + 30, 0), 30) << y;
    }
    ASSERT_EQ(est.setup(30, 10, 3, 5, 5, 2, 1), kErrNone);
    EXPECT_EQ(est.boxHeight(), 3);
    EXPECT_EQ(est.ringLength(), 3);
    // Each entry changes one value of a valid set-up: delay 0, margin 0, width 0, five samples, no
    // samples, box width 0.
    for (const auto& bad : std::vector<std::array<int32_t, 7>>{
             {30, 10, 3, 5, 3, 0, 1}, {30, 10, 3, 5, 3, 2, 0}, {0, 10, 3, 5, 3, 2, 1}, {30, 10, 5, 5, 3, 2, 1},
             {30, 10, 0, 5, 3, 2, 1}, {30, 10, 3, 0, 3, 2, 1}}) {
        EXPECT_EQ(est.setup(bad[0], bad[1], bad[2], bad[3], bad[4], bad[5], bad[6]), kErrInvalid);
        // A refused set-up must also drop the valid one made before it, instead of leaving old
        // rows readable.
        EXPECT_FALSE(est.isSetUp());
        EXPECT_EQ(est.noiseRow(), nullptr);
    }
    // Resetting has to work on an estimator that isn't set up, and twice in a row.
    est.reset();
    est.reset();
}

} // namespace
} // namespace vortal
