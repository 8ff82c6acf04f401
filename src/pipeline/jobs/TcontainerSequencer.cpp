#include "pipeline/jobs/TcontainerSequencer.h"

#include "core/base/Log.h"
#include "pipeline/files/bitmap/TVortalWindow.h"

namespace vortal {

TcontainerSequencer::TcontainerSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe)
    : TpipeSequencer(hub, imageId, pipe), m_window(std::make_unique<TVortalWindow>(hub, imageId))
{}

TcontainerSequencer::~TcontainerSequencer()
{
    detachWindow();
}

void TcontainerSequencer::detachWindow()
{
    if (!m_window)
        return;
    Transform* const attachedTo = m_window->upstream();
    if (attachedTo != nullptr && attachedTo->downstream() == m_window.get())
        (void)attachedTo->setDest(nullptr);
    (void)m_window->setSource(nullptr); // unlinking cannot fail
}

Status TcontainerSequencer::term(Status status)
{
    const Status result = TpipeSequencer::term(status);
    // The chain is still whole here; once the job has ended its image (and the stage the window hangs
    // on) may be deleted before the job is.
    detachWindow();
    return result;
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
