#pragma once

#include "pipeline/frame/TpipeSequencer.h"
#include "pipeline/jobs/JobSupport.h"

#include <vector>

namespace vortal {

class cScannerPipe;
struct ChainBuild;

/// A job whose chain reads a buffer (image kind, the job's level) into analysing stages and writes no
/// buffer of its own, except the retinex mask that such a chain may compute. Completion is announced only
/// when the chain ended well; a failed or cancelled job clears a mask it started.
class TbufferAnalysisSequencer : public TpipeSequencer
{
public:
    static constexpr int32_t kBudget = 32768;

protected:
    TbufferAnalysisSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                             const char* name, uint32_t profileKind);

    virtual ChainBuild buildChain(cScannerPipe& pipe) = 0;
    /// Before the build: a log line of the job's own; nothing here.
    virtual void beforeBuild() {}
    /// After a successful end: the completion lines and values.
    virtual void completed() = 0;

    Status buildPipe() override;
    void afterTerm(Status outcome) override;

private:
    uint32_t m_profileKind;
    HeldSource m_source;
    std::vector<WrittenBuffer> m_masks;
};

} // namespace vortal
