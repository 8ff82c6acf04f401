#pragma once

#include "pipeline/jobs/TbufferConvertSequencer.h"

namespace vortal {

/// Brings a buffer to the standard orientation and format through the temporary buffer.
class TConvertToStdFmtSequencer : public TbufferConvertSequencer
{
public:
    TConvertToStdFmtSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t kind, int32_t level,
                              bool reportMissing);

protected:
    ChainBuild buildChain(cScannerPipe& pipe) override;
    bool pullsWholeImage(const cScannerPipe& pipe) const override;
};

} // namespace vortal
