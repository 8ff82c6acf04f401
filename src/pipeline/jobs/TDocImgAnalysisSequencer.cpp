/*
 * Adds the document-specific parts to the buffer analysis job. The base calls beforeBuild and then
 * buildChain while it builds the pipe, and completed once the job has ended without an error. The
 * finished analysis is published under the image's id.
 */
#include "pipeline/jobs/TDocImgAnalysisSequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

namespace {

constexpr uint32_t kProfileAnalysis = 2;

} // namespace

TDocImgAnalysisSequencer::TDocImgAnalysisSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe,
                                                   int32_t level)
    : TbufferAnalysisSequencer(hub, imageId, pipe, level, "TDocImgAnalysisSequencer", kProfileAnalysis)
{}

ChainBuild TDocImgAnalysisSequencer::buildChain(cScannerPipe& pipe)
{
    return pipe.buildAnalysisChain();
}

void TDocImgAnalysisSequencer::beforeBuild()
{
    // This hook returns nothing, so a blank page is logged and the build goes on.
    if (CoGetValueKeyed(kIMblankPageStatus, static_cast<uint32_t>(getImageId())) > 0)
        LogLine(LogCategory::Sequence, 3,
                "TDocImgAnalysisSequencer - Error: Analysis requested on blank page");
}

void TDocImgAnalysisSequencer::completed()
{
    // Other levels, such as kThumbRes, end without marking the analysis complete.
    if (level() != kScreenRes && level() != kFullRes)
        return;
    LogMessage(LogCategory::Sequence, 0, "TDocImgAnalysisSequencer - %s Image Analysis complete for %d",
               level() == kScreenRes ? "kScreenRes" : "kFullRes", getImageId());
    (void)CoPutValueKeyed(kIManalysisComplete, 1, static_cast<uint32_t>(getImageId()));
}

} // namespace vortal
