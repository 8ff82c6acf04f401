/*
 * Supplies the retinex chain to the buffer analysis base, which runs it and handles the mask.
 */
#include "pipeline/jobs/TretinexSequencer.h"

#include "core/base/Log.h"
#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

namespace {

constexpr uint32_t kProfileRetinex = 128;

} // namespace

TretinexSequencer::TretinexSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level)
    : TbufferAnalysisSequencer(hub, imageId, pipe, level, "TretinexSequencer", kProfileRetinex)
{}

ChainBuild TretinexSequencer::buildChain(cScannerPipe& pipe)
{
    return pipe.buildRetinexChain();
}

void TretinexSequencer::completed()
{
    // Only a log line: unlike the image analysis, this job puts no completion value on the hub.
    LogMessage(LogCategory::Sequence, 0, "TretinexSequencer - Retinex Mask computation complete for %d",
               getImageId());
}

} // namespace vortal
