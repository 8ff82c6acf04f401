#include "pipeline/frame/TransformSW.h"

#include "core/base/Log.h"

namespace vortal {

TransformSW::TransformSW(CollaboratorHub* hub) : Transform(hub)
{
    setName("TransformSW");
    m_skipTransform = false;
    m_softwareWork = false;
    m_hardwareStage = false;
}

Status TransformSW::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (!isValidPull(lines, buffer))
        return LogError(kErrInvalid);
    return kErrNone;
}

} // namespace vortal
