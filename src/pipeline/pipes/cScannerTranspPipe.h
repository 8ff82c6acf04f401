#pragma once

#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

/// The pipe of slides and other transparencies: the transparency linearisation, photo tone and colour
/// matrix, and the chains of every job whose stages depend on the material.
class cScannerTranspPipe : public cScannerPipe
{
public:
    cScannerTranspPipe(CollaboratorHub* hub, int32_t imageId, bool noStages = false,
                       const StageFactory& factory = productionStageFactory());

    /// True when the media type seen at construction was a black-and-white slide (6, 10, 14): the
    /// linearisation works in grey.
    bool monochromeLinearisation() const { return m_monochrome; }

protected:
    std::span<const ChainRow> chainRows() const override;

private:
    bool m_monochrome = false;
};

} // namespace vortal
