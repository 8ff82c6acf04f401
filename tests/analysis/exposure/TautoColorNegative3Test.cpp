#include "analysis/exposure/TautoColorNegative3.h"
#include "core/base/MessageIds.h"
#include "support/TempDirScope.h"
#include "support/TestHub.h"

#include <array>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

constexpr ImageId kImage{12};
constexpr ImageId kOtherImage{13};
/// 10^0.392, the peak of the rendering curve.
const double kPeak = std::pow(10.0, 0.392);

/// The analyser with its sample histograms open to the test, so that each channel can be given the
/// rendered mean a case needs.
class Probe : public TautoColorNegative3
{
public:
    using TautoColorNegative3::TautoColorNegative3;
    TchannelHistogram& histogram(size_t c)
    {
        return c == 0 ? m_redHistogram : c == 1 ? m_greenHistogram : m_blueHistogram;
    }
};

/// The 4096-bin histogram bin that input bin i lands in after a 16384-entry curve.
int32_t renderedBin(const Ttonemap& curve, int32_t i)
{
    return std::min(curve.get(i << 2) >> 2, 4095);
}

/// Fills channel c's histogram so that its rendered mean is exactly num / den bins (4 num / den on the
/// 16384 scale): samples in the two reachable rendered bins on either side, in the proportion that gives
/// the mean.
void fillRenderedMean(Probe& a, size_t c, int64_t num, int64_t den)
{
    const Ttonemap& curve = a.densityCurves().curve(c);
    std::vector<int32_t> inputOf(4096, -1);
    for (int32_t i = 0; i < 4096; ++i)
        if (inputOf[static_cast<size_t>(renderedBin(curve, i))] < 0)
            inputOf[static_cast<size_t>(renderedBin(curve, i))] = i;
    int64_t below = -1, above = -1;
    for (int64_t b = 0; b < 4096; ++b) {
        if (inputOf[static_cast<size_t>(b)] < 0)
            continue;
        if (b * den <= num)
            below = b;
        if (b * den >= num && above < 0)
            above = b;
    }
    ASSERT_GE(below, 0);
    ASSERT_GE(above, 0);
    int64_t nBelow = 1, nAbove = 0;
    if (below != above) {
        const int64_t toAbove = above * den - num;
        const int64_t toBelow = num - below * den;
        const int64_t g = std::gcd(toAbove, toBelow);
        nBelow = toAbove / g;
        nAbove = toBelow / g;
    }
    for (int64_t k = 0; k < nBelow; ++k)
        a.histogram(c).add(inputOf[static_cast<size_t>(below)]);
    for (int64_t k = 0; k < nAbove; ++k)
        a.histogram(c).add(inputOf[static_cast<size_t>(above)]);
}

/// A hub with a rendering peak for the analyser's image.
struct NegHub : TestHub
{
    NegHub() { publish(kIMnegRenderPeak, kImage, peak16(kPeak)); }
    static int32_t peak16(double p) { return static_cast<int32_t>(std::lround(p * 65536.0)); }
};

TEST(TautoColorNegative3, ExposureAndBalanceFromTheRenderedMeans)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        // Rendered means of red, green and blue as num / den on the 16384 scale; den 0 leaves it empty.
        std::array<int64_t, 3> num;
        int64_t den;
        double gain;
        int16_t midtone;
        bool monochrome;
        double redRatio, blueRatio; // NaN: from the means
    };
    const Case cases[] = {
        // 2949.12 / 2949.12 = 1.0; (log10 1 - log10 8) x 100 = -90.3.
        {"18 % grey", {294912, 294912, 294912}, 100, 1.0, -90, false, 1.0, 1.0},
        // 2949.12 / 46.08 = 64; (log10 64 - log10 8) x 100 = 90.3.
        {"dark", {4608, 4608, 4608}, 100, 64.0, 90, false, 1.0, 1.0},
        // 294.9 is held at 64.
        {"very dark", {10, 10, 10}, 1, 64.0, 90, false, 1.0, 1.0},
        // Brighter than 18 %: held at 1.
        {"bright", {6000, 6000, 6000}, 1, 1.0, -90, false, 1.0, 1.0},
        {"empty", {0, 0, 0}, 0, 8.0, 0, false, 1.0, 1.0},
        // A channel below 4: no balance.
        {"red below 4", {3, 1200, 1500}, 1, 2949.12 / 1200.0, 0, false, 1.0, 1.0},
        {"colour", {1000, 1200, 1500}, 1, 2949.12 / 1200.0, 0, false, kNaN, kNaN},
        // Red 13 times blue, but blue not above 10: colour film.
        {"blue 10", {1300, 1300, 100}, 10, 2949.12 / 130.0, 0, false, kNaN, kNaN},
        // Blue 10.5, red 12.4 times it: black and white, measured on red.
        {"blue 10.5", {1300, 1300, 105}, 10, 2949.12 / 130.0, 0, true, 1.0, 1.0},
    };
    // Ranges whose tops lie inside the scan scale, so that the darkest rendered values can be reached.
    std::array<double, 6> ranges = {1.5, 3.3, 1.5, 3.3, 1.5, 3.3};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        NegHub hub;
        hub.publishPointer(kIMnegDensityRanges, ranges.data());
        Probe a(hub.hub(), kImage);
        if (k.den != 0)
            for (size_t c = 0; c < 3; ++c)
                fillRenderedMean(a, c, k.num[c], 4 * k.den);
        a.analyse(TautoAnalysis::kModeToneAndColour);

        const double w[3] = {a.redWork().meanValue(16384), a.greenWork().meanValue(16384),
                             a.blueWork().meanValue(16384)};
        for (size_t c = 0; c < 3 && k.den != 0; ++c) {
            EXPECT_NEAR(w[c], static_cast<double>(k.num[c]) / k.den, 1e-9) << c;
        }
        EXPECT_EQ(a.isMonochrome(), k.monochrome);
        const double gain = std::clamp(k.gain, 1.0, 64.0);
        const auto midtone = static_cast<int16_t>(std::trunc((std::log10(gain) - std::log10(8.0)) * 100.0));
        if (k.midtone != 0 || k.den == 0) {
            EXPECT_EQ(midtone, k.midtone);
        }
        EXPECT_EQ(a.getMidtone(), midtone);
        EXPECT_EQ(a.getHighlight(), 0);
        EXPECT_EQ(a.getShadow(), 0);
        // The maps are built with the midtone's gain.
        EXPECT_NEAR(a.gain(), 8.0 * std::pow(10.0, midtone / 100.0), 1e-12);
        const double redRatio = std::isnan(k.redRatio) ? w[1] / w[0] : k.redRatio;
        const double blueRatio = std::isnan(k.blueRatio) ? w[1] / w[2] : k.blueRatio;
        EXPECT_NEAR(a.redRatio(), redRatio, 1e-12);
        EXPECT_NEAR(a.blueRatio(), blueRatio, 1e-12);
        // Vectors 1 and 2 are equal, vector 0 their opposite; with the ratios 1 all are 0.
        const DoublePair v1 = a.getColorVector(1);
        EXPECT_EQ(a.getColorVector(2).x, v1.x);
        EXPECT_EQ(a.getColorVector(0).x, -v1.x);
        EXPECT_EQ(a.getColorVector(0).y, -v1.y);
        if (redRatio == 1.0 && blueRatio == 1.0) {
            EXPECT_EQ(v1.x, 0.0);
            EXPECT_EQ(v1.y, 0.0);
        }
        // An unshortened vector 1 gives the ratios back as gains.
        const DoublePair unshortened = a.vectorFromRatios(1);
        if (std::hypot(unshortened.x, unshortened.y) <= 1.0) {
            const std::array<double, 3>& g = a.channelGains();
            EXPECT_NEAR(g[0] / g[1], redRatio, 1e-9);
            EXPECT_NEAR(g[2] / g[1], blueRatio, 1e-9);
        }
    }
}

TEST(TautoColorNegative3, MapsAreTheCurvesTimesTheGainsOverThePeak)
{
    struct Case
    {
        const char* what;
        std::optional<double> ownPeak; // published for the analyser's image
        double expectedPeak;
    };
    const Case cases[] = {
        {"own peak", 2.0, 2.0},
        {"peak 0", 0.0, kPeak},
        {"negative peak", -1.5, kPeak},
        {"no peak", std::nullopt, kPeak},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TestHub hub;
        if (k.ownPeak)
            hub.publish(kIMnegRenderPeak, kImage, NegHub::peak16(*k.ownPeak));
        // Another image is current, with a peak of its own: it is not this analyser's.
        hub.publish(kIMcurrentImageID, kOtherImage.value());
        hub.publish(kIMnegRenderPeak, kOtherImage, NegHub::peak16(7.0));
        Probe a(hub.hub(), kImage);
        for (size_t c = 0; c < 3; ++c)
            fillRenderedMean(a, c, std::array<int64_t, 3>{1000, 1200, 1500}[c], 4);
        a.analyse(TautoAnalysis::kModeToneAndColour);
        EXPECT_NEAR(a.renderPeak(), k.expectedPeak, 1e-4);

        const double g = 8.0 * std::pow(10.0, a.getMidtone() / 100.0);
        const double gains[3] = {g * a.redRatio(), g, g * a.blueRatio()};
        const Ttonemap* maps[3] = {&a.redMap(), &a.greenMap(), &a.blueMap()};
        for (size_t c = 0; c < 3; ++c) {
            const Ttonemap& curve = a.densityCurves().curve(c);
            for (int32_t i = 0; i < 16384; ++i) {
                const double expected = std::min(std::trunc(curve.get(i) * gains[c] / k.expectedPeak + 0.5), 16383.0);
                ASSERT_NEAR(maps[c]->get(i), expected, 1.0) << "channel " << c << " entry " << i;
            }
        }
    }
}

TEST(TautoColorNegative3, BlackAndWhiteFilmRendersEveryChannelFromRed)
{
    NegHub hub;
    Probe a(hub.hub(), kImage);
    fillRenderedMean(a, 0, 1300, 40);
    fillRenderedMean(a, 1, 1300, 40);
    fillRenderedMean(a, 2, 105, 40);
    a.analyse(TautoAnalysis::kModeToneAndColour);
    ASSERT_TRUE(a.isMonochrome());
    EXPECT_FALSE(a.detectFilm());
    const Ttonemap& red = a.densityCurves().curve(0);
    for (int32_t i = 0; i < 16384; ++i) {
        const double expected = std::min(std::trunc(red.get(i) * a.gain() / kPeak + 0.5), 16383.0);
        ASSERT_NEAR(a.redMap().get(i), expected, 1.0) << i;
        ASSERT_EQ(a.greenMap().get(i), a.redMap().get(i)) << i;
        ASSERT_EQ(a.blueMap().get(i), a.redMap().get(i)) << i;
    }
}

TEST(TautoColorNegative3, FilmBaseFromTheBrightestUnlessBlueIsClipped)
{
    // Ranges whose tops lie below the film bases offered here.
    std::array<double, 6> ranges = {2.0, 3.3, 1.7, 3.2, 1.5, 3.1};
    struct Case
    {
        const char* what;
        uint16_t blue;
        bool taken;
    };
    const Case cases[] = {{"blue 65434", 65434, true}, {"blue 65435", 65435, false}, {"blue 65535", 65535, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        NegHub hub;
        hub.publishPointer(kIMnegDensityRanges, ranges.data());
        Probe a(hub.hub(), kImage);
        ASSERT_EQ(a.densityCurves().ranges(), ranges);
        const std::vector<uint16_t> before(a.densityCurves().curve(2).entries().begin(),
                                           a.densityCurves().curve(2).entries().end());
        for (int n = 0; n < 4; ++n)
            a.offerBrightest(60000, 62000, k.blue);
        a.offerBrightest(100, 100, 100); // too dark to be kept
        a.analyse(TautoAnalysis::kModeToneAndColour);
        const std::array<double, 3>& base = a.densityCurves().filmBaseLog();
        const std::vector<uint16_t> after(a.densityCurves().curve(2).entries().begin(),
                                          a.densityCurves().curve(2).entries().end());
        if (k.taken) {
            EXPECT_NEAR(base[0], std::log10(60000 * 4095.0 / 65535.0), 1e-12);
            EXPECT_NEAR(base[2], std::log10(k.blue * 4095.0 / 65535.0), 1e-12);
            EXPECT_DOUBLE_EQ(a.densityCurves().usedRange(2)[1], base[2]);
            EXPECT_FALSE(after == before);
        } else {
            EXPECT_EQ(base[0], 0.0);
            EXPECT_EQ(base[2], 0.0);
            EXPECT_TRUE(after == before);
        }
    }
}

TEST(TautoColorNegative3, DensityRangesFromTheDevice)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // A null record is ignored.
    {
        NegHub hub;
        hub.publishPointer(kIMnegDensityRanges, nullptr);
        Probe a(hub.hub(), kImage);
        EXPECT_EQ(a.densityCurves().ranges(), TnegDensityCurves::kDefaultRanges);
    }
    // A record that cannot be taken leaves the curves; a good one later is taken; the record is copied.
    NegHub hub;
    std::array<double, 6> record = {2.2, 3.7, 1.8, kInf, 1.6, 3.6};
    hub.publishPointer(kIMnegDensityRanges, record.data());
    Probe a(hub.hub(), kImage);
    EXPECT_EQ(a.densityCurves().ranges(), TnegDensityCurves::kDefaultRanges);
    record = {2.2, 3.7, 1.8, 3.5, 1.6, 3.6};
    a.CoReceiveMessage(kIMnegDensityRanges);
    EXPECT_EQ(a.densityCurves().ranges(), record);
    record = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(a.densityCurves().ranges()[0], 2.2);
    a.CoReceiveMessage(kIMcurrentImageID); // other ids are nobody's business here
    EXPECT_EQ(a.densityCurves().ranges()[0], 2.2);
}

TEST(TautoColorNegative3, ResetAndMidtone)
{
    NegHub hub;
    Probe a(hub.hub(), kImage);
    a.addPixel(30000, 20000, 10000);
    a.addSamples(std::array<uint16_t, 6>{40000, 30000, 20000, 1, 2, 3}.data(), 2, 3);
    EXPECT_EQ(a.redHistogram().total(), 3);
    EXPECT_EQ(a.lumHistogram().total(), 0);
    EXPECT_EQ(a.brightest().count(), 3);
    a.analyse(TautoAnalysis::kModeToneAndColour);
    EXPECT_EQ(a.redWork().total(), 3);
    EXPECT_EQ(a.reset(), kErrNone);
    EXPECT_EQ(a.redHistogram().total(), 0);
    EXPECT_EQ(a.redWork().total(), 0);
    EXPECT_EQ(a.brightest().count(), 0);

    a.buildToneMaps(0);
    a.setMidtone(a.getMidtone());
    EXPECT_FALSE(a.isDirty());
    a.setMidtone(150);
    EXPECT_EQ(a.getMidtone(), 100);
    EXPECT_TRUE(a.isDirty());
    EXPECT_DOUBLE_EQ(TautoColorNegative3::gainFromMidtone(0), 8.0);
    EXPECT_TRUE(a.setGain(64.0));
    EXPECT_EQ(a.getMidtone(), 90);
    EXPECT_FALSE(a.setGain(1e6));
}

TEST(TautoColorNegative3, DebugFileSamplesEachMapAtItsOwnScale)
{
    TempDirScope tmp;
    NegHub hub;
    Probe a(hub.hub(), kImage);
    a.buildToneMaps(0);
    ASSERT_FALSE(std::filesystem::exists(TautoColorNegative3::debugFile()));
    a.setMidtone(20);
    a.buildToneMaps(1);
    std::ifstream in(TautoColorNegative3::debugFile());
    ASSERT_TRUE(in.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u * 17u);
    EXPECT_EQ(lines[0], "Red map:");
    EXPECT_EQ(lines[17], "Green map:");
    EXPECT_EQ(lines[34], "Blue map:");
    const Ttonemap* maps[3] = {&a.redMap(), &a.greenMap(), &a.blueMap()};
    for (size_t m = 0; m < 3; ++m) {
        std::string all;
        for (size_t l = 1; l <= 16; ++l)
            all += lines[m * 17 + l];
        std::istringstream values(all);
        for (int32_t i = 0; i < 256; ++i) {
            int32_t v = -1;
            values >> v;
            ASSERT_EQ(v, maps[m]->get(i * 64) >> 8) << m << " " << i;
        }
    }
}

} // namespace
} // namespace vortal::test
