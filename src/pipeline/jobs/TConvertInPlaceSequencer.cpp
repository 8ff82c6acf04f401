/*
 * Fills in the TbufferConvertSequencer hooks for the in-place conversion: the job's name, the
 * pipe's chain to build and the choice of pull size.
 */
#include "pipeline/jobs/TConvertInPlaceSequencer.h"

#include "core/base/ImageLevels.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <cstdio>

namespace vortal {

TConvertInPlaceSequencer::TConvertInPlaceSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe,
                                                   int32_t kind, int32_t level, bool reportMissing)
    : TbufferConvertSequencer(hub, imageId, pipe, kind, level, reportMissing)
{
    char name[kMaxNameLength + 1];
    // snprintf cuts the text to the 99 characters that setName keeps.
    std::snprintf(name, sizeof name, "TConvertInPlaceSequencer  %s   %s  <%d>", resLevelLogName(level),
                  bufferKindLogName(kind), imageId);
    setName(name);
}

ChainBuild TConvertInPlaceSequencer::buildChain(cScannerPipe& pipe)
{
    return pipe.buildConvertInPlaceChain();
}

bool TConvertInPlaceSequencer::pullsWholeImage(const cScannerPipe& /*pipe*/) const
{
    // For example, kFullRes gives true and kHighRes gives false, whatever the pipe is.
    return level() != kHighRes;
}

} // namespace vortal
