/*
 * Scales the height of an image with a vertical kernel over the five-line window that Tbuf5 keeps.
 * The setters just store a request; postInit turns it into an output height, decides whether the
 * stage is skipped and builds two tables with one entry per output line. Tbuf5's line loop then
 * calls processRow for each output line, which applies that line's weights and returns how far the
 * window must move before the next one.
 */
#include "stages/spatial/scale/TscaleBCY.h"

#include "core/base/Log.h"

#include <algorithm>

namespace vortal {

namespace {

constexpr int32_t kMinHeight = 5;
constexpr int32_t kLeastOutHeight = 2;

} // namespace

TscaleBCY::TscaleBCY(CollaboratorHub* hub) : Tbuf5(hub)
{
    setName("TscaleBCY");
}

void TscaleBCY::setOutputHeight(int32_t lines)
{
    m_outHeight = lines;
    m_percentMode = false;
}

void TscaleBCY::setScalePercent(double percent)
{
    m_percent = percent;
    m_percentMode = true;
}

void TscaleBCY::setResolution(int16_t dpi)
{
    m_outResolution = dpi;
    m_haveOutResolution = true;
}

// Leaves m_outHeight as it stands, so a height set earlier, or one worked out from a percentage,
// still applies.
void TscaleBCY::resetRequest()
{
    m_percentMode = false;
    m_percent = 100.0;
    m_haveOutResolution = false;
}

Status TscaleBCY::preInit()
{
    m_skipTransform = false;
    return kErrNone;
}

Status TscaleBCY::postInit()
{
    // The base clears m_outLines, which processRow uses as its table index, so this has to come
    // before any line is produced.
    if (const Status s = Tbuf5::postInit(); s != kErrNone)
        return s;
    const int32_t inHeight = m_inMap.height();
    if (inHeight < kMinHeight)
        return LogError(kErrBadGeometry);
    // Rounds to the nearest line: 50 percent of 101 lines is 50.5 + 0.5, so 51.
    if (m_percentMode)
        m_outHeight = static_cast<int32_t>(inHeight * m_percent / 100.0 + 0.5);
    const uint32_t samples = m_inMap.samples();
    const bool biLevel = m_inMap.format() == kFmtLineArt1 || m_inMap.format() == kFmtHalftone1;
    const bool layout = samples == 1 || samples == 3;
    m_skipTransform = m_outHeight == inHeight || !isWork16(m_inMap) || biLevel || !layout;
    if (isWork16(m_inMap) && !biLevel && !layout && m_outHeight != inHeight)
        LogMessage(LogCategory::Pipelines, 3, "TscaleBCY: %u samples a pixel are not scaled",
                   static_cast<unsigned>(samples));
    // Two lines are the least for which the ratio's divisor, out height - 1, is not zero. The skip
    // decision above still holds, as the input has at least five lines.
    if (m_outHeight < 3)
        m_outHeight = kLeastOutHeight;
    if (m_haveOutResolution)
        m_outMap.setYResolution(static_cast<uint32_t>(std::max<int16_t>(m_outResolution, 0)));
    if (m_skipTransform)
        return kErrNone;
    m_outMap.setHeight(m_outHeight);
    if (!m_haveOutResolution)
        m_outMap.setYResolution(static_cast<uint32_t>(
            static_cast<double>(m_inMap.yResolution()) * m_outHeight / inHeight));
    m_rowSamples = static_cast<size_t>(m_inMap.width()) * samples;
    return buildTables();
}

Status TscaleBCY::postterm()
{
    m_weights = {};
    m_advanceTable = {};
    // The lines delivered, also when the input ended early.
    if (!m_skipTransform)
        m_outMap.setHeight(m_outLines);
    return Tbuf5::postterm();
}

Status TscaleBCY::buildTables()
{
    const int32_t outHeight = m_outMap.height();
    const double ratio = static_cast<double>(m_inMap.height() - 1) / (outHeight - 1);
    m_weights = {};
    m_advanceTable = {};
    try {
        m_weights.resize(static_cast<size_t>(outHeight));
        m_advanceTable.resize(static_cast<size_t>(outHeight));
    } catch (const std::bad_alloc&) {
        return LogError(kErrNoMemory);
    }
    for (size_t i = 0; i < m_weights.size(); ++i)
        m_weights[i] = cubicTapAt(static_cast<double>(i) * ratio + 0.5);
    // Each entry is the distance between neighbouring centres: 0 when two output lines share a
    // centre, above 1 when input lines are passed over.
    for (size_t i = 0; i + 1 < m_weights.size(); ++i)
        m_advanceTable[i] = (m_weights[i + 1].centre - m_weights[i].centre);
    m_advanceTable.back() = 0;
    return kErrNone;
}

int32_t TscaleBCY::processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                              const uint16_t* l3, const uint16_t* l4)
{
    const size_t row = static_cast<size_t>(m_outLines);
    if (row >= m_weights.size())
        return 0;
    const std::array<int32_t, 5>& w = m_weights[row].weights;
    const int32_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4];
    for (size_t i = 0; i < m_rowSamples; ++i)
        out[i] = cubicResult(l0[i] * w0 + l1[i] * w1 + l2[i] * w2 + l3[i] * w3 + l4[i] * w4);
    return m_advanceTable[row];
}

} // namespace vortal
