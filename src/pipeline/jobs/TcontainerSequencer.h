#pragma once

#include "pipeline/frame/TpipeSequencer.h"

#include <memory>

namespace vortal {

class TVortalWindow;

/// A pipe job that delivers its pixels to the client: its window destination goes at the end of the
/// chain the job builds. Whole-image jobs make the window quiet (one image at the end).
///
/// The job owns the window. When the job is deleted the window is unlinked from the stage it was
/// attached to, so that no stage of the pipe keeps a link to a deleted window.
class TcontainerSequencer : public TpipeSequencer
{
public:
    TcontainerSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe);
    ~TcontainerSequencer() override;

    TVortalWindow* window() const { return m_window.get(); }

protected:
    /// Attaches the window behind the built chain and makes it the last stage.
    Status beforeInit() override;

private:
    std::unique_ptr<TVortalWindow> m_window;
};

} // namespace vortal
