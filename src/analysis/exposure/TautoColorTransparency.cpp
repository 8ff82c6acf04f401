/*
 * Turns the channel histograms and chromaticity map of a transparency into white, black and mid
 * points, colour vectors and a midtone, and those into three tone maps. Both decisions take the
 * same path: set the gains, return to neutral, measure levels, derive casts, fix white and black,
 * search the midtone, then refresh vectors and maps. They work on state held in the positive
 * analyser's base class, where `m_dirty` marks the maps as out of date. The midtone search
 * rebuilds the maps for each trial, so points and offsets have to be settled before it starts.
 */
#include "analysis/exposure/TautoColorTransparency.h"

#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

constexpr int32_t kFull = 65535;
// Histogram levels are read on this scale, curves end at `kFull`. With 4096 bins one bin is 16
// wide, so the highest level measured is 4095 x 16 = 65520.
constexpr int32_t kRange = 65536;
constexpr int32_t kMid = 32768;
/// Percentiles (in percent) of the levels.
constexpr double kShadowPercent = 0.5;
constexpr double kDeepShadowPercent = 0.3;
constexpr double kHighlightPercent = 0.05;
constexpr double kLockedWhitePercent = 2.0;
constexpr double kLockedBlackPercent = 0.1;
/// The highest shadow level that the red, green and blue entries (by their mean) and the deep luminance
/// level keep.
constexpr int32_t kShadowLimit = 873;
/// The cast gains of the two decisions.
constexpr double kHighlightGain = 0.5;
constexpr double kMidtoneGain = 0.2;
constexpr double kShadowGain = 0.05;
constexpr double kLockedHighlightGain = 1.3;
constexpr double kLockedMidtoneGain = 0.5;
constexpr double kLockedShadowGain = 0.1;
/// The share of the measured highlight cast that the decision keeps.
constexpr double kHighlightCastShare = 0.5;
/// The chromaticity ratios count at most this far from 1.
constexpr double kRatioLimit = 1.2;
/// A mid point follows its ratio by a fifth.
constexpr double kRatioWeight = 4.0;
constexpr double kRatioDivisor = 5.0;
/// 18 % of 65536, the goal of the midtone objective, and the scale of its cost.
constexpr double kMidGrey = 11796.48;
constexpr double kCostScale = 100000000.0;
/// The midtone searches: step and bounds.
constexpr int16_t kDecisionStep = 8;
constexpr int16_t kLockedStep = 20;
constexpr int16_t kLockedUpper = 100;
constexpr int16_t kLockedLower = -100;
constexpr double kMaxSlope = 4.0;

} // namespace

TautoColorTransparency::TautoColorTransparency(CollaboratorHub* hub) : TautoColorPositive(hub)
{
    m_highlightGain = kHighlightGain;
}

TautoColorTransparency::~TautoColorTransparency() = default;

// --- Levels ----------------------------------------------------------------------------------------------

void TautoColorTransparency::measureShadowLevels()
{
    const TchannelHistogram* h[] = {&m_redHistogram, &m_greenHistogram, &m_blueHistogram, &m_lumHistogram};
    for (size_t i = 0; i < 4; ++i)
        m_shadowLevel[i] = h[i]->valueFromBottom(kShadowPercent, kRange);
    // The limit replaces all three entries at once, which also removes their colour difference:
    // 600, 900 and 1200 have the mean 900 and become 873 each, the lowest being raised. The
    // luminance entry stays as measured.
    if ((m_shadowLevel[0] + m_shadowLevel[1] + m_shadowLevel[2]) / 3 > kShadowLimit)
        for (size_t i = 0; i < 3; ++i)
            m_shadowLevel[i] = kShadowLimit;
}

void TautoColorTransparency::measureDeepShadowLevels()
{
    const TchannelHistogram* h[] = {&m_redHistogram, &m_greenHistogram, &m_blueHistogram, &m_lumHistogram};
    for (size_t i = 0; i < 4; ++i)
        m_deepShadowLevel[i] = h[i]->valueFromBottom(kDeepShadowPercent, kRange);
    m_deepShadowLevel[3] = std::min(m_deepShadowLevel[3], kShadowLimit);
}

void TautoColorTransparency::measureHighlightLevels()
{
    const TchannelHistogram* h[] = {&m_redHistogram, &m_greenHistogram, &m_blueHistogram};
    for (size_t i = 0; i < 3; ++i)
        m_highlightLevel[i] = h[i]->valueFromTop(kHighlightPercent, kRange);
}

// --- Tone maps -------------------------------------------------------------------------------------------

void TautoColorTransparency::buildToneMaps(int32_t dump)
{
    if (m_locked) {
        TautoColorPositive::buildToneMaps(dump);
        return;
    }
    // Setters and decisions must leave `m_dirty` set for a change to reach the maps; otherwise the
    // call ends here.
    if (!m_dirty)
        return;
    applyColorVectors();
    highlightToLevels();
    shadowToLevels();
    for (Ttonemap& map : m_maps)
        map.setIdentity();
    // One offset serves all three channels, so the black clip adds no cast of its own. Input
    // `m_blackOffset` goes to output 0, and full scale stays in place.
    if (m_blackOffset != 0) {
        m_maps[0].rescaleValues(m_blackOffset, kFull, 0, kFull);
        m_maps[1].copyFrom(m_maps[0]);
        m_maps[2].copyFrom(m_maps[0]);
    }
    // A mid point of 32768 gives the parameter 1.0. One channel off neutral is enough to send all
    // three through the curve step.
    if (m_midPoint[0] != kMid || m_midPoint[1] != kMid || m_midPoint[2] != kMid) {
        for (size_t c = 0; c < 3; ++c) {
            m_scratchCurve.makeGammaLimitedSlope(m_midPoint[c] / 32768.0, kMaxSlope);
            if (m_scratchCurve.size() > 0)
                m_maps[c].compose(m_scratchCurve);
        }
    }
    // The scratch curve is reused for the output lift: input 0 comes out at `m_blackOut` and 65535
    // stays. This comes last because it has to act on the result of the black clip and mid-point
    // curves.
    if (m_blackOut != 0 && m_scratchCurve.size() > 0) {
        m_scratchCurve.setSegment(0, m_blackOut, kFull, kFull, true);
        for (Ttonemap& map : m_maps)
            map.compose(m_scratchCurve);
    }
    m_dirty = false;
}

// --- Midtone -------------------------------------------------------------------------------------------

double TautoColorTransparency::midtoneObjective(double value, bool withMidtoneCurve)
{
    const int16_t kept = m_midtone;
    // A value that is not finite is tried as midtone 0, so the cast never sees it.
    setMidtone(std::isfinite(value) ? saturateCast<int32_t>(value) : 0);
    m_dirty = true;
    buildToneMaps(0);
    if (withMidtoneCurve)
        applyMidtoneCurve();
    std::array<double, 3> means{};
    double cost = 0.0;
    // Each channel adds its own squared distance, so a colour imbalance costs as well as a wrong
    // brightness. Three means that are each 1000 off the goal give 3 x 1000000 / 1e8 = 0.03.
    if (predictedMeans(means))
        for (double m : means)
            cost += (m - kMidGrey) * (m - kMidGrey);
    // The maps still belong to the trial value here. Marking them dirty makes the next build use
    // the restored midtone.
    m_midtone = kept;
    m_dirty = true;
    return cost / kCostScale;
}

void TautoColorTransparency::searchMidtoneInRange(double& value, int16_t step, int16_t upper, int16_t lower,
                                                  bool withMidtoneCurve)
{
    const int16_t kept = m_midtone;
    double best = midtoneObjective(value, withMidtoneCurve);
    // With step 20 and upper 100 the top is 80. The test follows the step, so a top that is no
    // multiple of the step can be passed: step 8 and top 20 try 8, 16 and 24.
    int32_t top = upper;
    if (top >= 100)
        top = 100 - step;
    // Each walk is bounded by its range; a step of 0 or below would not move, so it is not walked.
    if (step > 0) {
        // One step up is tried whatever the bound, so an upper of 5 with step 8 can still end at
        // 8. Throughout both walks `best` is the cost at the current `value`; a worse step is
        // taken back to keep that true.
        do {
            value += step;
            const double c = midtoneObjective(value, withMidtoneCurve);
            if (c > best) {
                value -= step;
                break;
            }
            best = c;
        } while (value < top);
        // The way down starts from where the way up ended, and is skipped when that is already at
        // `lower`. With step 20 it goes on from -40 but stops at -60, the limit 2 x 20 - 100.
        if (value > lower) {
            do {
                value -= step;
                const double c = midtoneObjective(value, withMidtoneCurve);
                if (c > best) {
                    value += step;
                    break;
                }
                best = c;
            } while (value > lower && value > 2 * step - 100);
        }
    }
    m_midtone = kept;
}

int16_t TautoColorTransparency::midtoneUpperBound(double fraction)
{
    if (fraction == 0.0)
        fraction = kDefaultFraction;
    return saturateCast<int16_t>(100.0 * fraction);
}

// --- Decisions -----------------------------------------------------------------------------------------

void TautoColorTransparency::startNeutral()
{
    setHighlight(0);
    setMidtone(0);
    setShadow(0);
    for (int32_t index = 0; index < 3; ++index)
        applyColorVector(index, {});
    // The stored vectors are read back from the points that the empty vectors produced, so both
    // descriptions of the colour agree before anything is measured.
    for (int32_t index = 0; index < 3; ++index) {
        DoublePair v = colorVectorFromPoints(index);
        setColorVector(v, index);
    }
    m_dirty = true;
    buildToneMaps(0);
}

void TautoColorTransparency::finishDecision()
{
    // The midtone search leaves maps of a trial behind, and points may have moved since their
    // vectors were stored. Both are brought into line with the final state here.
    for (int32_t index = 0; index < 3; ++index) {
        DoublePair v = colorVectorFromPoints(index);
        setColorVector(v, index);
    }
    m_dirty = true;
    buildToneMaps(0);
}

void TautoColorTransparency::decide(int32_t mode)
{
    m_highlightGain = kHighlightGain;
    m_midtoneGain = kMidtoneGain;
    m_shadowGain = kShadowGain;
    startNeutral();
    measureShadowLevels();
    measureDeepShadowLevels();
    measureHighlightLevels();
    m_whitePoint = m_highlightLevel;

    double a = 1.0, b = 1.0;
    m_chromaMap.centroid(a, b);

    m_whiteLevel = std::max({m_whitePoint[0], m_whitePoint[1], m_whitePoint[2]});
    // A dark white level is moved halfway towards 32768, but not left below 21845: 20000 becomes
    // 26384, while 5000 would give 18884 and so becomes 21845.
    if (m_whiteLevel < kRange / 2) {
        m_whiteLevel += (kRange / 2 - m_whiteLevel) / 2;
        if (m_whiteLevel < kRange / 3)
            m_whiteLevel = kRange / 3;
    }
    highlightFromWhiteLevel();
    setMidtone(0);

    DoublePair highlightCast;
    if (mode == kModeToneAndColour || mode == kModeColourOnly) {
        highlightCast = colorVectorFromPoints(0);
        // A cast longer than 1 is cut to length 1, a shorter one is halved: (3, 4) has length 5
        // and becomes (0.6, 0.8), while (0.6, 0.8) becomes (0.3, 0.4).
        const double length = std::sqrt(highlightCast.x * highlightCast.x + highlightCast.y * highlightCast.y);
        const double share = length > 1.0 ? 1.0 / length : kHighlightCastShare;
        highlightCast.x *= share;
        highlightCast.y *= share;
        m_colorVector[kHighlightCast] = highlightCast;

        // The finite test has to come before the clamp, since clamping NaN returns NaN.
        a = std::clamp(std::isfinite(a) ? a : 1.0, 1.0 / kRatioLimit, kRatioLimit);
        b = std::clamp(std::isfinite(b) ? b : 1.0, 1.0 / kRatioLimit, kRatioLimit);
        const double m = std::max({1.0, a, b});
        // Dividing by the largest ratio, at least 1, means green is never raised. From 32768 with
        // a = 1.2 and b = 1, green becomes 27306, red 27306 / 1.04 = 26255, and blue stays equal
        // to green.
        const int32_t green = static_cast<int32_t>(m_midPoint[1] / m);
        m_midPoint[1] = green;
        m_midPoint[0] = static_cast<int32_t>(green / ((kRatioWeight + a) / kRatioDivisor));
        m_midPoint[2] = static_cast<int32_t>(green / ((kRatioWeight + b) / kRatioDivisor));
        DoublePair midCast = colorVectorFromPoints(1);
        setColorVector(midCast, 1);
    } else {
        m_colorVector[kHighlightCast] = {};
    }
    applyColorVector(0, m_colorVector[kHighlightCast]);

    m_blackPoint = {0, 0, 0};
    m_blackOffset = 0;
    shadowFromBlackOffset();
    applyColorVector(2, {});
    // This writes the luminance level into `m_blackOffset`, so `measureShadowLevels` must have
    // run. The shadow adjustment is then derived again, because the earlier call saw offset 0.
    getShadowLuminance(m_blackOffset);
    shadowFromBlackOffset();

    const double fraction = fixedToDouble(CoGetValue(kIMtransparencyAutoColorFraction));
    double value = m_midtone;
    // The lower bound 0 lets the way down undo steps of the way up but go no further. The result
    // has to be set afterwards, because the search puts the old midtone back.
    searchMidtoneInRange(value, kDecisionStep, midtoneUpperBound(fraction), 0, true);
    setMidtone(static_cast<int32_t>(value));
    finishDecision();
}

void TautoColorTransparency::decideLocked()
{
    m_highlightGain = kLockedHighlightGain;
    m_midtoneGain = kLockedMidtoneGain;
    m_shadowGain = kLockedShadowGain;
    startNeutral();
    const TchannelHistogram* h[] = {&m_redHistogram, &m_greenHistogram, &m_blueHistogram};
    for (size_t c = 0; c < 3; ++c) {
        m_whitePoint[c] = h[c]->valueFromTop(kLockedWhitePercent, kRange);
        m_blackPoint[c] = h[c]->valueFromBottom(kLockedBlackPercent, kRange);
    }
    DoublePair highlight = colorVectorFromPoints(0);
    setColorVector(highlight, 0);
    applyColorVector(1, {});
    DoublePair shadow = colorVectorFromPoints(2);
    setColorVector(shadow, 2);
    m_whiteLevel = std::max({m_whitePoint[0], m_whitePoint[1], m_whitePoint[2], kRange / 4});
    // Halving waits until the shadow vector has been taken from the full levels. Levels of 4000,
    // 3000 and 2000 then give 2000, 1500 and 1000, and the offset is the largest, 2000.
    for (int32_t& black : m_blackPoint)
        black /= 2;
    m_blackOffset = std::max({m_blackPoint[0], m_blackPoint[1], m_blackPoint[2]});
    highlightFromWhiteLevel();
    shadowFromBlackOffset();
    setMidtone(0);
    double x = 0.0, y = 0.0;
    // The remaining cast is minimised only after white, black and a midtone of 0 are in place; the
    // vector found goes to the mid points alone.
    minimiseCast(x, y, 0.1);
    applyColorVector(1, {x, y});
    DoublePair mid = colorVectorFromPoints(1);
    setColorVector(mid, 1);
    double value = m_midtone;
    searchMidtoneInRange(value, kLockedStep, kLockedUpper, kLockedLower, false);
    setMidtone(static_cast<int32_t>(value));
    finishDecision();
}

} // namespace vortal
