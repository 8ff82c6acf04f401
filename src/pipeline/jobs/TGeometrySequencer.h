#pragma once

#include "core/base/TinchRect.h"
#include "pipeline/frame/TpipeSequencer.h"
#include "pipeline/jobs/JobSupport.h"

namespace vortal {

/// Makes the image's buffer (image kind, the job's level; or its temporary buffer) from a region of the
/// source image. The job keeps its own copy of the region. When it fails the partial buffer is cleared
/// and, unless it wrote the temporary buffer, the image's lifted image counts as invalid again.
class TGeometrySequencer : public TpipeSequencer
{
public:
    static constexpr int32_t kBudget = 131072;

    TGeometrySequencer(CollaboratorHub* hub, int32_t sourceImageId, int32_t imageId, Tpipe* pipe,
                       const TinchRect& geometry, int32_t level, bool toTemp);
    ~TGeometrySequencer() override;

    const TinchRect& geometry() const { return m_geometry; }
    int32_t sourceImageId() const { return m_sourceImageId; }

protected:
    Status buildPipe() override;
    Status beforeInit() override;
    void afterTerm(Status outcome) override;

private:
    int32_t m_sourceImageId;
    TinchRect m_geometry;
    bool m_toTemp;
    HeldSource m_source;
    WrittenBuffer m_output;
};

} // namespace vortal
