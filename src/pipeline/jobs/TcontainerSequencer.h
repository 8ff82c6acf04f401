#pragma once

#include "pipeline/frame/TpipeSequencer.h"

#include <memory>

namespace vortal {

class TVortalWindow;

/// A pipe job that delivers its pixels to the client: its window destination goes at the end of the
/// chain the job builds. Whole-image jobs make the window quiet (one image at the end).
///
/// The job owns the window. When the job terms its chain the window is unlinked from the stage it was
/// attached to, so that no stage of the pipe keeps a link to the window once it is deleted, and the job's
/// deletion touches no stage of the pipe (which may be gone by then). Every job that attached its window
/// terms its chain before it is deleted (the worker aborts a job that has not ended).
class TcontainerSequencer : public TpipeSequencer
{
public:
    TcontainerSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe);
    ~TcontainerSequencer() override;

    TVortalWindow* window() const { return m_window.get(); }

protected:
    /// Attaches the window behind the built chain and makes it the last stage.
    Status beforeInit() override;
    /// Terms the chain, then unlinks the window from it.
    Status term(Status status) override;

private:
    /// Cuts the links between the window and the stage it was attached to; nothing when unattached.
    void detachWindow();

    std::unique_ptr<TVortalWindow> m_window;
};

} // namespace vortal
