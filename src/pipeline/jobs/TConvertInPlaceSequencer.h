#pragma once

#include "pipeline/jobs/TbufferConvertSequencer.h"

namespace vortal {

/// Rotates or mirrors a buffer to the geometry its image asks for, through the temporary buffer; the whole
/// image at once except at the high-resolution level.
class TConvertInPlaceSequencer : public TbufferConvertSequencer
{
public:
    TConvertInPlaceSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t kind, int32_t level,
                             bool reportMissing);

protected:
    ChainBuild buildChain(cScannerPipe& pipe) override;
    bool pullsWholeImage(const cScannerPipe& pipe) const override;
};

} // namespace vortal
