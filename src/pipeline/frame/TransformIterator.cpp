/*
 * Moves a cursor along the stage links, using the start stage's hardware flag to decide where a
 * run ends. The cursor and the start are separate: the run searches begin again at the start,
 * while previous and next go on from the cursor.
 */
#include "pipeline/frame/TransformIterator.h"

namespace vortal {

Transform* TransformIterator::toRunStart()
{
    m_current = m_start;
    while (m_current != nullptr && sharesRun(m_current->upstream()))
        m_current = m_current->upstream();
    return m_current;
}

Transform* TransformIterator::toRunEnd()
{
    m_current = m_start;
    while (m_current != nullptr && sharesRun(m_current->downstream()))
        m_current = m_current->downstream();
    return m_current;
}

Transform* TransformIterator::previous()
{
    // Once the cursor is null, previous and next leave it null; toRunStart or toRunEnd brings it
    // back.
    if (m_current != nullptr)
        m_current = sharesRun(m_current->upstream()) ? m_current->upstream() : nullptr;
    return m_current;
}

Transform* TransformIterator::next()
{
    if (m_current != nullptr)
        m_current = sharesRun(m_current->downstream()) ? m_current->downstream() : nullptr;
    return m_current;
}

Transform* TransformIterator::firstHardwareSource()
{
    Transform* stage = m_start;
    while (stage != nullptr && stage->upstream() != nullptr)
        stage = stage->upstream();
    return stage != nullptr && stage->isHardwareStage() ? stage : nullptr;
}

Transform* TransformIterator::firstSoftwareStage()
{
    Transform* stage = firstHardwareSource();
    while (stage != nullptr && stage->isHardwareStage())
        stage = stage->downstream();
    if (stage == nullptr)
        return nullptr;
    // Moving the start also changes the flag that defines the run, so a following toRunEnd walks
    // software stages.
    m_start = stage;
    m_current = stage;
    return stage;
}

} // namespace vortal
