#pragma once

#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

/// The pipe of reflective photographs: the print linearisation, photo tone and colour matrix, and the
/// chains of every job whose stages depend on the material.
class cScannerPrintPipe : public cScannerPipe
{
public:
    cScannerPrintPipe(CollaboratorHub* hub, int32_t imageId, bool noStages = false,
                      const StageFactory& factory = productionStageFactory());

protected:
    std::span<const ChainRow> chainRows() const override;
};

} // namespace vortal
