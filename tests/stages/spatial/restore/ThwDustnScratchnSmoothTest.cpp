/*
 * Checks the infrared dust and scratch stage against a slow whole-image model, against planted
 * defects with a known clean picture, and at its limits. The model in referencePasses() erodes the
 * confidence, smooths with the noise row the streaming stage would have at that line, and repairs
 * in raster order; the stage must match it sample for sample. Smaller tests cover the kernel, the
 * difference weight, the erosion and the fit of infrared to red density on their own. The rest
 * covers parameters, bypass, tiny images, memory limits, file faults, cancelling and short input.
 * The tests set up table, infrared plane and switches in the hub before a stage runs.
 */
#include "IrStageSupport.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/images/CImageRecord.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TbufferBacked.h"
#include "stages/spatial/SpatialTestSupport.h"
#include "stages/spatial/filter/NoiseEst.h"
#include "stages/spatial/restore/EdgeEstimate.h"
#include "stages/spatial/restore/IrAnalysis.h"
#include "stages/spatial/restore/IrSmooth.h"
#include "stages/spatial/restore/RampTable.h"
#include "support/FaultyFileLayer.h"
#include "support/TestSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace vortal {
namespace {

using test::analysed;
using test::eroded;
using test::IrStage;
using test::Plane;
using test::TestImage;
using test::texturedScene;

// ---------------------------------------------------------------------------------------------------
// A plain whole-image version of the per-line passes: the whole confidence plane eroded at once, every
// line smoothed with the noise row the estimator gives when the stage smooths it, then the repair in
// raster order over whole planes.

struct Reference
{
    // Starts as a copy of the input, so a pixel that is neither smoothed nor repaired keeps its
    // value.
    Plane out;
    // One flag a pixel in row order. The smoothing sets it, and the repair turns it to good as it
    // goes.
    std::vector<uint8_t> flags;
    int32_t repaired = 0;
};

// Full weight below t, then a drop to one half at t and a ramp down to 0 at 2t: with t = 10, a
// difference of 9 gives 1, 10 gives 0.5 and 20 gives 0. With t at 0 or below, just an exact match
// counts.
double weight(double t, double d)
{
    d = std::fabs(d);
    if (t <= 0)
        return d == 0 ? 1.0 : 0.0;
    return d < t ? 1.0 : d > 2 * t ? 0.0 : (2 * t - d) / (2 * t);
}

Reference referencePasses(const Plane& img, const std::vector<uint16_t>& conf, int32_t win, const ir::ImageEdges& e)
{
    const int32_t W = img.width, H = img.height, h = (win - 1) / 2;
    // Eroded plane.
    std::vector<double> E(static_cast<size_t>(W * H));
    // The whole plane is eroded before any line is smoothed, since the window reads confidences on
    // lines below the current one.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            E[static_cast<size_t>(y * W + x)] = eroded(conf, W, H, x, y);
    auto ec = [&](int32_t x, int32_t y) { return E[static_cast<size_t>(y * W + x)]; };
    // Noise rows: line y is smoothed once lines 0 .. min(y + win - 1, H - 1) have been fed.
    NoiseEst est;
    EXPECT_EQ(est.setup(W, H, 3, win, win, win / 2, 1), kErrNone);
    std::vector<std::vector<uint16_t>> noise(static_cast<size_t>(H));
    int32_t fed = 0;
    for (int32_t y = 0; y < H; ++y) {
        while (fed <= std::min(y + win - 1, H - 1)) {
            est.addLine(img.data.data() + static_cast<size_t>(fed) * W * 3);
            ++fed;
        }
        const uint16_t* row = est.noiseRow();
        // Copied at once, so that each line keeps the noise as it stood at this moment.
        noise[static_cast<size_t>(y)].assign(row, row + W);
    }
    const std::vector<double> kernel = ir::gaussianKernel(win, win > 5 ? 1.2 : 1.0);
    Reference ref{img, std::vector<uint8_t>(static_cast<size_t>(W * H))};
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const double c0 = ec(x, y);
            double f = c0, c1 = c0;
            // Pixels whose window would leave the image, or that lie outside the found image
            // edges, are not smoothed. They may still be flagged below, but the repair loop covers
            // the same inner area and so passes over them.
            const bool copied = y < h || y >= H - h || x < h || x >= W - h || y < e.top || y > e.bottom ||
                                x < e.left || x > e.right;
            if (!copied) {
                // Texture: the confidence-weighted red deviation over the window.
                double s1 = 0, s2 = 0, u = 0;
                for (int32_t yy = y - h; yy <= y + h; ++yy)
                    for (int32_t xx = x - h; xx <= x + h; ++xx) {
                        s1 += ec(xx, yy) * img.at(xx, yy, 0);
                        s2 += ec(xx, yy) * img.at(xx, yy, 0) * img.at(xx, yy, 0);
                        u += ec(xx, yy);
                    }
                double dev = 0;
                // The first test avoids a division by zero when the window holds no confidence;
                // the second keeps a variance that rounding pushed below zero out of the square
                // root.
                if (u > 0 && s2 / u - (s1 / u) * (s1 / u) > 0)
                    dev = std::trunc(std::sqrt(s2 / u - (s1 / u) * (s1 / u)));
                // Texture confidence rises in a straight line: a deviation of 2550 gives 0, 7650
                // gives 5100 / 10200 = 0.5, and 12750 or more gives 1.
                c1 = dev <= 2550 ? 0.0 : dev >= 12750 ? 1.0 : (dev - 2550) / 10200.0;
                // Strong texture can lift a low infrared confidence, but it cannot lower a high
                // one.
                const double c = std::max(c0, c1);
                const double t = noise[static_cast<size_t>(y)][static_cast<size_t>(x)];
                const double g0 = kernel[static_cast<size_t>(h * win + h)];
                std::array<double, 3> Wk{g0 * c, g0 * c, g0 * c}, Nk{};
                double Wr = g0;
                // Each step handles two pixels that lie opposite each other. With a window of 5
                // the indexes 0 to 11 come before the centre 12; index 0 pairs offset (-2, -2)
                // with (2, 2).
                for (int32_t i = 0; i < win * win / 2; ++i) { // the half window before the centre
                    const int32_t dy = i / win - h, dx = i % win - h;
                    const double g = kernel[static_cast<size_t>(i)];
                    const double ep = ec(x + dx, y + dy), eq = ec(x - dx, y - dy);
                    // Says how alike the two confidences are: 0.5 and 1.0 give 0.5. If one is 0,
                    // the ratio is 0 and the pair counts through its confident pixel alone; if
                    // both are 0, the test avoids 0 / 0.
                    const double ratio = std::max(ep, eq) == 0 ? 0.0 : std::min(ep, eq) / std::max(ep, eq);
                    for (int32_t k = 0; k < 3; ++k) {
                        const int32_t vc = img.at(x, y, k), vp = img.at(x + dx, y + dy, k), vq = img.at(x - dx, y - dy, k);
                        // Integer division drops the half: 101 and 104 average to 102.
                        const int32_t D = (vp + vq) / 2 - vc;
                        // The pair as a mean gets the share ratio, and its two pixels singly get
                        // the rest. The rounding depends on the sign: ceil turns 3.5 into 4 but
                        // -3.5 into -3, so swapping it for another rounding changes weights near
                        // the threshold.
                        const double a = ratio * g * weight(t, std::ceil(c * D)) * std::min(ep, eq);
                        const double b = (1 - ratio) * g * weight(t, std::ceil(c * (vp - vc))) * ep;
                        const double b2 = (1 - ratio) * g * weight(t, std::ceil(c * (vq - vc))) * eq;
                        Wk[static_cast<size_t>(k)] += a + b + b2;
                        // The sum without confidence is kept for red alone. Adding 0.5 and
                        // truncating leaves D = 3 at 3 but turns D = -3 into -2.
                        if (k == 0)
                            Wr += g * weight(t, std::trunc(D + 0.5));
                        if (a + b + b2 != 0)
                            Nk[static_cast<size_t>(k)] += a * D + b * (vp - vc) + b2 * (vq - vc);
                    }
                }
                // With almost no weight in one of the channels, the mean below would divide by
                // nearly nothing. The pixel then keeps its value, and its confidence decides about
                // the flag.
                if (Wk[0] <= 1e-6 || Wk[1] <= 1e-6 || Wk[2] <= 1e-6) {
                    f = c;
                } else {
                    for (int32_t k = 0; k < 3; ++k)
                        ref.out.set(x, y, k) = test::clamp16(static_cast<int64_t>(
                            std::trunc(Nk[static_cast<size_t>(k)] / Wk[static_cast<size_t>(k)] + img.at(x, y, k))));
                    // The share of the possible weight that confident pixels supplied, held at 1
                    // because Wk and Wr round their differences in different ways.
                    f = std::min(Wk[0] / Wr, 1.0);
                }
            }
            // The second condition catches a pixel that infrared marks as a defect but texture has
            // lifted: c0 = 0, c1 = 0.3 and f = 0.4 is repaired, while f = 0.6 is not. A c1 above
            // 0.05 means a deviation above 2550 + 510 = 3060.
            ref.flags[static_cast<size_t>(y * W + x)] =
                f < 1e-6 || (f < 0.5 && c0 < 1e-6 && c1 > 0.05) ? ir::kFlagRepair : ir::kFlagGood;
        }
    // Repair in raster order, straight on the whole planes.
    std::array<double, 256> fw{};
    // The table is indexed by the flag byte. Weight 0 for the repair flag keeps pixels still
    // waiting for repair out of the estimate.
    fw.fill(1.0);
    fw[ir::kFlagRepair] = 0.0;
    for (int32_t y = std::max(h, e.top); y < H - h && y <= e.bottom; ++y)
        for (int32_t x = std::max(h, e.left); x < W - h && x <= e.right; ++x) {
            const size_t i = static_cast<size_t>(y * W + x);
            if (ref.flags[i] != ir::kFlagRepair)
                continue;
            // The patch points at the current pixel in the output, not in the input, so the
            // estimate reads values already smoothed or repaired. Image strides count samples,
            // flag strides count pixels.
            const EdgePatch patch{&ref.out.set(x, y, 0), static_cast<ptrdiff_t>(W) * 3, 3, &ref.flags[i], W, fw.data()};
            const std::array<uint16_t, 3> v = estimateAlongEdge(patch, h - 1, 256.0);
            for (int32_t k = 0; k < 3; ++k)
                ref.out.set(x, y, k) = v[static_cast<size_t>(k)];
            // From here on the repaired pixel serves as a good neighbour for the ones after it.
            // This makes the raster order part of the result.
            ref.flags[i] = ir::kFlagGood;
            ++ref.repaired;
        }
    return ref;
}

// ---------------------------------------------------------------------------------------------------

TEST(IrSmoothParts, KernelDifferenceWeightAndErosion)
{
    for (const auto& [w, sigma] : {std::pair{3, 1.0}, std::pair{5, 1.0}, std::pair{15, 1.2}}) {
        const std::vector<double> k = ir::gaussianKernel(w, sigma);
        double sum = 0;
        for (double v : k)
            sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-6) << w;
        const double g = std::exp(-(1.0 / (sigma * sigma)) / 2.0);
        // Compares the weight right of the centre with the centre; the sum cancels out. For a
        // width of 5 these are the indexes 13 and 12. The expected value passes through float, as
        // the tolerance of a double comparison is too tight to hide that rounding.
        EXPECT_DOUBLE_EQ(k[static_cast<size_t>(w / 2 * w + w / 2 + 1)] / k[static_cast<size_t>(w / 2 * w + w / 2)],
                         static_cast<double>(static_cast<float>(g))) << w;
    }
    struct Case
    {
        double t, d, want;
    };
    // The sign of the difference must not matter: -15 against 10 gives (20 - 15) / 20 = 0.25.
    for (const Case& c : {Case{10, 0, 1}, Case{10, 9, 1}, Case{10, -15, 0.25}, Case{10, 20, 0}, Case{10, 21, 0},
                          Case{0, 0, 1}, Case{0, 1, 0}, Case{-3, 0, 1}})
        EXPECT_DOUBLE_EQ(ir::differenceWeight(c.t, c.d), c.want) << c.t << " " << c.d;

    // A single dust pixel: it and its four neighbours lose their confidence; the border keeps its own.
    constexpr int32_t n = 7;
    std::vector<uint16_t> conf(n * n, 255);
    conf[3 * n + 3] = 0;
    // This zero must not spread: (1, 0) and (0, 1) are border pixels and keep their own value, and
    // (1, 1) touches the corner just diagonally. Six zeros are expected in all.
    conf[0] = 0;
    ir::SmoothSetup s;
    s.confidence = conf.data();
    s.width = n;
    s.height = n;
    for (int32_t y = 0; y < n; ++y) {
        std::vector<double> row(n);
        ir::erodeLine(s, y, row.data());
        for (int32_t x = 0; x < n; ++x) {
            const bool zero = (std::abs(x - 3) + std::abs(y - 3) <= 1) || (x == 0 && y == 0);
            EXPECT_EQ(row[static_cast<size_t>(x)], zero ? 0.0 : 1.0) << x << "," << y;
        }
    }
}

TEST(IrAnalysisDecorrelation, ClosedForms)
{
    EXPECT_EQ(ir::fitBorder(250, 150), 25);
    EXPECT_EQ(ir::fitBorder(90, 400), 0);
    // This case and the next differ in the second side alone, and the border goes from 50 to 100
    // with it.
    EXPECT_EQ(ir::fitBorder(400, 250), 50);
    EXPECT_EQ(ir::fitBorder(400, 400), 100);

    // A flat picture whose infrared lies on the line: every value lands on the background.
    constexpr int32_t w = 120, h = 110;
    Plane flat = Plane::blank(w, h, 3);
    std::fill(flat.data.begin(), flat.data.end(), uint16_t{30000});
    std::vector<uint16_t> ir(static_cast<size_t>(w * h), 50000);
    ir::Decorrelation d;
    ASSERT_EQ(ir::decorrelate(flat.data.data(), w, h, 3, w * 3, ir.data(), {}, d), kErrNone);
    ASSERT_TRUE(d.cleaned());
    EXPECT_EQ(d.border, 25);
    EXPECT_DOUBLE_EQ(d.slope, 0.0) << "a degenerate fit: slope 0";
    EXPECT_DOUBLE_EQ(d.intercept, 0.0);
    // 10 to the power 0.05 is about 1.122, so the background is 44563.
    const auto background = static_cast<uint16_t>(50000 / std::pow(10.0, 0.05) + 0.5);
    EXPECT_TRUE(std::all_of(ir.begin(), ir.end(), [&](uint16_t v) { return v == background; }));
    EXPECT_NEAR(d.noise, 0.0, 1e-6) << "every cleaned value on the background";
    EXPECT_EQ(d.used, 1001) << "the scale of a flat fit is 0 past the first 1000: the rest is left out";

    // Infrared 0 counts as 1; a zero red maximum and a tiny interior leave the plane as it is.
    std::vector<uint16_t> zeros(static_cast<size_t>(w * h), 0);
    ASSERT_EQ(ir::decorrelate(flat.data.data(), w, h, 3, w * 3, zeros.data(), {}, d), kErrNone);
    EXPECT_EQ(d.outcome, ir::Decorrelation::Outcome::kZeroMaximum);
    Plane black = Plane::blank(w, h, 3);
    ASSERT_EQ(ir::decorrelate(black.data.data(), w, h, 3, w * 3, ir.data(), {}, d), kErrNone);
    EXPECT_EQ(d.outcome, ir::Decorrelation::Outcome::kZeroMaximum);
    // The row stride stays that of the full picture while the width is 9, so width and stride are
    // told apart here.
    ASSERT_EQ(ir::decorrelate(flat.data.data(), 9, 40, 3, w * 3, ir.data(), {}, d), kErrNone);
    EXPECT_EQ(d.outcome, ir::Decorrelation::Outcome::kSmallInterior);
    std::vector<uint16_t> mixed(static_cast<size_t>(w * h), 40000);
    mixed[static_cast<size_t>(60 * w + 60)] = 0; // density of 1, about 4.6: still on the first fit
    ASSERT_EQ(ir::decorrelate(flat.data.data(), w, h, 3, w * 3, mixed.data(), {}, d), kErrNone);
    // A border of 25 on each side leaves 70 * 60 = 4200 pixels, and each must be counted as either
    // used or unused.
    EXPECT_EQ(d.used + d.unused, (w - 50) * (h - 50));

    // A line with a slope: two patches of red density 0 and X, infrared density C and A X + C.
    Plane two = Plane::blank(w, h, 3);
    std::vector<uint16_t> ir2(static_cast<size_t>(w * h));
    const double A = 0.4, C = 0.03;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint16_t red = x < w / 2 ? 60000 : 15000;
            for (int32_t k = 0; k < 3; ++k)
                two.set(x, y, k) = red;
            // Red 60000 has density 0 and gets infrared 55995; red 15000 has density 0.602 and
            // gets about 32160.
            const double X = -std::log10(red / 60000.0);
            ir2[static_cast<size_t>(y * w + x)] = static_cast<uint16_t>(60000 * std::pow(10.0, -(A * X + C)) + 0.5);
        }
    // decorrelate() writes its result over the plane, so the maximum has to come from a copy.
    const std::vector<uint16_t> before = ir2;
    ASSERT_EQ(ir::decorrelate(two.data.data(), w, h, 3, w * 3, ir2.data(), {}, d), kErrNone);
    ASSERT_TRUE(d.cleaned());
    const double maxI = *std::max_element(before.begin(), before.end());
    EXPECT_NEAR(d.slope, A, 1e-3);
    // Density is measured from the largest infrared value present, 55995, not from 60000. That
    // takes up the 0.03, so the expected intercept is about 0.
    EXPECT_NEAR(d.intercept, C - std::log10(60000 / maxI), 1e-3);
    int cancels = 0;
    // The callback asks to stop at its third call, so the call must poll at least three times and
    // pass the cancel on as its status.
    EXPECT_EQ(ir::decorrelate(two.data.data(), w, h, 3, w * 3, ir2.data(), [&] { return ++cancels == 3; }, d),
              kErrCancelled);
}

// ---------------------------------------------------------------------------------------------------

TEST_F(IrStage, StreamingEqualsTheWholeImagePassesAtEveryWindowAndStripHeight)
{
    for (const int32_t win : {3, 5, 15}) {
        setTable({{0, win, -3.0, -1.0}});
        for (const auto& [w, h] : {std::pair{37, 29}, std::pair{40, 17}}) {
            SCOPED_TRACE(::testing::Message() << "w " << win << " " << w << "x" << h);
            Plane img;
            std::vector<uint16_t> ir;
            texturedScene(w, h, static_cast<uint32_t>(win * 1000 + w), img, ir);
            storeInfrared(ir, w, h);
            ir::ImageEdges edges;
            // analysed() also fills in edges, so it has to run before the reference passes use
            // them.
            const std::vector<uint16_t> conf = analysed(img, ir, -3.0, -1.0, edges);
            const Reference ref = referencePasses(img, conf, win, edges);

            ThwDustnScratchnSmooth stage(m_hub.hub(), id());
            ASSERT_EQ(stage.configure(0), kErrNone);
            const TestImage in = imageOf(img);
            const test::ChainRun run = test::runStage(stage, in, 4);
            ASSERT_TRUE(run.ok()) << run.init << " " << run.pull;
            EXPECT_EQ(stage.windowSize(), win);
            // 29 lines take 30 pulls; the extra one brings no line.
            EXPECT_EQ(run.pulls, h + 1) << "one line a pull";
            const Plane out = test::planeOf(run, w, 3);
            ASSERT_EQ(out.data.size(), ref.out.data.size());
            int32_t changed = 0;
            for (size_t i = 0; i < out.data.size(); ++i) {
                ASSERT_EQ(out.data[i], ref.out.data[i]) << "pixel " << i / 3 << " sample " << i % 3;
                changed += out.data[i] != img.data[i];
            }
            // Guards against a pass without meaning: a stage and a model that both copied the
            // input would agree as well.
            EXPECT_GT(changed, 0);
            EXPECT_GT(ref.repaired, 0) << "the repair is exercised";
            // These calls use the same stage object again, so state left over from an earlier run
            // would show up as a difference.
            test::ExpectStripHeightChangesNothing(stage, in);
            test::ExpectStripHeightChangesNothing(stage, in, 1);
            test::ExpectSecondJobChangesNothing(stage, in);
        }
    }
}

/// A film frame: flat grey patches, a clear rebate on the left, infrared maxI x 10^-(A X + C).
struct Film
{
    Plane clean;
    Plane dirty;
    std::vector<uint16_t> ir;
    // 1 where paint() changed the pixel. The test allows a deviation of 1 there and none
    // elsewhere.
    std::vector<uint8_t> painted;
};

Film filmFrame(int32_t w, int32_t h, int32_t win)
{
    Film f;
    f.clean = Plane::blank(w, h, 3);
    f.ir.assign(static_cast<size_t>(w * h), 0);
    f.painted.assign(static_cast<size_t>(w * h), 0);
    constexpr double kMaxV = 62000, kMaxI = 60000, A = 0.3, C = 0.02;
    auto patch = [&](int32_t x, int32_t y) -> uint16_t {
        // The rebate holds the highest red value in the frame, which the densities of the patches
        // are measured from.
        if (x < 6)
            return static_cast<uint16_t>(kMaxV);
        return (x < w / 2 ? (y < h / 2 ? 12000 : 30000) : (y < h / 2 ? 45000 : 21000));
    };
    // Red 30000 has density 0.315 and gives infrared of about 46086. An extra density of 0.7 cuts
    // that to about a fifth, 9195.
    auto irOf = [&](uint16_t red, double extra) {
        const double X = -std::log10(red / kMaxV);
        return static_cast<uint16_t>(kMaxI * std::pow(10.0, -(A * X + C + extra)) + 0.5);
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint16_t v = patch(x, y);
            for (int32_t k = 0; k < 3; ++k)
                f.clean.set(x, y, k) = v;
            // The rebate gets the full infrared maximum without the offset C, so the constant of
            // the line stays visible to the fit.
            f.ir[static_cast<size_t>(y * w + x)] = x < 6 ? static_cast<uint16_t>(kMaxI) : irOf(v, 0.0);
        }
    f.dirty = f.clean;
    auto paint = [&](int32_t x, int32_t y) {
        const uint16_t v = f.clean.at(x, y, 0);
        for (int32_t k = 0; k < 3; ++k)
            f.dirty.set(x, y, k) = static_cast<uint16_t>(v / 2);
        // Uses the clean red value, not the halved one, so the dip in infrared is larger than the
        // line between the two densities explains.
        f.ir[static_cast<size_t>(y * w + x)] = irOf(v, 0.7);
        f.painted[static_cast<size_t>(y * w + x)] = 1;
    };
    const int32_t hh = (win - 1) / 2;
    // One less than the half window, so that a window on the centre of a spot reaches past it. A
    // window of 5 gives radius 1 and 5 pixels, a window of 9 gives radius 3 and 29 pixels.
    const int32_t radius = std::max(hh - 1, 0);
    // Dips at least w from every patch edge, clear of the rows the fit starts on.
    const int32_t qx[] = {w / 4, 3 * w / 4}, qy[] = {h / 4 + 20, 3 * h / 4};
    for (int32_t cx : qx)
        for (int32_t cy : qy)
            for (int32_t dy = -radius; dy <= radius; ++dy)
                for (int32_t dx = -radius; dx <= radius; ++dx)
                    if (dx * dx + dy * dy <= radius * radius)
                        paint(cx + dx, cy + dy);
    for (int32_t x = w / 2 + win + 2; x < w - win - 2; ++x) // a one-pixel scratch
        paint(x, 3 * h / 4 + win + 2);
    return f;
}

TEST_F(IrStage, PlantedDefectsOnAFilmFrameComeBackAndTheRestIsUntouched)
{
    for (const int32_t win : {5, 9}) {
        SCOPED_TRACE(::testing::Message() << "w " << win);
        setTable({{0, win, -3.0, -1.0}});
        constexpr int32_t w = 240, h = 200;
        const Film f = filmFrame(w, h, win);
        storeInfrared(f.ir, w, h);
        ThwDustnScratchnSmooth stage(m_hub.hub(), id());
        ASSERT_EQ(stage.configure(0), kErrNone);
        const test::ChainRun run = test::runStage(stage, imageOf(f.dirty), 16);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(stage.decorrelation().cleaned());
        // 0.3 is the slope A that filmFrame() built into the infrared plane.
        EXPECT_NEAR(stage.decorrelation().slope, 0.3, 1e-3);
        const Plane out = test::planeOf(run, w, 3);
        int32_t paintedPixels = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t k = 0; k < 3; ++k) {
                    if (f.painted[static_cast<size_t>(y * w + x)]) {
                        EXPECT_LE(std::abs(out.at(x, y, k) - f.clean.at(x, y, k)), 1) << x << "," << y;
                        // Counts a pixel once, at its first sample.
                        paintedPixels += k == 0;
                    } else {
                        // Outside the painted pixels the dirty frame equals the clean one, so
                        // exact equality also shows that smoothing leaves flat patches and their
                        // borders alone.
                        ASSERT_EQ(out.at(x, y, k), f.dirty.at(x, y, k)) << x << "," << y;
                    }
                }
        EXPECT_GT(paintedPixels, 20);
    }
}

TEST_F(IrStage, ParametersFollowTheRowsClampsAndLevel)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        std::vector<IrDustRow> rows;
        uint32_t dpi;
        int32_t level;
        int32_t window;
        double t1, t2;
    };
    // Expected thresholds lie between -5.0 and -0.5, the lower one first. In the first case -3.0 +
    // 2 is -1.0, while -1.0 + 2 = 1.0 is cut to -0.5. In the fourth, -0.2 becomes -0.5 and -7.0
    // becomes -5.0, and then the two change places.
    const std::vector<Case> cases = {
        {{{0, 5, -3.0, -1.0}}, 600, 3, 7, -1.0, -0.5},   // level 3 at 600 dpi: +2, thresholds +2 (clamped)
        {{{0, 5, -4.0, -3.0}}, 601, 3, 9, -2.0, -1.0},   // 601 dpi: +4
        {{{0, 5, -4.0, -3.0}}, 200, 3, 9, -2.0, -1.0},   // 200 dpi: +4
        {{{0, 6, -0.2, -7.0}}, 300, 2, 3, -5.0, -0.5},   // even window 3; thresholds clamped, then in order
        {{{0, 17, -1.0, -3.0}}, 300, 2, 15, -3.0, -1.0}, // 15 at most; swapped
        {{{400, 7, -2.0, -1.0}, {800, 9, -3.0, -1.0}}, 300, 2, 7, -2.0, -1.0}, // below row 1: row 0
        {{{0, 7, -2.0, -1.0}, {800, 9, -4.0, -1.0}}, 800, 2, 9, -4.0, -1.0},
        {{{0, 5, nan, nan}}, 300, 2, 5, -3.0, -1.0},     // not a number: the defaults
    };
    // A flat picture is enough, since the test reads the parameters and not the pixels. It is
    // smaller than the largest window, 15, which must still be reported.
    Plane img = Plane::blank(12, 12, 3);
    std::fill(img.data.begin(), img.data.end(), uint16_t{20000});
    storeInfrared(std::vector<uint16_t>(144, 40000), 12, 12);
    for (const Case& c : cases) {
        setTable(c.rows);
        m_hub.set(kIMdustAndScratchLevel, ImageId(m_id), c.level);
        ThwDustnScratchnSmooth stage(m_hub.hub(), id());
        ASSERT_EQ(stage.configure(0), kErrNone);
        // The resolution arrives with the image, so the parameters are read after the run and not
        // after configure().
        ASSERT_TRUE(test::runStage(stage, imageOf(img, c.dpi), 5).ok());
        EXPECT_EQ(stage.windowSize(), c.window) << c.dpi;
        EXPECT_DOUBLE_EQ(stage.firstThreshold(), c.t1) << c.dpi;
        EXPECT_DOUBLE_EQ(stage.secondThreshold(), c.t2) << c.dpi;
        EXPECT_DOUBLE_EQ(stage.sigma(), c.window > 5 ? 1.2 : 1.0);
    }
}

TEST_F(IrStage, BypassPurposesAndMissingPlanes)
{
    Plane img;
    std::vector<uint16_t> ir;
    texturedScene(20, 10, 5, img, ir);
    const TestImage in = imageOf(img);
    {
        // The blocks build on each other through the hub: no infrared plane has been stored yet,
        // and later blocks rely on what earlier ones set.
        ThwDustnScratchnSmooth stage(m_hub.hub(), id());
        ASSERT_EQ(stage.configure(0), kErrNone);
        EXPECT_EQ(test::runStage(stage, in, 3).init, kErrInvalid) << "no infrared plane at this level";
    }
    // One column short of the image, which must fail at init just like a plane that is absent.
    storeInfrared(std::vector<uint16_t>(19 * 10, 1000), 19, 10);
    {
        ThwDustnScratchnSmooth stage(m_hub.hub(), id());
        ASSERT_EQ(stage.configure(0), kErrNone);
        EXPECT_EQ(test::runStage(stage, in, 3).init, kErrInvalid) << "a plane of another size";
    }
    storeInfrared(ir, 20, 10);
    {
        ThwDustnScratchnSmooth stage(m_hub.hub(), id());
        ASSERT_EQ(stage.configure(1), kErrNone);
        const test::ChainRun run = test::runStage(stage, in, 3);
        EXPECT_EQ(run.init, kErrNone);
        // With purpose 1 init succeeds even though a fitting plane is there, and the error comes
        // with the first pull.
        EXPECT_EQ(run.pull, kErrNoMemory) << "purpose 1 reads no plane";
    }
    {
        m_hub.set(kIMirDustScratchTableSize, 0);
        ThwDustnScratchnSmooth stage(m_hub.hub(), id());
        ASSERT_EQ(stage.configure(0), kErrNone);
        EXPECT_EQ(test::runStage(stage, in, 3).init, kErrNoMemory) << "no table";
        // Puts the table back, so that the cases below do not end in the error just tested.
        setTable({{0, 5, -3.0, -1.0}});
    }
    struct Pass
    {
        int32_t hw, kodachrome;
        uint32_t format;
    };
    // Each case has one reason to pass the image through: the switch is off, the film is marked as
    // Kodachrome, or the image is grey instead of RGB.
    for (const Pass& p : {Pass{0, 0, kFmtRgb48}, Pass{1, 1, kFmtRgb48}, Pass{1, 0, kFmtGray16}}) {
        m_hub.set(kIMhwDustAndScratchEnable, ImageId(m_id), p.hw);
        m_hub.set(kIMkodachrome, ImageId(m_id), p.kodachrome);
        ThwDustnScratchnSmooth stage(m_hub.hub(), id());
        ASSERT_EQ(stage.configure(0), kErrNone);
        const TestImage pass = p.format == kFmtRgb48 ? in : test::work16Image(kFmtGray16, 20, 10);
        const test::ChainRun run = test::runStage(stage, pass, 3);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(run.bytes == pass.bytes) << p.hw << p.kodachrome;
    }
}

TEST_F(IrStage, TinyFlatAndZeroImagesGiveDefinedOutput)
{
    struct Case
    {
        int32_t w, h;
        uint16_t red, ir;
    };
    // The first four are smaller than a window in at least one direction, so no pixel has a full
    // window. The others have infrared 0, red 0, or infrared equal to red.
    for (const Case& c : {Case{1, 1, 30000, 40000}, Case{3, 3, 30000, 40000}, Case{1, 50, 30000, 40000},
                          Case{50, 1, 30000, 40000}, Case{40, 30, 30000, 0}, Case{40, 30, 0, 30000},
                          Case{130, 120, 30000, 0}, Case{130, 120, 25000, 25000}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " red " << c.red << " ir " << c.ir);
        Plane img = Plane::blank(c.w, c.h, 3);
        std::fill(img.data.begin(), img.data.end(), c.red);
        storeInfrared(std::vector<uint16_t>(static_cast<size_t>(c.w * c.h), c.ir), c.w, c.h);
        ThwDustnScratchnSmooth stage(m_hub.hub(), id());
        ASSERT_EQ(stage.configure(0), kErrNone);
        const TestImage in = imageOf(img);
        const test::ChainRun run = test::runStage(stage, in, 2);
        ASSERT_TRUE(run.ok()) << run.init << " " << run.pull;
        EXPECT_TRUE(run.bytes == in.bytes) << "a flat image stays flat";
    }
}

TEST_F(IrStage, FailuresCancelsAndNoFileLeft)
{
    Plane img;
    std::vector<uint16_t> ir;
    texturedScene(30, 20, 9, img, ir);
    storeInfrared(ir, 30, 20);
    const TestImage in = imageOf(img);
    test::PrivateScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    test::FaultyFileLayer files;
    // Runs a new stage and looks into the folder while that stage still exists, so the temporary
    // file must have lost its name before the stage is destroyed, after failures too.
    auto runWith = [&](Status wantInit, Status wantPull, const char* what) {
        ThwDustnScratchnSmooth stage(m_hub.hub(), id(), files, folder.path());
        ASSERT_EQ(stage.configure(0), kErrNone);
        const test::ChainRun run = test::runStage(stage, in, 4);
        EXPECT_EQ(run.init, wantInit) << what;
        EXPECT_EQ(run.pull, wantPull) << what;
        EXPECT_TRUE(folder.entries().empty()) << what;
    };
    runWith(kErrNone, kErrNone, "the file is gone once mapped");
    // One byte under the need must fail at init, before any pull, so the pull status stays
    // kErrNone. The exact amount is enough, and that budget stays in force for the rest of the
    // test.
    m_hub.hub()->Services().wholeImageBudget = ThwDustnScratchnSmooth::bytesNeeded(30, 20, 5) - 1;
    runWith(kErrNoMemory, kErrNone, "a budget one byte short");
    m_hub.hub()->Services().wholeImageBudget = ThwDustnScratchnSmooth::bytesNeeded(30, 20, 5);
    runWith(kErrNone, kErrNone, "the budget exactly");
    struct Fault
    {
        // Error numbers to raise at each of the three file steps; 0 lets the step succeed.
        int create, reserve, map;
        Status want;
    };
    // Running out of memory is reported as kErrNoMemory, whether in reserving or in mapping. The
    // other errors, such as a full disk or an exceeded quota, become kErrTempFile.
    for (const Fault& f : {Fault{EACCES, 0, 0, kErrTempFile}, Fault{0, ENOSPC, 0, kErrTempFile},
                           Fault{0, EDQUOT, 0, kErrTempFile}, Fault{0, ENOMEM, 0, kErrNoMemory},
                           Fault{0, 0, ENOMEM, kErrNoMemory}, Fault{0, 0, EACCES, kErrTempFile}}) {
        files.createError = f.create;
        files.reserveError = f.reserve;
        files.mapError = f.map;
        runWith(f.want, kErrNone, "a failing temporary file");
    }
    // Clears all the faults before the last stage is built on the same file layer.
    files = test::FaultyFileLayer{};

    ThwDustnScratchnSmooth stage(m_hub.hub(), id(), files, folder.path());
    ASSERT_EQ(stage.configure(0), kErrNone);
    // One stage serves all the sources below, so each case also shows that it recovers from the
    // failure before. The source is detached before it goes out of scope in the caller's block.
    auto pullWith = [&](test::TestSource& source) {
        EXPECT_EQ(stage.setSource(&source), kErrNone);
        const test::ChainRun run = test::pullChain(stage, 5);
        EXPECT_EQ(stage.setSource(nullptr), kErrNone);
        EXPECT_TRUE(folder.entries().empty());
        return run;
    };
    {
        test::TestSource source(m_hub.hub(), in, 3);
        source.failAtPull(2, kErrDiskSpace);
        const test::ChainRun run = pullWith(source);
        EXPECT_EQ(run.pull, kErrDiskSpace);
        // No line may come out before the whole image has been collected, so a failure at the
        // second pull leaves the output empty.
        EXPECT_EQ(run.lines, 0);
    }
    // 20 lines at 3 a pull take 7 pulls, six full ones and one of 2 lines.
    for (const int32_t at : {2, 7}) { // during the collection; at the last pull, so in the analysis
        test::TestSource source(m_hub.hub(), in, 3);
        source.atPull(at, [&] { m_hub.set(kIMcancelLevel, 1); });
        const test::ChainRun run = pullWith(source);
        EXPECT_EQ(run.pull, kErrCancelled) << at;
        EXPECT_EQ(run.lines, 0) << at;
        // The cancel request stays set in the hub until it is cleared, and would stop the next run
        // too.
        m_hub.set(kIMcancelLevel, 0);
    }
    {
        test::TestSource source(m_hub.hub(), in, 3);
        // The source ends after 11 of its 20 lines. This is no error: the output and the height
        // reported afterwards shrink to 11.
        source.setDeliverLines(11);
        const test::ChainRun run = pullWith(source);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run.lines, 11) << "the lines that came are the image";
        EXPECT_EQ(run.mapAfterTerm.height(), 11);
    }
}

} // namespace
} // namespace vortal
