#pragma once

#include "pipeline/jobs/JobSupport.h"
#include "pipeline/jobs/KeepAwake.h"
#include "pipeline/jobs/TcontainerSequencer.h"

#include <memory>

namespace vortal {

class CImageRecord;

/// The preview scan: the scan source's lines go through the image's preview chain into its record buffer
/// (image kind, the job's level) and, strip by strip, to the client through the window. The machine is kept
/// awake from the build to the end. On success the model hears `kIMprogressiveScanDone` for the image;
/// on failure the buffer that the chain started to fill is cleared.
class TprogressiveScanSequencer : public TcontainerSequencer
{
public:
    static constexpr int32_t kBudget = 4096;

    TprogressiveScanSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                              CImageRecord* record);
    ~TprogressiveScanSequencer() override;

    CImageRecord* record() const { return m_record; }

protected:
    Status buildPipe() override;
    Status beforeInit() override;
    void afterTerm(Status outcome) override;

private:
    CImageRecord* m_record; // handed over by the model; kept, not used
    WrittenBuffer m_output;
    std::unique_ptr<KeepAwake> m_awake;
};

} // namespace vortal
