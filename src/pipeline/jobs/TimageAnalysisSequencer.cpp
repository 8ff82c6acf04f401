/*
 * Supplies the analysis chain to the buffer analysis base, which runs it and calls completed after
 * a good end.
 */
#include "pipeline/jobs/TimageAnalysisSequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

namespace {

constexpr uint32_t kProfileAnalysis = 2;

} // namespace

TimageAnalysisSequencer::TimageAnalysisSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe,
                                                 int32_t level)
    : TbufferAnalysisSequencer(hub, imageId, pipe, level, "TimageAnalysisSequencer", kProfileAnalysis)
{}

ChainBuild TimageAnalysisSequencer::buildChain(cScannerPipe& pipe)
{
    return pipe.buildAnalysisChain();
}

void TimageAnalysisSequencer::completed()
{
    // Lower levels end silently: an analysis of a smaller buffer must not mark the image as
    // analysed, since kIManalysisComplete stands for the full-resolution result.
    if (level() != kFullRes)
        return;
    LogMessage(LogCategory::Sequence, 0, "TimageAnalysisSequencer - FullRes Image Analysis complete for %d",
               getImageId());
    (void)CoPutValueKeyed(kIManalysisComplete, 1, static_cast<uint32_t>(getImageId()));
}

} // namespace vortal
