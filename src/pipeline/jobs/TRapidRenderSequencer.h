#pragma once

#include "core/base/TpixelRect.h"
#include "pipeline/jobs/JobSupport.h"
#include "pipeline/jobs/TcontainerSequencer.h"

namespace vortal {

/// A fast render to the client from the full-resolution buffer, or from the screen-resolution one when
/// the image has no full-resolution buffer. Any newer rapid render, of any image, replaces one that has
/// not started.
class TRapidRenderSequencer : public TcontainerSequencer
{
public:
    static constexpr int32_t kBudget = 131072;

    /// A null target is the empty rectangle.
    TRapidRenderSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, const TpixelRect* target);

    bool isSupersededBy(Tsequencer* newer) override;
    const TpixelRect& target() const { return m_target; }

protected:
    Status buildPipe() override;
    Status beforeInit() override;
    void afterTerm(Status outcome) override;

private:
    HeldSource m_source;
    TpixelRect m_target;
};

} // namespace vortal
