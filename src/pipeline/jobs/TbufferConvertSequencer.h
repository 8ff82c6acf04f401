#pragma once

#include "pipeline/frame/TpipeSequencer.h"
#include "pipeline/jobs/JobSupport.h"

#include <vector>

namespace vortal {

class cScannerPipe;
struct ChainBuild;

/// A conversion that rewrites one buffer (kind, level) through the temporary buffer of its kind. When the
/// conversion succeeds the temporary buffer becomes the buffer and the old buffer the temporary one; when it
/// fails or is cancelled the buffer keeps its content and the partial temporary buffer is cleared. A buffer
/// that is not valid is missing: error 46 with reportMissing, else nothing to do (-2).
class TbufferConvertSequencer : public TpipeSequencer
{
public:
    static constexpr int32_t kBudget = 131072;

    int32_t kind() const { return m_kind; }
    bool reportMissing() const { return m_reportMissing; }

protected:
    TbufferConvertSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t kind, int32_t level,
                            bool reportMissing);

    /// The concrete conversion's chain and whether it pulls the whole image at once.
    virtual ChainBuild buildChain(cScannerPipe& pipe) = 0;
    virtual bool pullsWholeImage(const cScannerPipe& pipe) const = 0;

    Status buildPipe() override;
    Status beforeInit() override;
    void afterTerm(Status outcome) override;

private:
    int32_t m_kind;
    bool m_reportMissing;
    HeldSource m_source;
    TImageRecDest* m_temporary = nullptr;
    std::vector<WrittenBuffer> m_direct;
};

} // namespace vortal
