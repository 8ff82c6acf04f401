#include "analysis/page/TMerrinSequencer.h"

#include "analysis/page/RegionList.h"
#include "analysis/stages/TpageAnalysis.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ModelState.h"
#include "core/base/ProfileScope.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <new>

namespace vortal {

namespace {

/// The profiler's kind bit of page analysis.
constexpr uint32_t kProfilePageAnalysis = 4;
/// Region rectangles go to the model at 300 dpi.
constexpr double kRegionResolution = 300.0;

} // namespace

TMerrinSequencer::TMerrinSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                                   PageAnalyserFactory factory)
    : TpipeSequencer(hub, imageId, pipe), m_factory(std::move(factory))
{
    setRunToCompletion(true);
    setLevel(level);
    setName("TMerrinSequencer");
}

TMerrinSequencer::~TMerrinSequencer()
{
    release();
}

Status TMerrinSequencer::buildPipe()
{
    // Profiling starts before the scale chain registers its stages' sections.
    Hub()->Services().profiler.start(kProfilePageAnalysis, getName());
    auto* scanner = dynamic_cast<cScannerPipe*>(pipe());
    if (scanner == nullptr || !m_source.hold(takeBufferSource(*this, kImageBuffer, level(), getImageId()), scanner))
        return LogError(kErrNoObject, "no pipe or no image to analyse");
    TfullImageSource* source = m_source.get();
    if (source->getProfileSlot() == Transform::kNoProfileSlot)
        source->setProfileSlot(Hub()->Services().profiler.registerSection(source->getName()));
    const ChainBuild built = scanner->buildScaleChain();
    if (built.status != kErrNone)
        return built.status;
    m_lastStage = built.last;
    return kErrNone;
}

Status TMerrinSequencer::beforeInit()
{
    (void)CoPutValue(kIMactivity, kActivityPageAnalysis);
    m_stage = std::make_unique<TpageAnalysis>(Hub(), m_factory);
    m_stage->setStageImage(ImageId(getImageId()));
    (void)m_stage->setSource(m_lastStage);
    m_stage->setProfileSlot(Hub()->Services().profiler.registerSection(m_stage->getName()));
    m_lastStage = m_stage.get();
    return kErrNone;
}

void TMerrinSequencer::afterTerm(Status outcome)
{
    if (outcome != kErrNone)
        (void)CoPutPointer(kIMpageRegionList, nullptr);
    else
        publishRegions();
    release();
    Hub()->Services().profiler.report();
}

void TMerrinSequencer::publishRegions()
{
    std::unique_ptr<RegionList> list;
    {
        const ProfileScope scope(Hub()->Services().profiler, m_stage->getProfileSlot());
        if (m_stage->analyse() != kErrNone) {
            // Cancelled during the analysis: as any cancelled job, no list and no completion.
            (void)CoPutPointer(kIMpageRegionList, nullptr);
            return;
        }
        const int32_t orientation = m_stage->orientation();
        const int32_t blank = m_stage->blankPageValue();
        const int32_t count = m_stage->regionCount();
        try {
            list = std::make_unique<RegionList>(count);
        } catch (const std::bad_alloc&) {
            (void)LogError(kErrNoMemory, "no memory for the region list");
            (void)CoPutPointer(kIMpageRegionList, nullptr);
            return;
        }
        const bool selection = !m_stage->analysisRect().pixelRect().isEmpty();
        for (int32_t i = 0; i < count; ++i) {
            RegionListItem& region = *list->item(i);
            region.skew = m_stage->regionSkew(i);
            region.rect = m_stage->regionRect(i);
            // The stage answers a found region's box on the bed. The model takes the region's own rectangle
            // as the image's source rectangle and derives the box from it and the skew again
            // (`kIMrotatedImageRect`); handing it the box would crop and deskew a box of the box.
            if (!selection)
                region.rect.unrotateBounds(region.skew);
            region.rect.setResolution(kRegionResolution);
            region.imageType = m_stage->regionImageType(i);
            region.orientation = orientation;
            region.blankPage = blank;
        }
    }
    if (!CoPutPointer(kIMpageRegionList, list.get())) {
        LogMessage(LogCategory::Pipelines, 0, "%s: nobody takes the region list", getName().c_str());
        return; // the list goes with this job
    }
    (void)list.release(); // the model's from here on
    CoPostMessageKeyed(kIMpageAnalysisDone, 0);
}

void TMerrinSequencer::release()
{
    if (m_stage) {
        // The stage hangs behind the pipe's chain: nothing of the pipe may point at it once it is gone.
        if (Transform* upstream = m_stage->upstream(); upstream != nullptr && upstream->downstream() == m_stage.get())
            (void)upstream->setDest(nullptr);
        (void)m_stage->setSource(nullptr);
        if (m_lastStage == m_stage.get())
            m_lastStage = nullptr;
        m_stage.reset();
    }
    m_source.release();
}

} // namespace vortal
