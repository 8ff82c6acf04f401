#pragma once

#include "pipeline/frame/TpipeSequencer.h"
#include "pipeline/jobs/JobSupport.h"
#include "platform/page/PageAnalyser.h"

#include <memory>

namespace vortal {

class TpageAnalysis;

/// The page-analysis job of a scan-bed capture: replays the image's buffer of the job's level through the
/// pipe's scale chain into a page-analysis stage, has the stage analyse what passed, and hands the regions
/// found to the model as a new `RegionList` put to `kIMpageRegionList`, then posts `kIMpageAnalysisDone`
/// keyed with key 0. The model owns a list it was given.
///
/// A failed or cancelled job (a cancel during the analysis included) puts a null list and posts nothing,
/// so the model makes no images. A list nobody takes is deleted here, as is one that cannot be made
/// (`kErrNoMemory` logged, a null list put, nothing posted).
///
/// Runs to completion on the model's worker thread; the analysis itself runs with the engine lock let go.
/// The stage and the buffer source live only while the job runs.
class TMerrinSequencer : public TpipeSequencer
{
public:
    /// `pipe` must be the image's `cScannerPipe`; `factory` makes the stage's analyser (Leptonica's unless
    /// a test gives another).
    TMerrinSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                     PageAnalyserFactory factory = defaultPageAnalyserFactory());
    ~TMerrinSequencer() override;

    /// The stage of the running job; null outside it.
    TpageAnalysis* stage() const { return m_stage.get(); }

protected:
    Status buildPipe() override;
    Status beforeInit() override;
    void afterTerm(Status outcome) override;

private:
    /// Analyses and hands the list over (the job ended well).
    void publishRegions();
    /// Cuts the stage out of the pipe's chain and deletes it; lets go of the source.
    void release();

    PageAnalyserFactory m_factory;
    std::unique_ptr<TpageAnalysis> m_stage;
    HeldSource m_source;
};

} // namespace vortal
