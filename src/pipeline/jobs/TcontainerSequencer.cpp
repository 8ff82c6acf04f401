#include "pipeline/jobs/TcontainerSequencer.h"

#include "core/base/Log.h"
#include "pipeline/files/bitmap/TVortalWindow.h"

namespace vortal {

TcontainerSequencer::TcontainerSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe)
    : TpipeSequencer(hub, imageId, pipe), m_window(std::make_unique<TVortalWindow>(hub, imageId))
{}

TcontainerSequencer::~TcontainerSequencer()
{
    if (!m_window)
        return;
    Transform* const attachedTo = m_window->upstream();
    if (attachedTo != nullptr && attachedTo->downstream() == m_window.get())
        (void)attachedTo->setDest(nullptr);
}

Status TcontainerSequencer::beforeInit()
{
    if (!m_window)
        return LogError(kErrNoMemory, "no window destination");
    m_window->setQuiet(wholeImage());
    (void)m_window->setSource(m_lastStage); // linking cannot fail
    m_lastStage = m_window.get();
    return kErrNone;
}

} // namespace vortal
