#pragma once

#include "pipeline/jobs/TbufferAnalysisSequencer.h"

namespace vortal {

/// The automatic photo analysis over a buffer; a full-resolution analysis that ends well completes the
/// image's analysis.
class TimageAnalysisSequencer : public TbufferAnalysisSequencer
{
public:
    TimageAnalysisSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level);

protected:
    ChainBuild buildChain(cScannerPipe& pipe) override;
    void completed() override;
};

} // namespace vortal
