// A synthetic colour negative, made from a known positive through the nominal column of the colour film
// table, analysed and rendered by the negative photo stage, then run through the crosstalk correction with
// zero coefficients and the identity matrix. Every tolerance is worked out beside its assertion.

#include "analysis/exposure/TautoColorNegative.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/film/TpaperInterImage.h"
#include "stages/colour/photo/PhotoTestSupport.h"
#include "stages/colour/photo/TphotNeg.h"
#include "stages/colour/tables/TdensityTables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

constexpr ImageId kImage{12};
constexpr double kStep = 0.069;    // the colour film curves' density step
constexpr double kE0 = 0.51;       // the exposure the negative is made at: midtone 16
constexpr double kBlueLeft = 0.02; // blue mask 0.80 under a device gain of 10^0.78
constexpr int32_t kW = 96, kH = 64;
constexpr double kLow = 0.23555555555555555, kHigh = 0.25666666666666665;

const FilmRow* table()
{
    return TautoColorNegative::colourFilmTable();
}

/// Column 1 of a film table at fractional row u, straight in density between the rows (the test's own
/// film).
double nominalAt(const FilmRow* film, double u)
{
    u = std::clamp(u, 0.0, 26.0);
    const int k = std::min(static_cast<int>(u), 25);
    const double f = u - k;
    return (1 - f) * film[k].col[1] + f * film[k + 1].col[1];
}

/// The fractional row of a film table whose nominal output density is d (column 1 falls to its first 0).
double rowOfOutput(const FilmRow* film, double d)
{
    for (int k = 0; k < 26; ++k) {
        const double a = film[k].col[1], b = film[k + 1].col[1];
        if (d <= a && d >= b && a > b)
            return k + (a - d) / (a - b);
    }
    return d > film[0].col[1] ? 0.0 : 26.0;
}

double nominalAt(double u)
{
    u = std::clamp(u, 0.0, 26.0);
    const int k = std::min(static_cast<int>(u), 25);
    const double f = u - k;
    return (1 - f) * table()[k].col[1] + f * table()[k + 1].col[1];
}

/// The fractional row whose nominal output density is d (column 1 falls from row 0 to row 24).
double rowOfOutput(double d)
{
    for (int k = 0; k < 24; ++k) {
        const double a = table()[k].col[1], b = table()[k + 1].col[1];
        if (d <= a && d >= b)
            return k + (a - d) / (a - b);
    }
    return d > table()[0].col[1] ? 0.0 : 24.0;
}

/// The positive: patches of linear reflectance.
struct Patch
{
    std::array<double, 3> p;
    int32_t columns;
    bool grey;
};

/// The negative's three samples of a positive colour made at exposure e0 with the orange mask.
std::array<uint16_t, 3> negativeOf(const std::array<double, 3>& p)
{
    std::array<uint16_t, 3> out{};
    for (size_t c = 0; c < 3; ++c) {
        const double din = rowOfOutput(-std::log10(p[c])) * kStep - kE0;
        const double left = c == 2 ? kBlueLeft : 0.0;
        out[c] =
            static_cast<uint16_t>(std::lround(std::min(65535.0, 65535.0 * std::pow(10.0, -(din + left)))));
    }
    return out;
}

/// The test's rendering of one sample: density of the input, shifted, through column 1 in density.
double renderAt(uint16_t v, double shift)
{
    const double din = -std::log10(std::max<int32_t>(v, 1) / 65535.0);
    return 65535.0 * std::pow(10.0, -nominalAt((din + shift) / kStep));
}

struct Layout
{
    std::vector<Patch> patches;
    TestImage image;
    std::vector<int32_t> patchOf; ///< per pixel, -1 for the film border
};

bool insideRect(int32_t x, int32_t y)
{
    // The analysis rectangle of a 96 x 64 image: an eighth of each side in, bounds inclusive.
    return x >= 12 && x <= 84 && y >= 8 && y <= 56;
}

Layout makeLayout(double filler)
{
    Layout l;
    const double hi = 0.4, lo = 0.05;
    for (const auto& c : {std::array<double, 3>{hi, lo, lo},
                          {lo, hi, lo},
                          {lo, lo, hi},
                          {lo, hi, hi},
                          {hi, lo, hi},
                          {hi, hi, lo}})
        l.patches.push_back({c, 5, false});
    for (double g : {0.02, 0.04, 0.08, 0.12, 0.18, 0.25, 0.35, 0.5, 0.8})
        l.patches.push_back({{g, g, g}, 4, true});
    l.patches.push_back({{filler, filler, filler}, 7, true});
    l.image = coordinateImage(kW, kH);
    l.patchOf.assign(static_cast<size_t>(kW * kH), -1);
    auto* s = reinterpret_cast<uint16_t*>(l.image.bytes.data());
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            uint16_t* p = s + (int64_t{y} * kW + x) * 3;
            // The film base: unexposed film under the mask, the same in image and border.
            std::array<uint16_t, 3> v = {
                65535, 65535, static_cast<uint16_t>(std::lround(65535.0 * std::pow(10.0, -kBlueLeft)))};
            if (insideRect(x, y)) {
                int32_t column = x - 12, index = 0;
                while (column >= l.patches[static_cast<size_t>(index)].columns) {
                    column -= l.patches[static_cast<size_t>(index)].columns;
                    ++index;
                }
                l.patchOf[static_cast<size_t>(y * kW + x)] = index;
                v = negativeOf(l.patches[static_cast<size_t>(index)].p);
            }
            std::copy(v.begin(), v.end(), p);
        }
    return l;
}

/// The mean output luminance of the sampled pixels (every inside pixel, one border pixel in five in
/// raster order) rendered by the test at exposure e with zero-mean channel shifts.
double sampledLuminance(const Layout& l, double e, const std::array<double, 3>& shifts)
{
    const auto* s = reinterpret_cast<const uint16_t*>(l.image.bytes.data());
    double sum = 0;
    int64_t count = 0, border = 0;
    for (int32_t i = 0; i < kW * kH; ++i) {
        if (l.patchOf[static_cast<size_t>(i)] < 0 && ++border % 5 != 0)
            continue;
        const uint16_t* p = s + int64_t{i} * 3;
        sum += TautoColorNegative::luminance(renderAt(p[0], e + shifts[0]), renderAt(p[1], e + shifts[1]),
                                             renderAt(p[2], e + shifts[2]));
        ++count;
    }
    return sum / static_cast<double>(count) / 65536.0;
}

TEST(SyntheticNegative, ColourNegativeRendersAsItsPositive)
{
    // The balance that evens the channels undoes the blue 0.02 that stays (blue denser by 0.02 renders as
    // if exposed 0.02 more): zero-mean shifts with blue 0.02 below the others.
    const std::array<double, 3> even = {kBlueLeft / 3, kBlueLeft / 3, -2 * kBlueLeft / 3};
    // The filler grey puts the sampled luminance at e0 in the middle of the target band.
    double lo = 0.02, hi = 0.8;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (sampledLuminance(makeLayout(mid), kE0, even) < (kLow + kHigh) / 2 ? lo : hi) = mid;
    }
    const Layout l = makeLayout((lo + hi) / 2);
    // The design: L lies at least 0.005 inside the band at e0 and at least 0.005 below it one step
    // earlier (0.49), so the walk stops at e0.
    const double atE0 = sampledLuminance(l, kE0, even);
    const double before = sampledLuminance(l, kE0 - 0.02, even);
    ASSERT_GE(atE0 - kLow, 0.005);
    ASSERT_GE(kHigh - atE0, 0.005);
    ASSERT_GE(kLow - before, 0.005);

    TestHub hub;
    publishPhotoIds(hub);
    hub.publish(kIMnegFilmDensity, 0);
    std::array<double, 18> coefficients{};
    std::array<double, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    hub.publishPointer(kIMinterImageCoefficients, coefficients.data());
    hub.publishPointer(kIMinterImageMatrix, identity.data());
    hub.publish(kIMhwDensityMode, 0);
    TphotNeg photo(hub.hub(), kImage);
    TpaperInterImage paper(hub.hub());

    // The analysis pass, automatic exposure and colour.
    hub.set(kIMdoAutoExpose, 1);
    hub.set(kIMdoAutoColor, 1);
    ASSERT_EQ(photo.configure(kPurposeAnalysis), kErrNone);
    ASSERT_TRUE(runStage(photo, l.image, 16).ok());
    const int32_t midtone = hub.value(kIMautoMidtoneGamma, kImage);
    EXPECT_EQ(midtone, 16);
    EXPECT_EQ(hub.value(kIMautoHighlight, kImage), 0);
    EXPECT_EQ(hub.value(kIMautoShadow, kImage), 0);
    const auto* cast = static_cast<const DoublePair*>(hub.pointer(kIMautoHueMidtoneXY, kImage));
    ASSERT_NE(cast, nullptr);

    // The render pass with the published results as the image's settings, then the correction.
    hub.set(kIMdoAutoExpose, 0);
    hub.set(kIMdoAutoColor, 0);
    hub.set(kIMmidtoneGamma, midtone);
    hub.set(kIMhueMidtoneX, doubleToFixed(cast->x));
    hub.set(kIMhueMidtoneY, doubleToFixed(cast->y));
    ASSERT_EQ(photo.configure(kPurposeRender), kErrNone);
    TestSource source(hub.hub(), l.image, 16);
    ASSERT_EQ(photo.setSource(&source), kErrNone);
    ASSERT_EQ(paper.setSource(&photo), kErrNone);
    const ChainRun run = runChain(paper, 16);
    ASSERT_TRUE(run.ok());
    const std::vector<uint16_t> out = run.samples16();

    // The test's rendering at the published midtone and cast (the shifts of the cast plus the fixed offset).
    const double e = TautoColorNegative::exposureFromMidtone(midtone);
    const std::array<double, 3> shifts = TautoColorNegative::channelShifts(
        fixedToDouble(doubleToFixed(cast->x)) + 0.1, fixedToDouble(doubleToFixed(cast->y)) - 0.15);

    // The gap between a segment straight in linear values (the curve's) and straight in density (the
    // test's), largest over the segments the image's samples fall in.
    std::array<bool, 26> used{};
    const auto* in = reinterpret_cast<const uint16_t*>(l.image.bytes.data());
    for (size_t i = 0; i < out.size(); ++i) {
        const double din = -std::log10(std::max<int32_t>(in[i], 1) / 65535.0);
        used[static_cast<size_t>(std::clamp(static_cast<int>((din + e + shifts[i % 3]) / kStep), 0, 25))] =
            true;
    }
    double gap = 0, steepest = 0;
    for (int k = 0; k < 26; ++k) {
        if (!used[static_cast<size_t>(k)])
            continue;
        const double y0 = std::pow(10.0, -table()[k].col[1]), y1 = std::pow(10.0, -table()[k + 1].col[1]);
        const double x0 = std::pow(10.0, -k * kStep), x1 = std::pow(10.0, -(k + 1) * kStep);
        for (int j = 1; j < 100; ++j) {
            const double f = j / 100.0;
            const double x = std::pow(10.0, -(k + f) * kStep);
            const double linear = y0 + (y1 - y0) * (x - x0) / (x1 - x0);
            gap = std::max(gap, std::fabs(-std::log10(linear) - nominalAt(k + f)));
            // The drawn curve's own slope in density there: d(output density) / d(input density).
            const double xn = std::pow(10.0, -(k + f + 0.001) * kStep);
            const double next = y0 + (y1 - y0) * (xn - x0) / (x1 - x0);
            steepest = std::max(steepest, (-std::log10(linear) + std::log10(next)) / (0.001 * kStep));
        }
    }
    EXPECT_LT(gap, 0.015);

    // Each pixel: the test's rendering, then the correction's round trip through the density tables,
    // within the gap (in density) plus one code, plus one index of the curve's segment ends (the index
    // axis is truncated to whole entries) times the local slope of the rendering.
    int64_t misses = 0;
    double worst = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double shift = e + shifts[i % 3];
        if (l.patchOf[i / 3] < 0) {
            // Film base at full scale: its segment starts beyond the last entry and is held there, so the
            // entry takes the value of the row that lands on it; it lies between that row and the next.
            const int k = static_cast<int>(shift / kStep);
            const double darker = 65535.0 * std::pow(10.0, -table()[k].col[1]);
            const double lighter = 65535.0 * std::pow(10.0, -table()[k + 1].col[1]);
            EXPECT_GE(out[i] + 12.0, darker) << i; // 12: the correction's round trip at most
            EXPECT_LE(out[i], lighter + 12.0) << i;
            continue;
        }
        const double want = renderAt(in[i], shift);
        const double slope =
            std::fabs(renderAt(static_cast<uint16_t>(std::min<int>(in[i] + 1, 65535)), shift) - want);
        const uint16_t trip = TdensityTables::densityToLinearEntry(
            TdensityTables::linearToDensityEntry(static_cast<int32_t>(std::lround(std::min(want, 65535.0)))));
        const double bound = want * (std::pow(10.0, gap) - 1.0) + 1.0 + slope + std::fabs(trip - want);
        const double miss = std::fabs(out[i] - want);
        worst = std::max(worst, miss / bound);
        if (miss > bound)
            ++misses;
    }
    EXPECT_EQ(misses, 0) << "worst miss " << worst << " of the bound";
    RecordProperty("worst_of_pixel_bound", std::to_string(worst));

    // Grey steps are neutral: the balance lies within 0.002 of the one that evens the channels, which the
    // curve's steepest slope turns into output density; the gradient's stop (length 0.005 of a cost that
    // grows as 2 x slope^2 x offset^2) leaves at most 0.005 / (2 x slope^2) of shift, times the same
    // slope. Column 1's steepest row-to-row slope is 2.61; inside a segment drawn straight in linear
    // values the curve is steeper still, and that slope is the one that holds.
    RecordProperty("steepest_slope", std::to_string(steepest));
    RecordProperty("segment_gap", std::to_string(gap));
    const double neutral = 0.002 * steepest + 0.005 / (2 * steepest * steepest) * steepest;
    double worstGrey = 0;
    for (size_t patch = 0; patch < l.patches.size(); ++patch) {
        if (!l.patches[patch].grey)
            continue;
        std::array<double, 3> sum{};
        int64_t count = 0;
        for (int32_t i = 0; i < kW * kH; ++i) {
            if (l.patchOf[static_cast<size_t>(i)] != static_cast<int32_t>(patch))
                continue;
            for (size_t c = 0; c < 3; ++c)
                sum[c] += out[static_cast<size_t>(i) * 3 + c];
            ++count;
        }
        const double dR = -std::log10(sum[0] / count / 65535.0), dG = -std::log10(sum[1] / count / 65535.0),
                     dB = -std::log10(sum[2] / count / 65535.0);
        worstGrey = std::max({worstGrey, std::fabs(dR - dG), std::fabs(dB - dG)});
        EXPECT_NEAR(dR, dG, neutral) << "grey " << l.patches[patch].p[0];
        EXPECT_NEAR(dB, dG, neutral) << "grey " << l.patches[patch].p[0];
    }
    RecordProperty("worst_grey_spread", std::to_string(worstGrey));
    RecordProperty("neutral_bound", std::to_string(neutral));
}

TEST(SyntheticNegative, BlackAndWhiteNegativeRendersGrey)
{
    // Grey steps made a black-and-white negative through column 1 of its film table (step 0.095) at
    // exposure 0.51 (equal channels: no mask), in a film-base border.
    const FilmRow* film = TautoColorNegative::monoFilmTable();
    constexpr double kMonoStep = 0.095;
    const auto negative = [&](double p) {
        const double din = rowOfOutput(film, -std::log10(p)) * kMonoStep - kE0;
        return static_cast<uint16_t>(std::lround(std::min(65535.0, 65535.0 * std::pow(10.0, -din))));
    };
    const auto render = [&](uint16_t v, double e) {
        const double din = -std::log10(std::max<int32_t>(v, 1) / 65535.0);
        return 65535.0 * std::pow(10.0, -nominalAt(film, (din + e) / kMonoStep));
    };
    const double greys[] = {0.02, 0.04, 0.08, 0.12, 0.18, 0.25, 0.35, 0.5, 0.8};
    const auto build = [&](double filler) {
        TestImage image = coordinateImage(kW, kH);
        auto* s = reinterpret_cast<uint16_t*>(image.bytes.data());
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                uint16_t v = 65535;
                if (insideRect(x, y)) {
                    const int32_t column = x - 12;
                    v = negative(column < 9 * 7 ? greys[column / 7] : filler);
                }
                uint16_t* p = s + (int64_t{y} * kW + x) * 3;
                p[0] = p[1] = p[2] = v;
            }
        return image;
    };
    // The red channel's mean output over the sampled pixels, rendered by the test.
    const auto sampledMean = [&](const TestImage& image, double e) {
        const auto* s = reinterpret_cast<const uint16_t*>(image.bytes.data());
        double sum = 0;
        int64_t count = 0, border = 0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                if (!insideRect(x, y) && ++border % 5 != 0)
                    continue;
                sum += render(s[(int64_t{y} * kW + x) * 3], e);
                ++count;
            }
        return sum / static_cast<double>(count) / 65536.0;
    };
    double lo = 0.005, hi = 0.8;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (sampledMean(build(mid), kE0) < (kLow + kHigh) / 2 ? lo : hi) = mid;
    }
    const TestImage image = build((lo + hi) / 2);
    const double atE0 = sampledMean(image, kE0);
    ASSERT_GE(atE0 - kLow, 0.005);
    ASSERT_GE(kHigh - atE0, 0.005);
    ASSERT_GE(kLow - sampledMean(image, kE0 - 0.02), 0.005);

    TestHub hub;
    publishPhotoIds(hub);
    hub.publish(kIMnegFilmDensity, 0);
    TphotNeg photo(hub.hub(), kImage);
    photo.setMonochrome(true);
    hub.set(kIMdoAutoExpose, 1);
    hub.set(kIMdoAutoColor, 1);
    ASSERT_EQ(photo.configure(kPurposeAnalysis), kErrNone);
    ASSERT_TRUE(runStage(photo, image, 16).ok());
    const int32_t midtone = hub.value(kIMautoMidtoneGamma, kImage);
    EXPECT_EQ(midtone, 16);

    hub.set(kIMdoAutoExpose, 0);
    hub.set(kIMdoAutoColor, 0);
    hub.set(kIMmidtoneGamma, midtone);
    ASSERT_EQ(photo.configure(kPurposeRender), kErrNone);
    const ChainRun run = runStage(photo, image, 16);
    ASSERT_TRUE(run.ok());
    const std::vector<uint16_t> out = run.samples16();
    for (size_t i = 0; i < out.size(); i += 3) {
        ASSERT_EQ(out[i], out[i + 1]) << i;
        ASSERT_EQ(out[i], out[i + 2]) << i;
    }
}

} // namespace
} // namespace vortal::test
