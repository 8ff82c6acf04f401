#pragma once

#include "core/base/TpixelRect.h"
#include "pipeline/jobs/JobSupport.h"
#include "pipeline/jobs/TcontainerSequencer.h"

namespace vortal {

class cScannerPipe;
struct ChainBuild;

/// Renders a stored buffer (image kind, the job's level) to the client as one bitmap: the thumbnail
/// render (mode 3), the render sized to the target (mode 2) or the full render to the target (any other
/// mode). A newer render of the same class, image, level and mode replaces one that has not started.
class TRenderSequencer : public TcontainerSequencer
{
public:
    static constexpr int32_t kBudget = 131072;
    static constexpr int32_t kThumbnailMode = 3;
    static constexpr int32_t kSizedMode = 2;

    /// A null target is the empty rectangle.
    TRenderSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                     const TpixelRect* target, int32_t mode);

    bool isSupersededBy(Tsequencer* newer) override;
    int32_t mode() const { return m_mode; }
    const TpixelRect& target() const { return m_target; }

protected:
    /// For the document form: names itself and does not announce its making.
    struct Quiet
    {};
    TRenderSequencer(Quiet, CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                     const TpixelRect* target, int32_t mode);

    Status buildPipe() override;
    Status beforeInit() override;
    void afterTerm(Status outcome) override;

private:
    HeldSource m_source;
    TpixelRect m_target;
    int32_t m_mode;
};

} // namespace vortal
