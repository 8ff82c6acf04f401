/*
 * Keeps the sample statistics, the current result and its saved copy for the exposure and colour
 * analysers, and runs the fixed frame of an analysis around the decide step that a derived
 * analyser supplies. Samples fill the histograms and the chromaticity map, analyse turns them into
 * adjustments and cast vectors, and buildToneMaps turns those into curves. The setters only note a
 * change in m_dirty, so a caller that uses them directly must still call buildToneMaps before it
 * reads the maps. The clear and restore methods make that call themselves.
 */
#include "analysis/exposure/TautoAnalysis.h"

#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vortal {

namespace {

constexpr double kFullScale = 65535.0;
constexpr uint32_t kRgbSamples = 3;

} // namespace

TautoAnalysis::TautoAnalysis(CollaboratorHub* hub) : cCollaborator(hub)
{
    // addSample counts into the bins without a bounds check, so an object with a short histogram
    // must not come into being.
    for (const TchannelHistogram* h : {&m_redHistogram, &m_greenHistogram, &m_blueHistogram, &m_lumHistogram})
        if (h->size() != kHistogramBins)
            throw std::bad_alloc();
}

TautoAnalysis::~TautoAnalysis() = default;

Status TautoAnalysis::resetStatistics()
{
    m_redHistogram.clear();
    m_greenHistogram.clear();
    m_blueHistogram.clear();
    m_lumHistogram.clear();
    return m_chromaMap.clear();
}

void TautoAnalysis::addSamples(const uint16_t* pixels, int64_t count, uint32_t samplesPerPixel)
{
    if (samplesPerPixel == 1) {
        for (int64_t i = 0; i < count; ++i)
            addSample(pixels[i], pixels[i], pixels[i]);
    } else if (samplesPerPixel == kRgbSamples) { // the common case, with a stride the compiler knows
        for (int64_t i = 0; i < count; ++i, pixels += kRgbSamples)
            addSample(pixels[0], pixels[1], pixels[2]);
    } else if (samplesPerPixel > kRgbSamples) {
        for (int64_t i = 0; i < count; ++i, pixels += samplesPerPixel)
            addSample(pixels[0], pixels[1], pixels[2]);
    }
}

void TautoAnalysis::setAdjustment(int16_t& stored, int32_t value)
{
    const auto clamped = static_cast<int16_t>(std::clamp(value, -kMaxAdjustment, kMaxAdjustment));
    if (clamped != stored)
        m_dirty = true;
    stored = clamped;
}

void TautoAnalysis::setHighlight(int32_t value)
{
    setAdjustment(m_highlight, value);
}

void TautoAnalysis::setShadow(int32_t value)
{
    setAdjustment(m_shadow, value);
}

void TautoAnalysis::setMidtone(int32_t value)
{
    setAdjustment(m_midtone, value);
}

DoublePair TautoAnalysis::getColorVector(int32_t index) const
{
    return m_colorVector[castSlot(index)];
}

void TautoAnalysis::setColorVector(DoublePair& vector, int32_t index)
{
    // This test comes before the length, since a NaN length would fail the > 1.0 comparison and
    // the vector would be stored as it is. A longer vector keeps its direction: (3, 4) has length
    // 5 and becomes (0.6, 0.8).
    if (!std::isfinite(vector.x) || !std::isfinite(vector.y))
        vector = {};
    const double length = std::sqrt(vector.x * vector.x + vector.y * vector.y);
    if (length > 1.0) {
        const double scale = 1.0 / length;
        vector.x *= scale;
        vector.y *= scale;
    }
    DoublePair& stored = m_colorVector[castSlot(index)];
    if (!DoublePair(vector.x - stored.x, vector.y - stored.y).isZero())
        m_dirty = true;
    stored = vector;
}

void TautoAnalysis::setModeFlag(bool flag)
{
    if (flag != m_modeFlag)
        m_dirty = true;
    m_modeFlag = flag;
}

void TautoAnalysis::setLocked(bool flag)
{
    if (flag != m_locked)
        m_dirty = true;
    m_locked = flag;
}

void TautoAnalysis::clearColorVectors()
{
    for (int32_t index = 0; index < 3; ++index) {
        DoublePair zero;
        setColorVector(zero, index);
    }
    buildToneMaps(0);
}

void TautoAnalysis::clearAdjustments()
{
    setHighlight(0);
    setMidtone(0);
    setShadow(0);
    buildToneMaps(0);
}

void TautoAnalysis::restoreAdjustments(bool useSaved)
{
    if (!useSaved) {
        clearAdjustments();
        return;
    }
    setHighlight(m_savedHighlight);
    setMidtone(m_savedMidtone);
    setShadow(m_savedShadow);
    buildToneMaps(0);
}

void TautoAnalysis::restoreColorVectors(bool useSaved)
{
    if (!useSaved) {
        clearColorVectors();
        return;
    }
    for (int32_t index = 0; index < 3; ++index) {
        // A copy is passed because setColorVector may change its argument in place, which must not
        // reach the saved vector.
        DoublePair saved = m_savedColorVector[castSlot(index)];
        setColorVector(saved, index);
    }
    buildToneMaps(0);
}

void TautoAnalysis::saveResults()
{
    if (m_locked)
        return;
    if (m_analysisMode != kModeColourOnly) {
        m_savedHighlight = m_highlight;
        m_savedShadow = m_shadow;
        m_savedMidtone = m_midtone;
    }
    if (m_analysisMode != kModeToneOnly)
        m_savedColorVector = m_colorVector;
}

void TautoAnalysis::analyse(int32_t mode)
{
    // Recorded before decide and saveResults run, because saveResults reads it to choose what it
    // copies.
    m_analysisMode = mode;
    const int16_t highlight = m_highlight, shadow = m_shadow, midtone = m_midtone;
    const std::array<DoublePair, 3> vectors = m_colorVector;
    decide();
    saveResults();
    if (mode == kModeToneOnly)
        m_colorVector = vectors;
    if (mode == kModeColourOnly) {
        m_highlight = highlight;
        m_shadow = shadow;
        m_midtone = midtone;
    }
    // Needed although the setters mark changes: decide may have rebuilt the maps and so cleared
    // the flag, and the lines above write the fields directly.
    m_dirty = true;
    buildToneMaps(0);
}

int32_t TautoAnalysis::interpolate(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    return Ttonemap::interpolate(x, x0, x1, y0, y1);
}

double TautoAnalysis::interpolateLinear(double x, double x0, double x1, double y0, double y1)
{
    return Ttonemap::interpolateLinear(x, x0, x1, y0, y1);
}

double TautoAnalysis::density(int32_t v)
{
    // The floor of 1 keeps the logarithm finite: 0 and 1 both give about 4.82, while 65535 gives
    // 0.
    return -std::log10(std::max(v, 1) / kFullScale);
}

} // namespace vortal
