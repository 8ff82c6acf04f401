#pragma once

#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

/// The pipe of documents, whatever the media type: scans go through the smoothing stage, renders
/// through the print linearisation, the document print analysis and the print matrix, sharpened with the
/// sharpening map. Documents have no retinex chain.
class cScannerDocPipe : public cScannerPipe
{
public:
    cScannerDocPipe(CollaboratorHub* hub, int32_t imageId, bool noStages = false,
                    const StageFactory& factory = productionStageFactory());

protected:
    std::span<const ChainRow> chainRows() const override;
};

} // namespace vortal
