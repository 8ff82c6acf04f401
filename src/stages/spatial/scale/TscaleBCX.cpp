/*
 * Resamples lines to a new width with a five-tap cubic filter in 14-bit integer arithmetic.
 * buildTables works out the weights and source columns of every output pixel once, and scaleGrey
 * and scaleRgb apply them to each line, so the tables must be built before any line is scaled.
 */
#include "stages/spatial/scale/TscaleBCX.h"

#include "core/base/Log.h"

#include <algorithm>

namespace vortal {

namespace {

/// One line: every output pixel from the five input pixels of its tap, `Stride` samples a pixel.
template <size_t Stride>
void scaleCubicLine(const uint16_t* in, uint16_t* out, const std::vector<CubicTap>& taps,
                    const std::vector<std::array<int32_t, 5>>& sources)
{
    for (size_t i = 0; i < taps.size(); ++i) {
        const std::array<int32_t, 5>& w = taps[i].weights;
        const std::array<int32_t, 5>& s = sources[i];
        const uint16_t* p0 = in + static_cast<size_t>(s[0]) * Stride;
        const uint16_t* p1 = in + static_cast<size_t>(s[1]) * Stride;
        const uint16_t* p2 = in + static_cast<size_t>(s[2]) * Stride;
        const uint16_t* p3 = in + static_cast<size_t>(s[3]) * Stride;
        const uint16_t* p4 = in + static_cast<size_t>(s[4]) * Stride;
        for (size_t c = 0; c < Stride; ++c) {
            // Negative weights let the sum leave the 16-bit range near sharp edges, so the result
            // goes through the clamp in cubicResult.
            const int32_t v = p0[c] * w[0] + p1[c] * w[1] + p2[c] * w[2] + p3[c] * w[3] + p4[c] * w[4];
            out[i * Stride + c] = cubicResult(v);
        }
    }
}

} // namespace

TscaleBCX::TscaleBCX(CollaboratorHub* hub) : TscaleX(hub)
{
    setName("TscaleBCX");
}

Status TscaleBCX::postterm()
{
    m_weights = {};
    m_sources = {};
    return TscaleX::postterm();
}

Status TscaleBCX::buildTables()
{
    const int32_t inWidth = m_inMap.width();
    // Input pixels per output pixel. From 1000 to 400 pixels it is 2.5, so output 3 lies at 7.5:
    // centre 7, sources 5 to 9.
    const double ratio = static_cast<double>(inWidth) / m_outWidth;
    m_weights = {};
    m_sources = {};
    try {
        m_weights.resize(static_cast<size_t>(m_outWidth));
        m_sources.resize(static_cast<size_t>(m_outWidth));
    } catch (const std::bad_alloc&) {
        return LogError(kErrNoMemory);
    }
    for (size_t i = 0; i < m_weights.size(); ++i) {
        m_weights[i] = cubicTapAt(static_cast<double>(i) * ratio);
        // Clamping here repeats the edge pixels and keeps scaleCubicLine free of bounds checks.
        // Output 0 has centre 0 and reads columns 0, 0, 0, 1, 2.
        for (int32_t k = 0; k < 5; ++k)
            m_sources[i][static_cast<size_t>(k)] = std::clamp(m_weights[i].centre + k - 2, 0, inWidth - 1);
    }
    return kErrNone;
}

void TscaleBCX::scaleGrey(const TlineBuffer* in, TlineBuffer* out, int32_t lines)
{
    for (int32_t y = 0; y < lines; ++y)
        scaleCubicLine<1>(in->row16(y).data(), out->row16(y).data(), m_weights, m_sources);
}

void TscaleBCX::scaleRgb(const TlineBuffer* in, TlineBuffer* out, int32_t lines)
{
    for (int32_t y = 0; y < lines; ++y)
        scaleCubicLine<3>(in->row16(y).data(), out->row16(y).data(), m_weights, m_sources);
}

} // namespace vortal
