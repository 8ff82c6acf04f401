/*
 * Sets the flag by which TransformIterator recognises device stages.
 */
#include "pipeline/frame/TransformHW.h"

namespace vortal {

TransformHW::TransformHW(CollaboratorHub* hub) : Transform(hub)
{
    setName("TransformHW");
    m_hardwareStage = true;
}

} // namespace vortal
