#pragma once

#include "pipeline/frame/TpipeSequencer.h"
#include "pipeline/jobs/JobSupport.h"

namespace vortal {

/// Makes the image's lower-resolution buffer (image kind, destination level) from a higher one. When it
/// fails the partial buffer is cleared and the image asks for a source scale again.
class TsourceScaleSequencer : public TpipeSequencer
{
public:
    TsourceScaleSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t sourceLevel,
                          int32_t destinationLevel);
    ~TsourceScaleSequencer() override;

protected:
    Status buildPipe() override;
    void afterTerm(Status outcome) override;

private:
    int32_t m_destinationLevel;
    HeldSource m_source;
    WrittenBuffer m_output;
};

} // namespace vortal
