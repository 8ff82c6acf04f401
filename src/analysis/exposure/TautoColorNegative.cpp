/*
 * Finds the exposure, the levels and the colour cast of a negative by trial. A trial stores a
 * candidate result, rebuilds the tone maps from it, sends the raw histograms through the maps into
 * work histograms and measures the output there. For colour film, decide alternates a balance
 * search over the cast with a walk over the exposure; for black and white it walks the exposure
 * alone. The trials share the result fields, the maps and the work histograms, so a measurement
 * holds only until the next trial, and a search must end by installing the values it chose.
 */
#include "analysis/exposure/TautoColorNegative.h"

#include "core/base/Saturate.h"
#include "platform/os/AppendToFile.h"
#include "platform/os/TempFolder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vortal {

namespace {

// Both tables must keep kFilmRows rows, the count that the constructor hands to the maps with
// them. A row left out would still compile, leaving the end of the array value-initialised. In
// every column the values fall or stay level from the first row to the last, which is 0.
constexpr FilmRow kColourTable[TautoColorNegative::kFilmRows] = {
    {{3.33, 3.33, 2.38}}, {{3.33, 3.12, 2.24}}, {{3.33, 2.95, 2.15}}, {{3.33, 2.78, 2.04}},
    {{3.33, 2.6, 1.93}},  {{3.33, 2.43, 1.81}}, {{3.33, 2.26, 1.7}},  {{3.33, 2.08, 1.59}},
    {{3.33, 1.91, 1.48}}, {{3.33, 1.74, 1.36}}, {{3.33, 1.56, 1.25}}, {{3.33, 1.39, 1.14}},
    {{3.33, 1.21, 1.03}}, {{2.0, 1.04, 0.91}},  {{1.5, 0.87, 0.8}},   {{0.69, 0.69, 0.69}},
    {{0.43, 0.54, 0.6}},  {{0.18, 0.38, 0.51}}, {{0.0, 0.27, 0.41}},  {{0.0, 0.17, 0.32}},
    {{0.0, 0.12, 0.25}},  {{0.0, 0.09, 0.22}},  {{0.0, 0.06, 0.16}},  {{0.0, 0.03, 0.12}},
    {{0.0, 0.0, 0.08}},   {{0.0, 0.0, 0.04}},   {{0.0, 0.0, 0.0}},
};
constexpr FilmRow kMonoTable[TautoColorNegative::kFilmRows] = {
    {{6.34, 2.86, 2.24}}, {{5.94, 2.72, 2.13}}, {{5.54, 2.58, 2.02}}, {{5.14, 2.44, 1.91}},
    {{4.74, 2.3, 1.8}},   {{4.34, 2.16, 1.69}}, {{3.94, 2.02, 1.58}}, {{3.54, 1.88, 1.47}},
    {{3.14, 1.74, 1.36}}, {{2.74, 1.6, 1.25}},  {{2.34, 1.46, 1.14}}, {{1.94, 1.3, 1.04}},
    {{1.54, 1.14, 0.94}}, {{1.14, 0.94, 0.84}}, {{0.74, 0.74, 0.74}}, {{0.34, 0.56, 0.64}},
    {{0.04, 0.38, 0.54}}, {{0.0, 0.24, 0.44}},  {{0.0, 0.17, 0.34}},  {{0.0, 0.1, 0.29}},
    {{0.0, 0.05, 0.24}},  {{0.0, 0.03, 0.19}},  {{0.0, 0.0, 0.13}},   {{0.0, 0.0, 0.09}},
    {{0.0, 0.0, 0.06}},   {{0.0, 0.0, 0.03}},   {{0.0, 0.0, 0.0}},
};

constexpr int32_t kFullCurve = 65536;
constexpr int32_t kValueRange = 65536;
/// The exposure walk: target band of the mean output luminance, step, steps per phase group.
constexpr double kLuminanceHigh = 0.25666666666666665;
constexpr double kLuminanceLow = 0.23555555555555555;
constexpr double kExposureStep = 0.02;
// Fifty steps of 0.02 move the exposure by 1.0, which is 100 units of midtone: from the middle
// exposure a full walk just reaches the end of the adjustment range.
constexpr int32_t kWalkSteps = 50;
/// Output values that count as clipped: at most trunc(0.006 x 65536), above trunc(0.9 x 65536) (colour)
/// or trunc(0.85 x 65536) (black and white).
constexpr int32_t kDarkValue = 393;
constexpr int32_t kBrightColour = 58982;
constexpr int32_t kBrightMono = 55705;
/// The cast parametrisation: a channel shift of 0.3 per unit of the vector, the sine of 60 degrees.
constexpr double kCastScale = 0.3;
constexpr double kSin60 = 0.866025;
/// Brightest samples at or below this in a channel show no film base.
constexpr double kFilmBaseFloor = 8191.0;
constexpr int32_t kBalanceIterations = 10;
constexpr int32_t kLineProbes = 3;
constexpr double kGradientFloor = 0.005;
constexpr int32_t kDeepShadowLimit = 873;
/// What the truncation of a midtone allows for the binary representation of an exposure.
constexpr double kMidtoneAllowance = 1e-6;

// NaN, an infinity, zero and negative steps all give the built-in step.
double stepOrDefault(double d, double builtIn)
{
    return std::isfinite(d) && d > 0.0 ? d : builtIn;
}

} // namespace

// A usable densityStep replaces the step of the colour maps and of the black-and-white curve
// alike; otherwise the two keep their own defaults.
TautoColorNegative::TautoColorNegative(CollaboratorHub* hub, double densityStep)
    : TautoAnalysis(hub),
      m_redMap(kFullCurve, kColourTable, stepOrDefault(densityStep, kColourStep), kFilmRows, kFilmPivot),
      m_greenMap(kFullCurve, kColourTable, stepOrDefault(densityStep, kColourStep), kFilmRows, kFilmPivot),
      m_blueMap(kFullCurve, kColourTable, stepOrDefault(densityStep, kColourStep), kFilmRows, kFilmPivot),
      m_monoCurve(kFullCurve, kMonoTable, stepOrDefault(densityStep, kMonoStep), kFilmRows, kFilmPivot)
{}

TautoColorNegative::~TautoColorNegative() = default;

const FilmRow* TautoColorNegative::colourFilmTable()
{
    return kColourTable;
}

const FilmRow* TautoColorNegative::monoFilmTable()
{
    return kMonoTable;
}

Status TautoColorNegative::reset()
{
    m_redHistogram.clear();
    m_greenHistogram.clear();
    m_blueHistogram.clear();
    m_brightest.clear();
    return kErrNone;
}

Ttonemap* TautoColorNegative::toneMap(size_t channel)
{
    switch (channel) {
    case 0:
        return &m_redMap;
    case 1:
        return &m_greenMap;
    case 2:
        return &m_blueMap;
    default:
        return nullptr;
    }
}

void TautoColorNegative::addSamples(const uint16_t* pixels, int64_t count, uint32_t samplesPerPixel)
{
    if (samplesPerPixel == 1) {
        for (int64_t i = 0; i < count; ++i)
            addPixel(pixels[i], pixels[i], pixels[i]);
    } else if (samplesPerPixel >= 3) {
        for (int64_t i = 0; i < count; ++i) {
            const uint16_t* p = pixels + i * samplesPerPixel;
            addPixel(p[0], p[1], p[2]);
        }
    }
}

void TautoColorNegative::setMidtone(int32_t value)
{
    m_midtone = static_cast<int16_t>(std::clamp(value, -kMaxAdjustment, kMaxAdjustment));
    // Set even when the value is unchanged, unlike the base's setter, so the next buildToneMaps
    // always does its work.
    m_dirty = true;
}

void TautoColorNegative::setFilmKind(int32_t kind)
{
    m_filmKind = kind;
    m_dirty = true;
}

bool TautoColorNegative::isColorFilm()
{
    // More than a query: it refreshes m_monochrome, which buildToneMaps reads after this call. A
    // film kind other than kMonoFilm counts as colour.
    m_monochrome = m_filmKind == kMonoFilm;
    return !m_monochrome;
}

bool TautoColorNegative::setExposure(double e)
{
    // Exposures are sums of binary fractions (0.35 plus steps of 0.02): a midtone that is whole in decimal
    // may come out a hair below it, so truncation allows for that much before it cuts.
    const double v = (e - kMidExposure) * 100.0 / 1.0;
    // One unit of midtone is 0.01 of exposure, so 0.41 gives 6. The value is held to the 16-bit
    // range only, not to -100..100: the walks may pass the limit, the return value reports it, and
    // decide clamps at the end.
    const int32_t m = saturateCast<int16_t>(v >= 0.0 ? v + kMidtoneAllowance : v - kMidtoneAllowance);
    m_midtone = static_cast<int16_t>(m);
    m_dirty = true;
    return m >= -kMaxAdjustment && m <= kMaxAdjustment;
}

void TautoColorNegative::setExposureAndLevels(double e)
{
    setExposure(e);
    const int32_t m = m_midtone;
    if (m <= 0) {
        // Levels start to follow the midtone only beyond 20 units from the middle, and the
        // interpolation is clamped at its far end. A midtone of -10 leaves both at 0, -50 gives 15
        // for both, and -80 or lower gives 30. On the positive side they go negative and reach -25
        // and -30 at 50.
        setHighlight(interpolate(m, -20, -80, 0, 30));
        setShadow(interpolate(m, -20, -80, 0, 30));
    } else {
        setHighlight(interpolate(m, 20, 50, 0, -25));
        setShadow(interpolate(m, 20, 50, 0, -30));
    }
}

std::array<double, 3> TautoColorNegative::channelShifts(double cx, double cy)
{
    // Projects the vector on three axes 120 degrees apart, so the shifts sum to zero and a cast
    // recolours without moving the mean exposure. The vector (1, 0) gives 0.3, -0.15 and -0.15.
    return {kCastScale * cx, kCastScale * (-0.5 * cx - kSin60 * cy), kCastScale * (-0.5 * cx + kSin60 * cy)};
}

// --- Tone maps --------------------------------------------------------------------------------------

void TautoColorNegative::buildToneMaps(int32_t dump)
{
    if (!m_dirty)
        return;
    m_dirty = false;
    // Must come before m_monochrome is tested below, because the call brings that flag up to date
    // with the film kind.
    const bool colour = isColorFilm();
    const double e = exposureFromMidtone(m_midtone);
    DoublePair cast = m_colorVector[kMidtoneCast];
    cast.x += m_castOffsetX;
    cast.y += m_castOffsetY;
    if (m_monochrome)
        cast = m_colorVector[kHighlightCast];
    const std::array<double, 3> shifts = channelShifts(cast.x, cast.y);
    const double h = m_highlight / 100.0;
    const double s = m_shadow / 100.0;
    TphotoTonemap* maps[3] = {&m_redMap, &m_greenMap, &m_blueMap};
    if (colour) {
        for (size_t c = 0; c < 3; ++c)
            maps[c]->buildWithGamma(e + m_exposureBias + shifts[c], h, s, 1.0);
    } else {
        // The cast tints a black-and-white image through a gamma per channel.
        Ttonemap tint(kFullCurve, Ttonemap::kPlain);
        for (size_t c = 0; c < 3; ++c) {
            m_monoCurve.build(e + m_exposureBias, h, s);
            maps[c]->resampleFrom(m_monoCurve);
            // No cast gives a gamma of 1. As a stored vector is at most 1 long, a shift stays
            // within 0.3 either way and the gamma within 0.4 to 1.6, so it cannot reach zero.
            tint.makeGamma(2.0 * shifts[c] + 1.0);
            maps[c]->compose(tint);
        }
    }
    if (dump != 0)
        writeDump();
}

void TautoColorNegative::writeDump() const
{
    const std::filesystem::path base = PrivateTempFolder().usablePath();
    if (base.empty())
        return;
    const std::filesystem::path folder = base / "ImageDebug";
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    std::string text;
    const std::pair<const char*, const Ttonemap*> maps[] = {
        {"Red map:\n", &m_redMap}, {"Green map:\n", &m_greenMap}, {"Blue map:\n", &m_blueMap}};
    for (const auto& [heading, map] : maps) {
        text += heading;
        // Samples every 256th entry of the 65536 and drops the low byte, which gives 16 lines of
        // 16 values per map.
        for (int32_t i = 0; i < 256; ++i) {
            char value[16];
            std::snprintf(value, sizeof value, "%5d ", map->get(i * 256) >> 8);
            text += value;
            if (i % 16 == 15)
                text += '\n';
        }
    }
    (void)AppendToFile(folder / kDumpFile, text); // a file that cannot be written is skipped
}

// --- Analysis ---------------------------------------------------------------------------------------

void TautoColorNegative::decide()
{
    setHighlight(0);
    setShadow(0);
    if (isColorFilm())
        analyseColor();
    else
        analyseMonochrome();
    // The walks store the midtone through setExposure, which does not clamp to the adjustment
    // range; this call does.
    setMidtone(m_midtone);
    if (m_locked)
        lockedPass();
}

void TautoColorNegative::pushThroughMaps()
{
    // The sources are the histograms of the raw samples and stay untouched, so trials do not build
    // on one another.
    m_redWork.mapThrough(m_redMap, m_redHistogram);
    m_greenWork.mapThrough(m_greenMap, m_greenHistogram);
    m_blueWork.mapThrough(m_blueMap, m_blueHistogram);
}

void TautoColorNegative::measureColor(double e, double& bright, double& dark, double& meanR, double& meanG,
                                      double& meanB)
{
    // Changes the midtone only, so the highlight and shadow in force are those the caller set
    // before. The maps must be rebuilt before the histograms go through them.
    setExposure(e);
    buildToneMaps(0);
    pushThroughMaps();
    const TchannelHistogram* work[3] = {&m_redWork, &m_greenWork, &m_blueWork};
    double darkSum = 0.0, brightMax = 0.0;
    for (const TchannelHistogram* w : work) {
        darkSum += w->cumulativePercentAt(kDarkValue, kValueRange);
        // Keeps the largest share at or below the limit, so bright describes the channel with the
        // fewest bright samples, while dark is the mean of the three. Shares of 97, 98 and 99
        // percent give a bright of 1.
        brightMax = std::max(brightMax, w->cumulativePercentAt(kBrightColour, kValueRange));
    }
    dark = darkSum / 3.0;
    bright = 100.0 - brightMax;
    meanR = m_redWork.meanValue(kValueRange);
    meanG = m_greenWork.meanValue(kValueRange);
    meanB = m_blueWork.meanValue(kValueRange);
}

void TautoColorNegative::measureMonochrome(double e, double& bright, double& dark, double& mean)
{
    setExposure(e);
    buildToneMaps(0);
    m_redWork.mapThrough(m_redMap, m_redHistogram);
    dark = m_redWork.cumulativePercentAt(kDarkValue, kValueRange);
    bright = 100.0 - m_redWork.cumulativePercentAt(kBrightMono, kValueRange);
    mean = m_redWork.meanValue(kValueRange);
}

void TautoColorNegative::analyseColor()
{
    double e = exposureFromMidtone(0);
    const double e0 = e;
    // Every pass starts from the middle exposure and no balance.
    setExposure(e);
    double r = 0.0, g = 0.0, b = 0.0;
    // Balances first, so that the luminance walk below measures an image whose cast is already
    // reduced.
    balance(r, g, b, 0.2, false);
    buildToneMaps(0);
    double bright = 0.0, dark = 0.0, mR = 0.0, mG = 0.0, mB = 0.0;
    measureColor(e, bright, dark, mR, mG, mB);
    double l = luminance(mR, mG, mB) / kValueRange;
    int32_t i = 0;
    // The two luminance loops share one step count. If this one steps past the lower bound, the
    // next walks back up with the steps that are left.
    while (l > kLuminanceHigh && i < kWalkSteps) {
        e -= kExposureStep;
        setExposureAndLevels(e);
        measureColor(e, bright, dark, mR, mG, mB);
        l = luminance(mR, mG, mB) / kValueRange;
        ++i;
    }
    // Using up the steps means that the band was not reached: the walk returns to the middle
    // exposure, and the full count also skips the loops that follow.
    if (i == kWalkSteps)
        e = e0;
    while (l < kLuminanceLow && i < kWalkSteps) {
        e += kExposureStep;
        setExposureAndLevels(e);
        measureColor(e, bright, dark, mR, mG, mB);
        l = luminance(mR, mG, mB) / kValueRange;
        ++i;
    }
    if (i == kWalkSteps)
        e = e0;
    setExposureAndLevels(e);
    measureColor(e, bright, dark, mR, mG, mB);
    if (i < kWalkSteps) {
        for (i = 0; i < kWalkSteps; ++i) {
            // Here the aim is a dark share about twice the bright share, within one percentage
            // point. Bright 1 and dark 4 differ by 2, so the exposure rises a step; bright 2 and
            // dark 3.5 differ by 0.5 and end the walk. If the steps run out, the last exposure
            // stays.
            if (std::fabs(2.0 * bright - dark) <= 1.0)
                break;
            e += 2.0 * bright > dark ? -kExposureStep : kExposureStep;
            setExposureAndLevels(e);
            measureColor(e, bright, dark, mR, mG, mB);
        }
    }
    setExposure(e + m_exposureBias);
    setExposureAndLevels(e);
    buildToneMaps(0);
    // The exposure has moved since the first balance, so the search is repeated from its saved
    // point, with a shorter step at low exposures.
    balance(r, g, b, e < 0.08 ? 0.05 : 0.2, true);
}

void TautoColorNegative::analyseMonochrome()
{
    // With the vectors at zero the three maps are the same curve, so measureMonochrome needs only
    // the red channel.
    clearColorVectors();
    double e = kMidExposure;
    const double e0 = e;
    setExposure(e);
    buildToneMaps(0);
    double bright = 0.0, dark = 0.0, mean = 0.0;
    measureMonochrome(e, bright, dark, mean);
    double l = mean / kValueRange;
    int32_t i = 0;
    while (l > kLuminanceHigh && i < kWalkSteps) {
        e -= kExposureStep;
        setExposureAndLevels(e);
        measureMonochrome(e, bright, dark, mean);
        l = mean / kValueRange;
        ++i;
    }
    if (i == kWalkSteps)
        e = e0;
    while (l < kLuminanceLow && i < kWalkSteps) {
        e += kExposureStep;
        setExposureAndLevels(e);
        measureMonochrome(e, bright, dark, mean);
        l = mean / kValueRange;
        ++i;
    }
    if (i == kWalkSteps)
        e = e0;
    measureMonochrome(e, bright, dark, mean);
    // The fallback of the two clipping walks. Both count on from the luminance steps, so the whole
    // method takes at most 50, and running out in either walk drops the moves of both.
    const double e1 = e;
    while (i < kWalkSteps && (dark + 1.0 < bright || (bright > 0.15 && dark <= 0.0))) {
        e -= kExposureStep;
        setExposureAndLevels(e);
        measureMonochrome(e, bright, dark, mean);
        ++i;
    }
    if (i == kWalkSteps)
        e = e1;
    // The tolerance is uneven: dark may exceed bright by up to 4 points, bright may exceed dark by
    // 1. A bright of 1 with a dark of 6 raises the exposure. An empty dark or bright end can also
    // trigger a step by itself.
    while (i < kWalkSteps && (bright + 4.0 < dark || (dark > 0.0 && bright <= 0.0))) {
        e += kExposureStep;
        setExposureAndLevels(e);
        measureMonochrome(e, bright, dark, mean);
        ++i;
    }
    if (i == kWalkSteps)
        e = e1;
    setExposure(e + m_exposureBias);
    buildToneMaps(0);
}

double TautoColorNegative::balanceCost(double r, double g, double b)
{
    const double m = (r + g + b) / 3.0;
    // Inverts channelShifts for shifts of mean minus channel, and takes off the offsets that
    // buildToneMaps adds. With zero offsets, balances of 0.03, 0 and -0.03 give the vector (-0.1,
    // 0.058), whose shifts are -0.03, 0 and 0.03.
    const double x = (m - r) / kCastScale - m_castOffsetX;
    const double y = ((-0.5 * x) - (m - g) / kCastScale) / kSin60 - m_castOffsetY;
    DoublePair vector(x, y);
    setColorVector(vector, kMidtoneCast);
    buildToneMaps(0);
    pushThroughMaps();
    const double d[3] = {density(static_cast<int32_t>(m_redWork.meanValue(kValueRange))),
                         density(static_cast<int32_t>(m_greenWork.meanValue(kValueRange))),
                         density(static_cast<int32_t>(m_blueWork.meanValue(kValueRange)))};
    const double mean = (d[0] + d[1] + d[2]) / 3.0;
    // The cost is the spread of the three output densities: 0 when the channels average to a
    // neutral grey. The trial's vector and maps stay installed after the return.
    return (d[0] - mean) * (d[0] - mean) + (d[1] - mean) * (d[1] - mean) + (d[2] - mean) * (d[2] - mean);
}

bool TautoColorNegative::balanceGradient(double r, double g, double b, double h, double& gr, double& gg,
                                         double& gb, double& cost)
{
    // Four probes around the point: one step out along each axis and one back along the diagonal.
    const double c1 = balanceCost(r + h, g, b);
    const double c2 = balanceCost(r, g + h, b);
    const double c3 = balanceCost(r, g, b + h);
    const double c4 = balanceCost(r - 0.707 * h, g - 0.707 * h, b - 0.707 * h);
    const double average = (c1 + c2 + c3 + c4) / 4.0;
    if (average == 0.0)
        return false;
    cost = average;
    // The weights make the sideways offsets cancel: 0.707 of the diagonal probe's -0.707 h
    // balances the half step of the other two, so the difference lies along one axis. The divisor
    // is common to all three slopes; it drops out of the unit direction and matters only for the
    // flatness test.
    const double d1 = (c1 - (0.707 * c4 + (c2 + c3) / 2.0) / 1.707) / (1.2 * h);
    const double d2 = (c2 - (0.707 * c4 + (c1 + c3) / 2.0) / 1.707) / (1.2 * h);
    const double d3 = (c3 - (0.707 * c4 + (c1 + c2) / 2.0) / 1.707) / (1.2 * h);
    const double len = std::sqrt(d1 * d1 + d2 * d2 + d3 * d3);
    // The result points downhill with length 1. A slope below the floor counts as flat, and the
    // false return ends the descent in balance.
    if (len >= kGradientFloor) {
        gr = -d1 / len;
        gg = -d2 / len;
        gb = -d3 / len;
        return true;
    }
    gr = gg = gb = 0.0;
    cost = 0.0;
    return false;
}

bool TautoColorNegative::balanceLineSearch(double& r, double& g, double& b, double cost0, double dr,
                                           double dg, double db)
{
    // The parabola below needs the cost at p itself: the gradient's cost is the mean of its four probes
    // around p, which lies above it by the probes' curvature and would bend the parabola away from the
    // minimum. It still says whether there is a cost at all.
    (void)cost0;
    double prev = balanceCost(r, g, b);
    double cur = balanceCost(r + dr, g + dg, b + db);
    // When the first step goes uphill, the search turns round and starts from the far point. From
    // here on prev belongs to the current point, cur to one step ahead, and prev is not below cur.
    if (prev < cur) {
        r += dr;
        g += dg;
        b += db;
        dr = -dr;
        dg = -dg;
        db = -db;
        std::swap(prev, cur);
    }
    double next = 0.0;
    for (int32_t probe = 1;; ++probe) {
        next = balanceCost(r + 2.0 * dr, g + 2.0 * dg, b + 2.0 * db);
        if (cur <= next)
            break;
        // Still falling after three probes: the point moves to the last one measured, and false
        // tells balance to go on without halving the step.
        if (probe == kLineProbes) {
            r += 2.0 * dr;
            g += 2.0 * dg;
            b += 2.0 * db;
            return false;
        }
        r += dr;
        g += dg;
        b += db;
        prev = cur;
        cur = next;
    }
    // The vertex of the parabola through the three points; three equal costs (a flat stretch) or a vertex
    // that is not finite keep the bracket's first point.
    const double denominator = 4.0 * cur - 2.0 * prev - 2.0 * next;
    // The result t counts steps from the current point. Costs of 4, 1 and 2 give -10 / -8 = 1.25.
    // As cur is the lowest of the three, a proper vertex lies between 0.5 and 1.5.
    double t = denominator != 0.0 ? (4.0 * cur - 3.0 * prev - next) / denominator : 0.0;
    if (!std::isfinite(t))
        t = 0.0;
    r += t * dr;
    g += t * dg;
    b += t * db;
    return true;
}

void TautoColorNegative::balance(double& r, double& g, double& b, double step0, bool useSaved)
{
    // A fresh search must bracket a minimum twice, the second time with half the step; one that
    // resumes from the saved balance needs it once. Ten rounds or a flat gradient end it earlier.
    int32_t wanted = 2;
    if (useSaved) {
        r = m_savedBalance[0];
        g = m_savedBalance[1];
        b = m_savedBalance[2];
        wanted = 1;
    }
    double step = step0 / 2.0;
    int32_t found = 0;
    bool descending = true;
    for (int32_t it = 0; it < kBalanceIterations && found < wanted && descending; ++it) {
        double gr = 0.0, gg = 0.0, gb = 0.0, cost = 0.0;
        descending = balanceGradient(r, g, b, step / 2.0, gr, gg, gb, cost);
        if (descending && balanceLineSearch(r, g, b, cost, gr * step, gg * step, gb * step)) {
            ++found;
            step /= 2.0;
        }
    }
    // Saved before the film base is mixed in, so a later call resumes from the point the search
    // found and not from the corrected one.
    m_savedBalance = {r, g, b};

    // The film base: the density of the brightest samples; none (and an empty list has no mean) when a
    // channel is too dark to be film base.
    double mR = 0.0, mG = 0.0, mB = 0.0;
    m_brightest.mean(mR, mG, mB);
    // With no film base the reference becomes zero in all channels, and the blend below pulls the
    // balance towards neutral.
    if (mR <= kFilmBaseFloor || mG <= kFilmBaseFloor || mB <= kFilmBaseFloor)
        m_filmBase = {0.0, 0.0, 0.0};
    else
        m_filmBase = {density(static_cast<int32_t>(mR)), density(static_cast<int32_t>(mG)),
                      density(static_cast<int32_t>(mB))};
    const double baseMean = (m_filmBase[0] + m_filmBase[1] + m_filmBase[2]) / 3.0;
    // Only the differences between channels matter here. The balance loses its own mean below for
    // the same reason, so that the two can be compared.
    for (double& v : m_filmBase)
        v -= baseMean;

    const double mean = (r + g + b) / 3.0;
    r -= mean;
    g -= mean;
    b -= mean;
    const double dR = r - m_filmBase[0], dG = g - m_filmBase[1], dB = b - m_filmBase[2];
    // Both triples have zero mean, so the differences sum to zero and this equals twice dR; eG is
    // likewise twice dG. A dG of 0.1 therefore lowers green by 0.07, and a dR of -0.1 raises red
    // by 0.12. Red above the base and green below it are left alone.
    const double eR = dR - (dG + dB);
    const double eG = dG - (dR + dB);
    if (eG > 0.0)
        g -= 0.35 * eG;
    if (eR < 0.0)
        r -= 0.6 * eR;
    const double dist =
        std::sqrt((r - m_filmBase[0]) * (r - m_filmBase[0]) + (g - m_filmBase[1]) * (g - m_filmBase[1]) +
                  (b - m_filmBase[2]) * (b - m_filmBase[2]));
    // The further the balance lies from the film base, the less it counts: at a distance of 0.1 it
    // keeps a weight of 0.7, and from about 0.23 on it stays at 0.3.
    const double w = std::clamp(1.0 - 3.0 * dist, 0.3, 1.0);
    r = w * r + (1.0 - w) * m_filmBase[0];
    g = w * g + (1.0 - w) * m_filmBase[1];
    b = w * b + (1.0 - w) * m_filmBase[2];
    // Called for its effect: it stores the final vector and rebuilds the maps, which still hold
    // the last trial of the search.
    balanceCost(r, g, b);
}

void TautoColorNegative::lockedPass()
{
    // Neutral points: adjustments and vectors 0; the pass again keeps the exposure and ends neutral.
    setHighlight(0);
    setShadow(0);
    setMidtone(0);
    buildToneMaps(0);
    setHighlight(0);
    setShadow(0);
    if (isColorFilm())
        analyseColor();
    else
        analyseMonochrome();
    setMidtone(m_midtone);
    double r = 0.0, g = 0.0, b = 0.0;
    // This fresh search leaves its mark in the saved balance and the film base; the vector it
    // installs is cleared by the loop below.
    balance(r, g, b, 0.1, false);
    for (int32_t index = 0; index < 3; ++index) {
        DoublePair neutral;
        setColorVector(neutral, index);
    }
    buildToneMaps(0);
}

void TautoColorNegative::measureShadowLevels()
{
    const TchannelHistogram* h[3] = {&m_redHistogram, &m_greenHistogram, &m_blueHistogram};
    int64_t sum = 0;
    for (size_t c = 0; c < 3; ++c) {
        m_shadowLevels[c] = h[c]->valueFromBottom(0.1, kValueRange);
        sum += m_shadowLevels[c];
    }
    // The limit applies only when the mean of the three exceeds it, and then to each channel by
    // itself. Levels of 1200, 900 and 600 become 873, 873 and 600, while 1500, 500 and 500 have a
    // mean of 833 and stay as they are.
    if (sum / 3 > kDeepShadowLimit)
        for (int32_t& v : m_shadowLevels)
            v = std::min(v, kDeepShadowLimit);
}

void TautoColorNegative::measureDeepShadowLevels()
{
    const TchannelHistogram* h[3] = {&m_redHistogram, &m_greenHistogram, &m_blueHistogram};
    for (size_t c = 0; c < 3; ++c)
        m_deepShadowLevels[c] = h[c]->valueFromBottom(0.3, kValueRange);
}

void TautoColorNegative::measureHighlightLevels()
{
    const TchannelHistogram* h[3] = {&m_redHistogram, &m_greenHistogram, &m_blueHistogram};
    for (size_t c = 0; c < 3; ++c)
        m_highlightLevels[c] = h[c]->valueFromTop(0.05, kValueRange);
}

} // namespace vortal
