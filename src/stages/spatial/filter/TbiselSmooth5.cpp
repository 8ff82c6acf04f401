/*
 * Smooths a sample by adding the tapered second differences along four directions through it, the
 * taper set by the local noise. `postInit` decides whether the stage filters and sets up the
 * estimator, the thresholds and the saved line. For each row, `processRow` feeds the entering line
 * to the estimator, converts it in place where needed, takes the noise row and runs
 * `selectiveSmoothRow`. That order matters: the estimator works on RGB, and conversion overwrites
 * the window's line.
 */
#include "stages/spatial/filter/TbiselSmooth5.h"

#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/spatial/filter/FiveLineData.h"
#include "stages/spatial/filter/Ycc16.h"

#include <algorithm>
#include <cstdlib>

namespace vortal {

namespace {

constexpr uint32_t kColourSamples = 3;

/// A pair difference tapered by its magnitude against the threshold t.
inline int32_t taper(int32_t d, int32_t t)
{
    // With t = 100, a difference of 60 stays 60, 300 becomes (500 - 300) / 4 = 50 and 500 becomes
    // 0. Both branches give t at |d| = t, so the curve has no jump. A threshold of 0 turns every
    // difference into 0 and leaves the sample unchanged.
    const int32_t m = std::abs(d);
    if (m < t)
        return d;
    if (m < 5 * t)
        return d >= 0 ? (5 * t - m) / 4 : -((5 * t - m) / 4);
    return 0;
}

/// The families whose data the stage accepts (the 8-bit ones pass unchanged).
bool acceptedFamily(uint32_t family)
{
    return family == 2 || family == 4 || family == 5 || family == 6 || family == 7 || family == 9;
}

} // namespace

void selectiveSmoothRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                        int32_t width, uint32_t samples, const uint16_t* noise, double thresholdFirst,
                        double thresholdOthers)
{
    const size_t lineSamples = static_cast<size_t>(std::max(width, 0)) * samples;
    if (width < 3 || (samples != 1 && samples != kColourSamples)) {
        copySamples(l2, out, lineSamples);
        return;
    }
    copySamples(l2, out, samples);
    copySamples(l2 + lineSamples - samples, out + lineSamples - samples, samples);
    const auto s = static_cast<int32_t>(samples);
    for (int32_t x = 1; x < width - 1; ++x) {
        // One noise value serves all channels of a pixel; only the multiplier differs between the
        // first channel and the others.
        const int32_t n = noise != nullptr ? noise[x] : TbiselSmooth5::kNoNoise;
        const auto tFirst = static_cast<int32_t>(n * thresholdFirst);
        const auto tOthers = static_cast<int32_t>(n * thresholdOthers);
        for (int32_t k = 0; k < s; ++k) {
            const int32_t i = x * s + k;
            const int32_t t = k == 0 ? tFirst : tOthers;
            // Each pair is compared with twice the centre, so a straight ramp through the centre
            // gives 0 and is not flattened.
            const int32_t c2 = 2 * l2[i];
            const int32_t d1 = taper(l1[i - s] + l3[i + s] - c2, t);
            const int32_t d2 = taper(l1[i] + l3[i] - c2, t);
            const int32_t d3 = taper(l1[i + s] + l3[i - s] - c2, t);
            const int32_t d4 = taper(l2[i - s] + l2[i + s] - c2, t);
            // With nothing tapered this equals the mean of the nine samples: centre 900 and
            // neighbours 990 give four differences of 180, and 720 / 9 + 900 = 980.
            out[i] = static_cast<uint16_t>(std::clamp((d1 + d2 + d3 + d4) / 9 + c2 / 2, 0, 65535));
        }
    }
}

TbiselSmooth5::TbiselSmooth5(CollaboratorHub* hub, bool ycc) : Tbuf5(hub), m_ycc(ycc)
{
    setName("TbiselSmooth5");
}

TbiselSmooth5::~TbiselSmooth5() = default;

Status TbiselSmooth5::configure(int32_t)
{
    m_smoothFactor = CoGetDouble(kIMbiselSmoothFactor);
    return kErrNone;
}

Status TbiselSmooth5::postInit()
{
    const uint32_t format = m_inMap.format();
    const bool active = m_option != 0 && format != kFmtLineArt1 && format != kFmtHalftone1 &&
                        acceptedFamily(m_inMap.family());
    m_skipTransform = !active || !fiveLineFilters(m_inMap, getName());
    m_noise.reset();
    if (!m_skipTransform) {
        m_kernelStatus = 0;
        m_firstRow = true;
        // One-sample data is not converted even with `m_ycc`; its only channel then uses
        // `m_thresholdY`.
        m_convert = m_ycc && m_inMap.samples() >= kColourSamples;
        m_thresholdY = m_ycc ? 1.0 : 2.5;
        m_thresholdC = m_ycc ? 4.0 : 2.5;
        const Status status =
            m_noise.setup(m_inMap.width(), m_inMap.height(), static_cast<int32_t>(m_inMap.samples()), 5, 3, 2, 1);
        if (status != kErrNone)
            return status;
        // `processRow` takes the number of samples in a line from the size of this vector.
        m_lastRgb.assign(static_cast<size_t>(m_inMap.width()) * m_inMap.samples(), 0);
    }
    return Tbuf5::postInit();
}

Status TbiselSmooth5::postterm()
{
    m_noise.reset();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint16_t>().swap(m_lastRgb);
    return Tbuf5::postterm();
}

void TbiselSmooth5::enter(uint16_t* line, const uint16_t* rgb)
{
    // Must come before the conversion: callers pass the same pointer twice, so `rgb` would
    // otherwise already hold YCbCr.
    m_noise.addLine(rgb);
    if (m_convert && line != nullptr)
        RgbToYcc16(line, m_inMap.width(), static_cast<int32_t>(m_inMap.samples()));
}

int32_t TbiselSmooth5::processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                                  const uint16_t* l3, const uint16_t* l4)
{
    // The window's lines are ours to convert: it holds its own copies of the input lines.
    auto* w0 = const_cast<uint16_t*>(l0);
    auto* w1 = const_cast<uint16_t*>(l1);
    auto* w2 = const_cast<uint16_t*>(l2);
    auto* w3 = const_cast<uint16_t*>(l3);
    auto* w4 = const_cast<uint16_t*>(l4);
    const size_t lineSamples = m_lastRgb.size();
    const int32_t centre = m_outLines;
    if (m_firstRow) {
        // At the top every window line is a line or a copy made from one before any conversion.
        for (uint16_t* line : {w0, w1, w2, w3})
            enter(line, line);
        m_firstRow = false;
    }
    // L4 holds input line centre + 2 when it came; past the end the window copies an already converted L3.
    if (centre + 2 < m_inLines) {
        // Saved before `enter` converts the line in place.
        copySamples(w4, m_lastRgb.data(), lineSamples);
        enter(w4, w4);
    } else {
        if (centre == 0)
            copySamples(w4, m_lastRgb.data(), lineSamples); // a copy of a line not converted yet
        // The estimator still gets one line for each row past the end, so its rows stay in step
        // with the window.
        m_noise.addLine(m_lastRgb.data());
        if (centre == 0 && m_convert)
            RgbToYcc16(w4, m_inMap.width(), static_cast<int32_t>(m_inMap.samples()));
    }
    const uint16_t* noise = m_noise.noiseRow();
    // Only the middle three lines are smoothed; L4 is converted already now because it moves
    // towards the centre in later rows.
    selectiveSmoothRow(out, w1, w2, w3, m_inMap.width(), m_inMap.samples(), noise, m_thresholdY, m_thresholdC);
    if (m_convert)
        YccToRgb16(out, m_inMap.width(), static_cast<int32_t>(m_inMap.samples()));
    return 1;
}

} // namespace vortal
