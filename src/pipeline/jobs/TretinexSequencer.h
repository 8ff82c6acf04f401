#pragma once

#include "pipeline/jobs/TbufferAnalysisSequencer.h"

namespace vortal {

/// Computes the image's retinex mask from a buffer; the mask counts only when the job ends well.
class TretinexSequencer : public TbufferAnalysisSequencer
{
public:
    TretinexSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level);

protected:
    ChainBuild buildChain(cScannerPipe& pipe) override;
    void completed() override;
};

} // namespace vortal
