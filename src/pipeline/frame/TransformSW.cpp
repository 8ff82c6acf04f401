/*
 * Leaves the three stage flags off, so TransformIterator treats the stage as software.
 */
#include "pipeline/frame/TransformSW.h"

namespace vortal {

TransformSW::TransformSW(CollaboratorHub* hub) : Transform(hub)
{
    setName("TransformSW");
    m_skipTransform = false;
    m_softwareWork = false;
    m_hardwareStage = false;
}

} // namespace vortal
