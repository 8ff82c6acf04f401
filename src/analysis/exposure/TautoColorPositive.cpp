/*
 * Turns the channel histograms of sampled pixels into three 65536-entry tone curves. A decision
 * reads percentiles into white and black points, converts them to adjustments and colour vectors,
 * and calls buildToneMaps, which works the points and levels out again from those before it
 * composes the curves. Whatever exists only as a point or level is therefore lost at the next
 * build. The cast and midtone searches run the same build for each trial and compare predicted
 * channel means. A build does nothing until m_dirty is set, and the trials leave it set.
 */
#include "analysis/exposure/TautoColorPositive.h"

#include "core/base/MessageIds.h"
#include "platform/os/AppendToFile.h"
#include "platform/os/TempFolder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vortal {

namespace {

constexpr int32_t kFull = 65535;
constexpr int32_t kMid = 32768;
/// sin 60 degrees as the channel weights use it.
constexpr double kSin60 = 0.866025;
/// Percentiles of the decisions.
constexpr double kWhitePercent = 0.5;
constexpr double kLockedWhitePercent = 2.0;
constexpr double kBlackPercent = 0.1;
constexpr int32_t kRange = 65536;
/// Full rules: the white level below which an undecided picture is raised, and the black limits.
constexpr double kLowestWhite = 48495.9;
constexpr int32_t kLowestWhiteLevel = 48495;
constexpr int32_t kBlackLimit = 1507;
constexpr int32_t kDocumentBlackLimit = 4915;
/// Share of the cast that the unlocked decision applies.
constexpr double kCastShare = 3.0;
/// 18 % grey of the midtone objective.
constexpr double kMidGrey = 11796.48;
/// The slope limit of the gamma curves.
constexpr double kMaxSlope = 4.0;

/// One row of the bright-picture rules: the threshold of the near-white share, the drop of the white
/// level (plain source / document source), and whether the row lowers to the average bin first.
struct BrightRule
{
    int64_t nearWhiteAbove;
    bool highToneRow;
    bool lowersToAverage;
    int32_t drop;
    int32_t documentDrop;
};

// Rows are tried from the top and the first match ends the search, so the thresholds must fall: a
// near-white share of 40 takes the first row, 20 the second, and 10 leaves only the high-tone row.
constexpr BrightRule kColourRules[] = {
    {35, false, true, 7680, 12800},
    {18, false, true, 3840, 8960},
    {0, true, false, 3840, 6400},
};
constexpr BrightRule kMonochromeRules[] = {
    {55, false, true, 7680, 11520},
    {18, false, true, 1280, 7680},
    {0, true, false, 1280, 3840},
};

/// 100 x part / whole in integers, or the raw part when there is no whole.
int64_t percentOf(int64_t part, int64_t whole)
{
    return whole != 0 ? part * 100 / whole : part;
}

int64_t binSum(const TchannelHistogram& h, int32_t first, int32_t last)
{
    int64_t sum = 0;
    for (int32_t i = first; i <= last; ++i)
        sum += h.getBin(i);
    return sum;
}

/// trunc(x + 0.5) for the non-negative point values.
int32_t roundPoint(double x)
{
    return static_cast<int32_t>(x + 0.5);
}

} // namespace

TautoColorPositive::TautoColorPositive(CollaboratorHub* hub) : TautoAnalysis(hub)
{
    m_modeFlag = false;
    m_locked = false;
}

TautoColorPositive::~TautoColorPositive() = default;

Status TautoColorPositive::reset()
{
    return resetStatistics();
}

Ttonemap* TautoColorPositive::usableMap(size_t channel)
{
    Ttonemap& map = m_maps[channel];
    return map.size() == Ttonemap::kMaxSize ? &map : nullptr;
}

Ttonemap* TautoColorPositive::toneMap(size_t channel)
{
    return channel < m_maps.size() ? usableMap(channel) : nullptr;
}

// --- Points and levels -------------------------------------------------------------------------------

void TautoColorPositive::setLevelsMode(int32_t simple, int32_t fast)
{
    m_simpleLevels = simple != 0 ? 1 : 0;
    // The divisor sets the reach of the shadow adjustment: 7 gives a range of 9362, 10 gives 6553
    // and 30 gives 2184. The simple flag matters only to the next decision, so it does not outdate
    // the maps.
    const int32_t divisor = fast != 0 ? 7 : m_locked ? 10 : 30;
    if (divisor != m_levelDivisor)
        m_dirty = true;
    m_levelDivisor = divisor;
}

// Shifts the points together, keeping their differences, so that their mean lands on the white
// level plus the amount the output white was lowered. Points 65535, 60000, 57465 have mean 61000;
// a white level of 50000 with full output white shifts them by -11000 to 54535, 49000, 46465.
void TautoColorPositive::getEffectiveWhitePoint(int32_t& outR, int32_t& outG, int32_t& outB) const
{
    const int32_t mean = (m_whitePoint[0] + m_whitePoint[1] + m_whitePoint[2]) / 3;
    const int32_t shift = kFull + m_whiteLevel - m_whiteOut - mean;
    outR = m_whitePoint[0] + shift;
    outG = m_whitePoint[1] + shift;
    outB = m_whitePoint[2] + shift;
}

void TautoColorPositive::getBlackPoint(int32_t& outR, int32_t& outG, int32_t& outB) const
{
    outR = m_blackPoint[0];
    outG = m_blackPoint[1];
    outB = m_blackPoint[2];
}

// Makes three channel weights that sum to 3: x sets red against the other two, y sets blue against
// green. For highlight and shadow the largest weight is scaled to full. Highlight vector (1, 0)
// with gain 0.5 gives weights 0.5, 1.25, 1.25 and white points 26214, 65535, 65535.
void TautoColorPositive::applyColorVector(int32_t index, DoublePair vector)
{
    m_dirty = true;
    if (!std::isfinite(vector.x) || !std::isfinite(vector.y))
        vector = {};
    const double length = std::sqrt(vector.x * vector.x + vector.y * vector.y);
    if (length > 1.0) {
        vector.x /= length;
        vector.y /= length;
    }
    double x = vector.x, y = vector.y;
    if (index == 0) {
        // The sign flips because a lower white point brightens its channel, so a positive x still
        // means more red.
        x = -x * m_highlightGain;
        y = -y * m_highlightGain;
    } else if (index == 1) {
        x *= m_midtoneGain;
        y *= m_midtoneGain;
    } else {
        x *= m_shadowGain;
        y *= m_shadowGain;
    }
    std::array<double, 3> w{x + 1.0, -0.5 * x - kSin60 * y + 1.0, -0.5 * x + kSin60 * y + 1.0};
    double m = std::max({w[0], w[1], w[2]});
    // Midtone weights are not scaled to the largest: a weight of 1 must stay at 32768, the neutral
    // gamma.
    if (index == 1)
        m = 1.0;
    for (double& c : w)
        c = std::max(c, 0.0);
    for (size_t c = 0; c < 3; ++c) {
        if (index == 0)
            m_whitePoint[c] = roundPoint(kFull / m * w[c]);
        else if (index == 1)
            m_midPoint[c] = roundPoint(kMid / m * w[c]);
        else
            m_blackPoint[c] = kFull - roundPoint(kFull / m * w[c]);
    }
}

void TautoColorPositive::applyColorVectors()
{
    for (int32_t index = 0; index < 3; ++index)
        applyColorVector(index, getColorVector(index));
}

// Inverse of applyColorVector, valid only with the gain the points were made with. Dividing by the
// sum cancels the scaling to the largest weight: points 26214, 65535, 65535 give a red weight of
// 0.5, so u = -0.5 and, with sign -1 and gain 0.5, the vector (1, 0).
DoublePair TautoColorPositive::colorVectorFromPoints(int32_t index) const
{
    Triple p;
    double gain = 1.0;
    double sign = 1.0;
    if (index == 0) {
        p = m_whitePoint;
        gain = m_highlightGain;
        sign = -1.0;
    } else if (index == 1) {
        p = m_midPoint;
        gain = m_midtoneGain;
    } else if (index == 2) {
        for (size_t c = 0; c < 3; ++c)
            p[c] = kFull - m_blackPoint[c];
        gain = m_shadowGain;
    } else {
        return {};
    }
    // Points that sum to 0 (a black image) carry no colour.
    const double s = static_cast<double>(p[0]) + p[1] + p[2];
    if (s == 0.0 || gain == 0.0)
        return {};
    const double u = 3.0 * p[0] / s - 1.0;
    DoublePair v(sign * u / gain, sign * (((1.0 - 0.5 * u) - 3.0 * p[1] / s) / kSin60) / gain);
    const double length = std::sqrt(v.x * v.x + v.y * v.y);
    if (length > 1.0) {
        v.x /= length;
        v.y /= length;
    }
    return v;
}

int32_t TautoColorPositive::shadowRange() const
{
    return kRange / std::max(m_levelDivisor, 1);
}

int32_t TautoColorPositive::shadowLift() const
{
    return 2 * kRange / std::max(m_levelDivisor, 1);
}

// At most one of the two levels leaves 65535: a negative highlight lowers the output white, to
// 49152 at -100, and a positive one lowers the input level that becomes white, to 16384 at 100.
void TautoColorPositive::highlightToLevels()
{
    if (m_highlight < 0) {
        m_whiteLevel = kFull;
        m_whiteOut = static_cast<uint16_t>(interpolate(m_highlight, -100, 0, 49152, kFull));
    } else {
        m_whiteLevel = interpolate(m_highlight, 0, 100, kFull, 16384);
        m_whiteOut = kFull;
    }
}

int16_t TautoColorPositive::whiteLevelToHighlight(int32_t level) const
{
    return static_cast<int16_t>(interpolate(level, 16384, kFull, 100, 0));
}

int16_t TautoColorPositive::whiteOutToHighlight(int32_t out) const
{
    return static_cast<int16_t>(interpolate(out, kFull, 49152, 0, -100));
}

void TautoColorPositive::highlightFromWhiteLevel()
{
    setHighlight(whiteLevelToHighlight(m_whiteLevel));
}

void TautoColorPositive::shadowToLevels()
{
    if (m_shadow < 1) {
        m_blackOffset = interpolate(m_shadow, -100, 0, shadowRange(), 0);
        m_blackOut = 0;
    } else {
        m_blackOffset = 0;
        m_blackOut = static_cast<uint16_t>(interpolate(m_shadow, 0, 100, 0, shadowLift()));
    }
}

int16_t TautoColorPositive::blackOffsetToShadow(int32_t offset) const
{
    return static_cast<int16_t>(interpolate(offset, 0, shadowRange(), 0, -100));
}

int16_t TautoColorPositive::blackOutToShadow(int32_t out) const
{
    return static_cast<int16_t>(interpolate(out, shadowLift(), 0, 100, 0));
}

void TautoColorPositive::shadowFromBlackOffset()
{
    setShadow(blackOffsetToShadow(m_blackOffset));
}

double TautoColorPositive::gammaBase() const
{
    return 1.0;
}

// --- Tone maps -----------------------------------------------------------------------------------------

bool TautoColorPositive::midtoneCurve(Ttonemap& curve) const
{
    // Negative midtones count half, which makes the ends reciprocal when base and gain are 1: -100
    // gives 0.5 and 100 gives 2.
    double d = m_midtone / 100.0;
    if (d < 0.0)
        d /= 2.0;
    if (gammaBase() + d == 1.0)
        return false;
    curve.makeGammaLimitedSlope(gammaBase() * m_gammaGain + d, kMaxSlope);
    return curve.size() > 0;
}

// The order matters, since each curve is composed onto the result so far: channel stretch, channel
// gamma, output levels, common gamma. Code that changes a member directly must also set m_dirty,
// or the build returns at once.
void TautoColorPositive::buildToneMaps(int32_t dump)
{
    if (!m_dirty)
        return;
    ++m_builds;
    applyColorVectors();
    highlightToLevels();
    shadowToLevels();
    // The channel with the lowest white point gets the white level itself and the others end
    // proportionally higher. Points 26214, 65535, 65535 at level 50000 give red 50000, and green
    // and blue 50000 + 39321 * 50000 / 65535 = 80000.
    const int32_t minWhite = std::min({m_whitePoint[0], m_whitePoint[1], m_whitePoint[2]});
    // The channel with the highest black point starts at the black offset; the others start lower
    // and may go negative.
    const int32_t maxBlack = std::max({m_blackPoint[0], m_blackPoint[1], m_blackPoint[2]});
    for (size_t c = 0; c < 3; ++c) {
        // In 64 bits: a full highlight cast times a high white level passes 2^31.
        const int64_t white = m_whiteLevel + int64_t{m_whitePoint[c] - minWhite} * m_whiteLevel / kFull;
        const int64_t black = int64_t{m_blackPoint[c]} - maxBlack + m_blackOffset;
        m_maps[c].makeStretch(static_cast<int32_t>(std::clamp<int64_t>(black, INT32_MIN, INT32_MAX)),
                              static_cast<int32_t>(std::clamp<int64_t>(white, INT32_MIN, INT32_MAX)));
    }
    if (m_midPoint[0] != kMid || m_midPoint[1] != kMid || m_midPoint[2] != kMid) {
        for (size_t c = 0; c < 3; ++c) {
            m_scratchCurve.makeGammaLimitedSlope(m_midPoint[c] / 32768.0, kMaxSlope);
            if (m_scratchCurve.size() > 0)
                m_maps[c].compose(m_scratchCurve);
        }
    }
    if (m_blackOut != 0 || m_whiteOut != kFull)
        for (Ttonemap& map : m_maps)
            map.rescaleValues(0, kFull, m_blackOut, m_whiteOut);
    if (midtoneCurve(m_scratchCurve))
        for (Ttonemap& map : m_maps)
            map.compose(m_scratchCurve);
    m_dirty = false;
    if (dump != 0) {
        const std::filesystem::path file = debugFile();
        if (!file.empty())
            (void)AppendToFile(file, debugRecord(getRedMap(), getGreenMap(), getBlueMap()));
    }
}

void TautoColorPositive::applyMidtoneCurve()
{
    double d = m_midtone / 100.0;
    if (d < 0.0)
        d /= 2.0;
    // There is no identity test here, unlike in midtoneCurve. The curve goes onto the maps as they
    // stand and m_dirty is not touched, so the caller must set it if the next build is to start
    // afresh.
    m_scratchCurve.makeGammaLimitedSlope(gammaBase() * m_gammaGain + d, kMaxSlope);
    if (m_scratchCurve.size() == 0)
        return;
    for (Ttonemap& map : m_maps)
        map.compose(m_scratchCurve);
}

std::filesystem::path TautoColorPositive::debugFile()
{
    const std::filesystem::path folder = PrivateTempSubfolder("ImageDebug").usablePath();
    return folder.empty() ? std::filesystem::path{} : folder / "AutoPosToneMap.txt";
}

std::string TautoColorPositive::debugRecord(const Ttonemap* red, const Ttonemap* green, const Ttonemap* blue)
{
    constexpr int32_t kValues = 256;
    constexpr int32_t kPerLine = 16;
    std::string out;
    const std::pair<const char*, const Ttonemap*> maps[] = {
        {"Red map:\n", red}, {"Green map:\n", green}, {"Blue map:\n", blue}};
    for (const auto& [header, map] : maps) {
        if (map == nullptr)
            continue;
        out += header;
        for (int32_t i = 0; i < kValues; ++i) {
            char text[16];
            // Every 256th entry is printed, cut to 8 bits: a value of 32768 appears as 128.
            std::snprintf(text, sizeof text, "%5d ", map->get(i * 256) >> 8);
            out += text;
            if ((i + 1) % kPerLine == 0)
                out += '\n';
        }
    }
    return out;
}

// --- Decision ------------------------------------------------------------------------------------------

void TautoColorPositive::decide()
{
    if (m_locked)
        decideLocked();
    else
        decide(m_analysisMode);
}

void TautoColorPositive::takePercentiles(double percentFromTop)
{
    const TchannelHistogram* h[] = {&m_redHistogram, &m_greenHistogram, &m_blueHistogram};
    for (size_t c = 0; c < 3; ++c) {
        m_whitePoint[c] = h[c]->valueFromTop(percentFromTop, kRange);
        m_blackPoint[c] = h[c]->valueFromBottom(kBlackPercent, kRange);
    }
}

void TautoColorPositive::decide(int32_t mode)
{
    takePercentiles(kWhitePercent);
    const int32_t maxWhite = std::max({m_whitePoint[0], m_whitePoint[1], m_whitePoint[2]});
    if (m_simpleLevels != 0) {
        m_whiteLevel = maxWhite / 65536.0 > m_minWhiteFraction
                           ? maxWhite
                           : static_cast<int32_t>(65536.0 * m_minWhiteFraction);
        m_blackOffset = static_cast<int32_t>(65536.0 * m_blackFraction);
    } else {
        m_whiteLevel = maxWhite;
        int32_t span = 500;
        std::array<int32_t, 3> bin{};
        for (size_t c = 0; c < 3; ++c)
            bin[c] = (kHistogramBins * m_whitePoint[c]) >> 16;
        // A channel at bin 0 borrows the smaller bin of the other two; later repairs see the bins
        // already filled.
        if (bin[0] == 0)
            bin[0] = std::min(bin[1], bin[2]);
        if (bin[1] == 0)
            bin[1] = std::min(bin[0], bin[2]);
        if (bin[2] == 0)
            bin[2] = std::min(bin[0], bin[1]);
        if (bin[0] == 0 || bin[1] == 0 || bin[2] == 0)
            bin[0] = 3264;
        // Each channel whose white point sits in the top bin widens the near-white window by 12
        // bins, to at most 536.
        for (int32_t b : bin)
            if (b == kHistogramBins - 1)
                span += 12;
        const int32_t avgBin = (bin[2] + 2 * bin[1] + 2 * bin[0]) / 5;
        const bool docSource =
            CoGetValue(kIMdocSourceFlagB) != 0 || CoGetValue(kIMdocSourceFlagA) != 0 || CoGetValue(kIMuseADF) != 0;
        bool decided = false;
        // Only averages from bin 2048 up reach the rules, so the window of at most 536 bins cannot
        // start below bin 1512.
        if (avgBin * 16 > 32767) {
            // Shares in 64 bits: a large print has more samples than 2^31 / 100.
            const int64_t nearWhite =
                percentOf(binSum(m_greenHistogram, avgBin - span, avgBin - 1), m_redHistogram.total());
            const int64_t highTone = percentOf(binSum(m_greenHistogram, 3100, 3599), m_greenHistogram.total());
            for (const BrightRule& rule : m_modeFlag ? kMonochromeRules : kColourRules) {
                const bool match =
                    rule.highToneRow ? (highTone > 18 && avgBin > 3600) : nearWhite > rule.nearWhiteAbove;
                if (!match)
                    continue;
                // For a colour picture from a plain source with average bin 3800 and near-white
                // share 40, the level becomes 3800 * 16 = 60800, then drops by 7680 to 53120.
                if (rule.lowersToAverage)
                    m_whiteLevel = std::min(m_whiteLevel, avgBin * 16);
                m_whiteLevel -= docSource ? rule.documentDrop : rule.drop;
                // With a high-tone share of 15 or less, a near-white row still lowers the level
                // but the picture stays undecided, so the floor below applies: 3300 * 16 - 7680 =
                // 45120 is raised to 48495.
                decided = rule.highToneRow || highTone > 15;
                break;
            }
        }
        if (!decided && m_whiteLevel < kLowestWhite)
            m_whiteLevel = kLowestWhiteLevel;
        const int32_t blackLimit = docSource && decided ? kDocumentBlackLimit : kBlackLimit;
        m_blackOffset = std::min({m_blackPoint[0], m_blackPoint[1], m_blackPoint[2], blackLimit});
    }
    // The level and offset have been taken by now, so neutral points can replace the percentiles
    // and drop their channel differences.
    for (int32_t index = 0; index < 3; ++index)
        applyColorVector(index, {});
    m_blackOut = 0;
    m_whiteOut = kFull;
    // Both adjustments must be set before the search and the final build, which work the levels
    // out again from them.
    setHighlight(interpolate(m_whiteLevel, 16384, kFull, 100, 0));
    setShadow(interpolate(m_blackOffset, 0, shadowRange(), 0, -100));
    if (mode == kModeToneAndColour || mode == kModeColourOnly) {
        double x = 0.0, y = 0.0;
        minimiseCast(x, y, 0.1);
        // Only a third of the found vector is applied, 0.3 becoming 0.1. Reading it back from the
        // points also holds it to unit length.
        applyColorVector(1, {x / kCastShare, y / kCastShare});
        DoublePair found = colorVectorFromPoints(1);
        setColorVector(found, 1);
    }
    for (int32_t index = 0; index < 3; ++index) {
        DoublePair v = colorVectorFromPoints(index);
        setColorVector(v, index);
    }
    setMidtone(0);
    m_dirty = true;
    buildToneMaps(1);
}

void TautoColorPositive::decideLocked()
{
    m_highlightGain = 0.5;
    m_midtoneGain = 0.5;
    m_shadowGain = 0.1;
    setHighlight(0);
    setMidtone(0);
    setShadow(0);
    for (int32_t index = 0; index < 3; ++index) {
        DoublePair zero;
        setColorVector(zero, index);
    }
    m_dirty = true;
    buildToneMaps(0);
    takePercentiles(kLockedWhitePercent);
    // Must be read before the search builds, which replace the percentile points.
    DoublePair highlight = colorVectorFromPoints(0);
    setColorVector(highlight, 0);
    applyColorVector(1, {});
    DoublePair shadow = colorVectorFromPoints(2);
    setColorVector(shadow, 2);
    // A quarter of a full map is 16384, the level of highlight 100, so a dark picture stays within
    // the scale of the adjustment.
    m_whiteLevel = std::max({m_whitePoint[0], m_whitePoint[1], m_whitePoint[2], m_maps[0].size() / 4});
    // Halved after the shadow vector was taken, so only the common offset shrinks and the shadow
    // cast keeps its strength.
    for (int32_t& b : m_blackPoint)
        b /= 2;
    m_blackOffset = std::max({m_blackPoint[0], m_blackPoint[1], m_blackPoint[2]});
    highlightFromWhiteLevel();
    shadowFromBlackOffset();
    setMidtone(0);
    double x = 0.0, y = 0.0;
    minimiseCast(x, y, 0.1);
    applyColorVector(1, {x, y});
    DoublePair mid = colorVectorFromPoints(1);
    setColorVector(mid, 1);
    double value = m_midtone;
    searchMidtone(value, 20, false);
    setMidtone(static_cast<int32_t>(value));
    for (int32_t index = 0; index < 3; ++index) {
        DoublePair v = colorVectorFromPoints(index);
        setColorVector(v, index);
    }
    m_dirty = true;
    buildToneMaps(0);
}

// Needs maps that are up to date. On false the objectives return 0 everywhere, which reads as
// flat, so the searches leave their start value unchanged.
bool TautoColorPositive::predictedMeans(std::array<double, 3>& means)
{
    const TchannelHistogram* sources[] = {&m_redHistogram, &m_greenHistogram, &m_blueHistogram};
    for (size_t c = 0; c < 3; ++c) {
        if (m_predicted[c].size() == 0 || m_maps[c].size() == 0)
            return false;
        m_predicted[c].mapThrough(m_maps[c], *sources[c]);
        means[c] = m_predicted[c].meanValue(kRange);
    }
    return true;
}

// The trial vector is swapped in directly and cut to unit length by applyColorVector during the
// build, so outside the unit circle the objective depends on direction alone and no longer on
// distance.
double TautoColorPositive::castObjective(double x, double y)
{
    ++m_evaluations;
    const DoublePair kept = m_colorVector[kMidtoneCast];
    m_colorVector[kMidtoneCast] = DoublePair(x, y);
    m_dirty = true;
    buildToneMaps(0);
    std::array<double, 3> means{};
    double result = 0.0;
    if (predictedMeans(means)) {
        const double avg = (means[0] + means[1] + means[2]) / 3.0;
        for (double m : means)
            result += (m - avg) * (m - avg);
    }
    m_colorVector[kMidtoneCast] = kept;
    // The maps were built for the trial vector: they are out of date for the result put back.
    m_dirty = true;
    return result;
}

double TautoColorPositive::midtoneObjective(double value, bool withMidtoneCurve)
{
    ++m_evaluations;
    const int16_t kept = m_midtone;
    // Converting a double beyond the integer range is undefined, so the value is clamped first and
    // a non-finite one becomes 0.
    setMidtone(std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, -1.0e6, 1.0e6)) : 0);
    m_dirty = true;
    buildToneMaps(0);
    if (withMidtoneCurve)
        applyMidtoneCurve();
    std::array<double, 3> means{};
    double result = 0.0;
    if (predictedMeans(means))
        for (double m : means)
            result += (m - kMidGrey) * (m - kMidGrey);
    m_midtone = kept;
    m_dirty = true;
    return result;
}

TautoColorPositive::Probe TautoColorPositive::probeGradient(double x, double y, double h)
{
    const double f1 = castObjective(x + h, y);
    const double f2 = castObjective(x, y + h);
    const double f3 = castObjective(x - 0.707 * h, y - 0.707 * h);
    Probe p;
    p.mean = (f1 + f2 + f3) / 3.0;
    // The third sample lies 0.707 h back on both axes, so that the mix cancels the other axis. On
    // a plane with slopes a and b, f1 minus the mix is 1.414 * h * a, which gives gx = a, and
    // likewise gy = b, from three evaluations.
    const double gx = (f1 - (0.707 * f2 + f3) / 1.707) / (1.414 * h);
    const double gy = (f2 - (0.707 * f1 + f3) / 1.707) / (1.414 * h);
    const double g = std::sqrt(gx * gx + gy * gy);
    // A gradient that is not finite counts as flat.
    if (!std::isfinite(g) || g < 0.005)
        return {0.0, 0.0, 0.0, false};
    p.dx = -gx / g;
    p.dy = -gy / g;
    p.steep = std::log10(g) > 4.5;
    return p;
}

bool TautoColorPositive::lineSearch(double& x, double& y, double f0, double sx, double sy)
{
    double fa = f0;
    double fb = castObjective(x + sx, y + sy);
    // If the first step goes uphill, the search starts from the far point and walks back, so that
    // fb is not above fa.
    if (fa < fb) {
        x += sx;
        y += sy;
        sx = -sx;
        sy = -sy;
        std::swap(fa, fb);
    }
    double fc = fb;
    for (int i = 0; i < 10; ++i) {
        fc = castObjective(x + 2 * sx, y + 2 * sy);
        if (fc >= fb)
            break;
        x += sx;
        y += sy;
        fa = fb;
        fb = fc;
    }
    const double denominator = 4 * fb - 2 * fa - 2 * fc;
    // Vertex of the parabola through the values at 0, 1 and 2 steps: 4, 1, 2 give -10 / -8 = 1.25
    // steps from the current point.
    const double t = (4 * fb - 3 * fa - fc) / denominator;
    // Three values on a line have no vertex: keep the last bracket point.
    if (denominator == 0.0 || !std::isfinite(denominator) || !std::isfinite(t))
        return false;
    x += t * sx;
    y += t * sy;
    return true;
}

void TautoColorPositive::minimiseCast(double& x, double& y, double /*tolerance*/)
{
    // The probe widens from 0.04 to at most 0.14 in search of a steep slope. Without one the point
    // moves a single 0.1 downhill, or stays where no gradient was found.
    double h = 0.04;
    Probe p = probeGradient(x, y, h);
    for (int retry = 0; retry < 5 && !p.steep; ++retry) {
        h += 0.02;
        p = probeGradient(x, y, h);
    }
    if (!p.steep) {
        x += 0.1 * p.dx;
        y += 0.1 * p.dy;
    } else {
        // Passes use shorter steps, 0.3, 0.2, 0.05, and the later ones run only while the slope is
        // steep. The probe mean serves as the start value.
        lineSearch(x, y, p.mean, 0.3 * p.dx, 0.3 * p.dy);
        p = probeGradient(x, y, 0.04);
        if (p.steep) {
            lineSearch(x, y, p.mean, 0.2 * p.dx, 0.2 * p.dy);
            p = probeGradient(x, y, 0.02);
            if (p.steep)
                lineSearch(x, y, p.mean, 0.05 * p.dx, 0.05 * p.dy);
        }
    }
    (void)castObjective(x, y);
}

// Tries upwards first, then downwards from the best value found. The bounds are checked before the
// next step: from 0 with step 20 the trials reach 80 at most and -60 at least.
void TautoColorPositive::searchMidtone(double& value, int16_t step, bool withMidtoneCurve)
{
    const int16_t kept = m_midtone;
    double best = midtoneObjective(value, withMidtoneCurve);
    double f = best;
    int32_t budget = 100;
    // A step that brings no improvement is undone. A worse value ends the loop, but an equal one
    // passes the f <= best test and repeats the trial, so the budget is what ends a tie.
    do {
        value += step;
        f = midtoneObjective(value, withMidtoneCurve);
        if (f < best)
            best = f;
        else
            value -= step;
    } while (f <= best && value < 100 - step && budget-- > 0);
    budget = 100;
    do {
        value -= step;
        f = midtoneObjective(value, withMidtoneCurve);
        if (f < best)
            best = f;
        else
            value += step;
    } while (f <= best && value > 2 * step - 100 && budget-- > 0);
    setMidtone(kept);
}

} // namespace vortal
