/*
 * Fills in the TbufferConvertSequencer hooks for the standard-format conversion: the job's name
 * and the pipe's chain to build.
 */
#include "pipeline/jobs/TConvertToStdFmtSequencer.h"

#include "pipeline/pipes/cScannerPipe.h"

#include <cstdio>

namespace vortal {

TConvertToStdFmtSequencer::TConvertToStdFmtSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe,
                                                     int32_t kind, int32_t level, bool reportMissing)
    : TbufferConvertSequencer(hub, imageId, pipe, kind, level, reportMissing)
{
    char name[kMaxNameLength + 1];
    std::snprintf(name, sizeof name, "TConvertToStdFmtSequencer <%d>", imageId);
    setName(name);
}

ChainBuild TConvertToStdFmtSequencer::buildChain(cScannerPipe& pipe)
{
    return pipe.buildStdFormatChain();
}

bool TConvertToStdFmtSequencer::pullsWholeImage(const cScannerPipe& pipe) const
{
    // Here the pipe decides on the pull size, whereas the in-place conversion goes by the job's
    // level.
    return pipe.wantsWholeImage();
}

} // namespace vortal
