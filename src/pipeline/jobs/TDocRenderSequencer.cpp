/*
 * Gives the document render its own name; the steps are those of TRenderSequencer, reached through
 * its Quiet constructor, which leaves the naming to this class.
 */
#include "pipeline/jobs/TDocRenderSequencer.h"

#include <cstdio>

namespace vortal {

TDocRenderSequencer::TDocRenderSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                                         const TpixelRect* target, int32_t mode)
    : TRenderSequencer(Quiet{}, hub, imageId, pipe, level, target, mode)
{
    char name[kMaxNameLength + 1];
    std::snprintf(name, sizeof name, "TDocRenderSequencer  %s  <%d>", resLevelLogName(level), imageId);
    setName(name);
}

} // namespace vortal
