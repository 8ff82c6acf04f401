// A synthetic negative scanned with the device's density calibration: grey steps and colour patches made
// into scan values through the inverse of the film characteristic, stretched onto density ranges that the
// test publishes and raised to the film base of its border, analysed and rendered by the second negative
// photo stage (the render read before the rendering stage). Every bound is worked out beside its assertion.

#include "analysis/exposure/NegativeCharacteristic.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/photo/PhotoTestSupport.h"
#include "stages/colour/photo/TphotNeg2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vortal::test {
namespace {

constexpr ImageId kImage{31};
constexpr ImageId kPrintImage{32};
constexpr int32_t kW = 96, kH = 64;
/// The ranges the device publishes here: tops below the film base, which raises them.
constexpr std::array<double, 6> kRanges = {2.1, 3.35, 1.8, 3.25, 1.6, 3.2};
/// The film base of the border (unexposed film), multiples of 16.
constexpr std::array<uint16_t, 3> kFilmBase = {62400, 60800, 59200};
const double kPeak = std::pow(10.0, 0.392);

/// A channel's range raised to the film base.
std::array<double, 2> raisedRange(size_t c)
{
    const double base = std::log10(kFilmBase[c] * (4095.0 / 65535.0));
    double lo = kRanges[2 * c], hi = kRanges[2 * c + 1];
    if (hi < base) {
        lo += base - hi;
        hi = base;
    }
    return {lo, hi};
}

/// The test's curve of a channel (16384 entries): the 32 knots stretched onto the raised range, straight
/// lines in the entry index between them, full output below, the last knot's output above.
double curveAt(size_t c, double index)
{
    const auto [lo, hi] = raisedRange(c);
    double px = 0, py = 16383;
    for (int i = 0; i < 32; ++i) {
        const double knot = 1.67 + i * kKnotStep;
        const double u = lo + (hi - lo) * (knot - 1.67) / (3.415 - 1.67);
        const double x = std::trunc(std::pow(10.0, u) * 16383.0 / 4095.0 + 0.5);
        const double y = std::trunc(std::pow(10.0, characteristicAt(knot)) * 16383.0 + 0.5);
        if (index <= x)
            return i == 0 ? y : py + (y - py) * (index - px) / (x - px);
        px = x;
        py = y;
    }
    return py;
}

/// The scan value (a multiple of 16) of output fraction o in channel c.
uint16_t scanOf(size_t c, double o)
{
    const auto [lo, hi] = raisedRange(c);
    const double u = lo + (hi - lo) * (characteristicInverse(std::log10(o)) - 1.67) / (3.415 - 1.67);
    const double v = std::pow(10.0, u) * 65535.0 / 4095.0;
    return static_cast<uint16_t>(std::clamp(16.0 * std::round(v / 16.0), 0.0, 65520.0));
}

struct Negative
{
    TestImage image;
    std::vector<int32_t> patch; ///< per pixel: -1 border, else the patch
    std::vector<std::array<double, 3>> outputs;
};

/// Grey steps of equal outputs, and colour patches in three rotations so that each channel's outputs
/// average the same; the film base around them.
Negative makeNegative()
{
    Negative n;
    for (double g : {0.03, 0.06, 0.1, 0.15, 0.2, 0.3, 0.4})
        n.outputs.push_back({g, g, g});
    for (const std::array<double, 3>& c : {std::array<double, 3>{0.35, 0.12, 0.06}, {0.06, 0.35, 0.12}, {0.12, 0.06, 0.35}})
        n.outputs.push_back(c);
    n.image = coordinateImage(kW, kH);
    n.patch.assign(static_cast<size_t>(kW * kH), -1);
    auto* s = reinterpret_cast<uint16_t*>(n.image.bytes.data());
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            uint16_t* p = s + (int64_t{y} * kW + x) * 3;
            const bool inside = x >= 12 && x <= 84 && y >= 8 && y <= 56;
            const auto k = static_cast<int32_t>(inside ? (x - 12) * 10 / 73 : -1);
            n.patch[static_cast<size_t>(y * kW + x)] = k;
            for (size_t c = 0; c < 3; ++c)
                p[c] = k < 0 ? kFilmBase[c] : scanOf(c, n.outputs[static_cast<size_t>(k)][c]);
        }
    return n;
}

/// Per channel, the mean over the sampled pixels (every inside pixel, one border pixel in five counted in
/// raster order) of f(channel, sample).
template <typename F>
std::array<double, 3> sampledMeans(const Negative& n, const uint16_t* samples, F f)
{
    std::array<double, 3> sum{};
    int64_t count = 0, border = 0;
    for (int32_t i = 0; i < kW * kH; ++i) {
        if (n.patch[static_cast<size_t>(i)] < 0 && ++border % 5 != 0)
            continue;
        ++count;
        for (size_t c = 0; c < 3; ++c)
            sum[c] += f(c, samples[i * 3 + c]);
    }
    for (double& v : sum)
        v /= static_cast<double>(count);
    return sum;
}

int32_t midtoneOf(double m)
{
    return static_cast<int32_t>(std::trunc(100.0 * (std::log10(2949.12 / std::max(m, 1e-9)) - 0.9030899869919435)));
}

struct Rig
{
    explicit Rig(ImageId current)
    {
        publishPhotoIds(hub);
        hub.publish(kIMhueShadowX, 0);
        hub.publish(kIMhueShadowY, 0);
        hub.publishPointer(kIMautoHueShadowXY, nullptr);
        hub.publish(kIMhwDensityMode, 1);
        hub.publish(kIMcurrentImageID, current.value());
        hub.publishPointer(kIMnegDensityRanges, ranges.data());
        // The rendering stage publishes its peak for its image: 10^0.392 (16.16 here, as the hub holds it).
        hub.publish(kIMnegRenderPeak, kImage, doubleToFixed(kPeak));
        hub.publish(kIMnegRenderPeak, kPrintImage, doubleToFixed(1.0));
        stage = std::make_unique<TphotNeg2>(hub.hub(), kImage);
    }

    std::array<double, 6> ranges = kRanges;
    TestHub hub;
    std::unique_ptr<TphotNeg2> stage;
};

TEST(SyntheticDensityNegative, AnalysedAndRenderedWithinTheWorkedBounds)
{
    const Negative n = makeNegative();
    const auto* in = reinterpret_cast<const uint16_t*>(n.image.bytes.data());
    // The test's own rendered means (16384 scale) of the sampled pixels: each sample v (a multiple of 16) is
    // read at curve entry v / 4, as the 4096-bin histograms after the 16384-entry curves read it.
    const std::array<double, 3> m = sampledMeans(n, in, [](size_t c, uint16_t v) { return curveAt(c, v / 4.0); });

    std::vector<uint16_t> outputs[2];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "its own image current" : "a print image current");
        Rig rig(round == 0 ? kImage : kPrintImage);
        TphotNeg2& stage = *rig.stage;
        rig.hub.set(kIMdoAutoExpose, 1);
        rig.hub.set(kIMdoAutoColor, 1);
        ASSERT_EQ(stage.configure(kPurposeAnalysis), kErrNone);
        ASSERT_TRUE(runStage(stage, n.image, 16).ok());
        TautoColorNegative3& a = stage.negativeAnalyser();
        ASSERT_FALSE(a.isMonochrome());
        EXPECT_NEAR(a.densityCurves().usedRange(1)[1], raisedRange(1)[1], 1e-12);

        // The analyser's means lie within 5 of the test's: the histograms' rendered bins drop up to 3 of
        // the 16384 scale (value >> 2, times 4), the curves' entries are rounded (1 more).
        const double w[3] = {a.redWork().meanValue(16384), a.greenWork().meanValue(16384),
                             a.blueWork().meanValue(16384)};
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(w[c], m[c], 5.0) << "channel " << c;

        // The published midtone is that of the test's green mean, or of a mean within 5 of it.
        const int32_t published = rig.hub.value(kIMautoMidtoneGamma, kImage);
        EXPECT_GE(published, std::min(midtoneOf(m[1] - 5), midtoneOf(m[1] + 5)));
        EXPECT_LE(published, std::max(midtoneOf(m[1] - 5), midtoneOf(m[1] + 5)));
        EXPECT_EQ(published, a.getMidtone());

        // The render pass with the published midtone and cast as the image's settings.
        rig.hub.set(kIMdoAutoExpose, 0);
        rig.hub.set(kIMdoAutoColor, 0);
        rig.hub.set(kIMmidtoneGamma, published);
        const DoublePair* cast = static_cast<const DoublePair*>(rig.hub.pointer(kIMautoHueMidtoneXY, kImage));
        ASSERT_NE(cast, nullptr);
        rig.hub.set(kIMhueMidtoneX, doubleToFixed(cast->x));
        rig.hub.set(kIMhueMidtoneY, doubleToFixed(cast->y));
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        const ChainRun run = runStage(stage, n.image, 16);
        ASSERT_TRUE(run.ok());
        outputs[round] = run.samples16();
        const std::array<double, 3> rendered =
            sampledMeans(n, outputs[round].data(), [](size_t, uint16_t v) { return static_cast<double>(v); });

        // Expected: green 8 x 10^(M / 100) x m / 10^0.392 on the 16384 scale, times 65535 / 16383. Red and
        // blue are brought to green: their gains carry the ratios wG / wR and wG / wB, so each comes out as
        // green's expectation with its own mean's error (5 in m) besides green's.
        const double gain = 8.0 * std::pow(10.0, published / 100.0);
        const double scale = 65535.0 / 16383.0;
        const double green = gain * m[1] / kPeak * scale;
        // Bound: the step between neighbouring entries of the green map at the sampled values (the sample
        // lies on an entry, the test's line between knots within one code of it) times the gain, plus 2 codes
        // for the copy to 65536 entries, plus the cast's 16.16 rounding (relative 2^-16 per component).
        double step = 0;
        const Ttonemap& greenMap = a.greenMap();
        for (int32_t i = 0; i < kW * kH; ++i) {
            const int32_t e = in[i * 3 + 1] / 4;
            step = std::max(step, std::abs(greenMap.get(e) - static_cast<double>(greenMap.get(std::min(e + 1, 16383)))));
        }
        const double bound = (step + gain / kPeak) * scale + 2.0 + green * 1e-4;
        EXPECT_NEAR(rendered[1], green, bound) << "step " << step;
        for (size_t c : {size_t{0}, size_t{2}}) {
            const double ratioError = green * (5.0 / w[c] + 5.0 / w[1]);
            EXPECT_NEAR(rendered[c], green, bound + ratioError) << "channel " << c;
        }

        // Grey steps come out neutral: each channel of a step's pixel as the test's curve of that channel
        // times the gain and the test's ratio m[green] / m[channel], over the peak; bound: the neighbouring
        // entries' step of that channel's map and one code of the test's line, times the gain, 2 codes for
        // the copy, and the ratio's error (5 in each mean).
        const Ttonemap* maps[3] = {&a.redMap(), &a.greenMap(), &a.blueMap()};
        for (size_t k = 0; k < 7; ++k) {
            const int32_t x = 12 + static_cast<int32_t>((k * 73 + 9) / 10) + 1, y = kH / 2;
            const int64_t i = int64_t{y} * kW + x;
            ASSERT_EQ(n.patch[static_cast<size_t>(i)], static_cast<int32_t>(k));
            const uint16_t* p = outputs[round].data() + i * 3;
            for (size_t c = 0; c < 3; ++c) {
                const int32_t e = in[i * 3 + c] / 4;
                const double g = gain * m[1] / m[c] / kPeak;
                const double expected = g * curveAt(c, e) * scale;
                const double local = std::abs(maps[c]->get(e) - static_cast<double>(maps[c]->get(std::min(e + 1, 16383))));
                const double pixelBound = (local + g) * scale + 2.0 + expected * (5.0 / m[c] + 5.0 / m[1] + 1e-4);
                EXPECT_NEAR(p[c], expected, pixelBound) << "grey step " << k << " channel " << c;
            }
        }
    }
    // The image on screen does not lead the rendering of this one.
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

} // namespace
} // namespace vortal::test
