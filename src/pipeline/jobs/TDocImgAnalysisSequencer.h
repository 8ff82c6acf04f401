#pragma once

#include "pipeline/jobs/TbufferAnalysisSequencer.h"

namespace vortal {

/// The automatic document analysis over a buffer; a screen- or full-resolution analysis that ends well
/// completes the image's analysis.
class TDocImgAnalysisSequencer : public TbufferAnalysisSequencer
{
public:
    TDocImgAnalysisSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level);

protected:
    ChainBuild buildChain(cScannerPipe& pipe) override;
    void beforeBuild() override;
    void completed() override;
};

} // namespace vortal
