#pragma once

#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

/// The pipe of colour and black-and-white negative film: the negative linearisation, the photo stage, the
/// cross-channel correction, the colour matrix and, when the device works with its density calibration
/// (`kIMhwDensityMode` not 0 at construction), the extra render curve and the density photo stage.
class cScannerNegativePipe : public cScannerPipe
{
public:
    cScannerNegativePipe(CollaboratorHub* hub, int32_t imageId, bool noStages = false,
                         const StageFactory& factory = productionStageFactory());

protected:
    std::span<const ChainRow> chainRows() const override;
};

} // namespace vortal
