/*
 * Runs an analysis chain over a stored image buffer, leaving the chain and two optional-looking
 * steps to hooks. buildPipe calls beforeBuild, holds the source, notes the mask buffers and then
 * calls buildChain. afterTerm settles the masks by the outcome before it calls completed.
 */
#include "pipeline/jobs/TbufferAnalysisSequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <cstdio>

namespace vortal {

TbufferAnalysisSequencer::TbufferAnalysisSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe,
                                                   int32_t level, const char* name, uint32_t profileKind)
    : TpipeSequencer(hub, imageId, pipe), m_profileKind(profileKind)
{
    setLevel(level);
    char formatted[kMaxNameLength + 1];
    std::snprintf(formatted, sizeof formatted, "%s  %s  <%d>", name, resLevelLogName(level), imageId);
    setName(formatted);
    LogMessage(LogCategory::Pipelines, 0, "Instantiating %s", getName().c_str());
    setBudget(kBudget);
    setNeverRedundant(true);
}

Status TbufferAnalysisSequencer::buildPipe()
{
    Hub()->Services().profiler.start(m_profileKind, getName());
    // The hook runs ahead of the checks, so it is called even when there is no pipe or image.
    beforeBuild();
    auto* scanner = dynamic_cast<cScannerPipe*>(pipe());
    if (scanner == nullptr ||
        !m_source.hold(takeBufferSource(*this, kImageBuffer, level(), getImageId()), scanner))
        return LogError(kErrNoObject, "no pipe or no image to analyse");
    // One entry is noted per stored level before the chain is built, so its writes show as a
    // version change. A level without a mask buffer gives a null entry, which settle skips.
    for (uint32_t mask = 0; mask < kStoredResLevels; ++mask)
        m_masks.emplace_back(static_cast<TImageRecDest*>(
            CoGetIndexedPointer(kIMimageBuffer, kRetinexBuffer, mask, static_cast<uint32_t>(getImageId()))));
    const ChainBuild built = buildChain(*scanner);
    if (built.status != kErrNone)
        return built.status;
    m_lastStage = built.last;
    return kErrNone;
}

void TbufferAnalysisSequencer::afterTerm(Status outcome)
{
    Hub()->Services().profiler.report();
    m_source.release();
    // After a failure the masks that changed are cleared, while untouched ones keep their earlier
    // content.
    for (WrittenBuffer& mask : m_masks)
        mask.settle(outcome);
    if (outcome == kErrNone)
        completed();
}

} // namespace vortal
