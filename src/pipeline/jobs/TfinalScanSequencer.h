#pragma once

#include "pipeline/frame/TpipeSequencer.h"
#include "pipeline/jobs/JobSupport.h"
#include "pipeline/jobs/KeepAwake.h"

#include <memory>

namespace vortal {

class TImageRecDest;

/// The final scan: the scan source's lines go through the image's final-scan chain into the buffer the
/// model gives (the high-resolution one), in one run of large chunks with the cancel level checked before
/// each. No client delivery. The machine is kept awake from the build to the end; the end posts go out
/// whatever the outcome, and a failed scan's partial buffer is cleared.
class TfinalScanSequencer : public TpipeSequencer
{
public:
    static constexpr int32_t kBudget = 524288;

    TfinalScanSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                        TImageRecDest* output);
    ~TfinalScanSequencer() override;

protected:
    Status buildPipe() override;
    Status beforeInit() override;
    Status afterInit() override;
    void afterTerm(Status outcome) override;

private:
    WrittenBuffer m_output;
    std::unique_ptr<KeepAwake> m_awake;
};

} // namespace vortal
