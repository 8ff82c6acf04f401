/*
 * Lets image lines through while two meters read them, and publishes one sharpness figure per
 * resolution level. postInit combines the setting read in configure with the image's shape to
 * decide whether to measure; produceLines feeds the meters and settles the figure at the last
 * line; term publishes it.
 */
#include "analysis/stages/TsharpMeasure.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"

#include <algorithm>

namespace vortal {

TsharpMeasure::TsharpMeasure(CollaboratorHub* hub, int32_t imageId) : TransformSW(hub)
{
    setName("TsharpMeasure");
    setStageImage(ImageId(imageId));
}

TsharpMeasure::~TsharpMeasure()
{
    m_fine.reset();
    m_coarse.reset();
}

Status TsharpMeasure::configure(int32_t purpose)
{
    m_enabled = false;
    if (purpose == 1 || purpose == 4)
        m_enabled = static_cast<uint8_t>(imageValue(kIMautoSharpen)) != 0;
    return kErrNone;
}

Status TsharpMeasure::postInit()
{
    const uint32_t format = m_inMap.format();
    const uint32_t samples = m_inMap.samples();
    const bool shape = samples == 3 || (samples == 1 && m_inMap.bytesPerSample() == 2);
    // The level test also keeps the index into m_estimates in term within its four entries.
    const bool works = m_enabled && isWork16(m_inMap) && format != kFmtLineArt1 && format != kFmtHalftone1 &&
                       shape && m_inMap.width() >= kMinSize && m_inMap.height() >= kMinSize &&
                       m_inMap.bitsPerPixel() != 1 && m_inMap.level() < static_cast<uint32_t>(kLevels);
    m_skipTransform = !works;
    m_fine.setup(m_outMap);
    m_coarse.setup(m_outMap);
    m_sharpness = kNotMeasured;
    m_lineCount = 0;
    return kErrNone;
}

Status TsharpMeasure::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);
    *lines = std::min(*lines, std::max(0, m_inMap.height() - m_lineCount));
    // The request has been cut to the rows still due, so m_lineCount can land exactly on the
    // height: at height 100 with 96 rows counted, 16 becomes 4.
    const Status status = Transform::produceLines(lines, buffer);
    if (status != kErrNone)
        return status;
    for (int32_t i = 0; i < *lines; ++i) {
        const uint16_t* line = buffer->row16(i).data();
        m_fine.addLine(line);
        m_coarse.addLine(line);
    }
    m_lineCount += *lines;
    // Requiring a non-zero count keeps a further call at the end of the image from asking the
    // meters again.
    if (*lines > 0 && m_lineCount == m_inMap.height()) {
        m_sharpness = m_fine.result();
        // Negated comparison, so that a NaN also counts as no result.
        if (!(m_sharpness > 0.0f))
            m_sharpness = m_coarse.result();
        if (!(m_sharpness > 0.0f))
            m_sharpness = kNoEdges;
    }
    return kErrNone;
}

Status TsharpMeasure::term()
{
    if (!m_skipTransform) {
        m_fine.reset();
        m_coarse.reset();
        const uint32_t level = m_inMap.level();
        // Other levels keep what earlier passes left.
        m_estimates[level] = m_sharpness;
        (void)CoPutPointerKeyed(kIMsharpnessEstimate, m_estimates.data(), stageImage().key());
        LogMessage(LogCategory::Pipelines, 3, "TsharpMeasure: res level = %d, sharpness = %6.4lf",
                   static_cast<int32_t>(level), static_cast<double>(m_sharpness));
    }
    return Transform::term();
}

} // namespace vortal
