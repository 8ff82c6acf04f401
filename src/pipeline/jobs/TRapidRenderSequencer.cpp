/*
 * Renders to the client through a chain built for speed, from whichever of two stored buffers the
 * image has. buildPipe picks the source and corrects the job's level to match it. beforeInit then
 * publishes the activity and render mode around the base class's own step, and afterTerm lets the
 * source go.
 */
#include "pipeline/jobs/TRapidRenderSequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <cstdio>

namespace vortal {

namespace {

constexpr int32_t kActivityRender = 6;
constexpr int32_t kRapidRenderMode = 1;

} // namespace

// The target is copied, so the caller's rectangle need not outlive the constructor.
TRapidRenderSequencer::TRapidRenderSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe,
                                             const TpixelRect* target)
    : TcontainerSequencer(hub, imageId, pipe), m_target(target != nullptr ? *target : TpixelRect{})
{
    setLevel(kFullRes);
    char name[kMaxNameLength + 1];
    std::snprintf(name, sizeof name, "TRapidRenderSequencer <%d>", imageId);
    setName(name);
    LogMessage(LogCategory::Pipelines, 0, "Instantiating %s", getName().c_str());
    setBudget(kBudget);
    setWholeImage(true);
    setNeverRedundant(false);
}

bool TRapidRenderSequencer::isSupersededBy(Tsequencer* newer)
{
    // The image id is not compared: a waiting rapid render of image 3 gives way to one of image 7.
    return dynamic_cast<TRapidRenderSequencer*>(newer) != nullptr;
}

Status TRapidRenderSequencer::buildPipe()
{
    auto* scanner = dynamic_cast<cScannerPipe*>(pipe());
    if (scanner == nullptr)
        return LogError(kErrNoObject, "no pipe for the rapid render");
    // hold answers false for a null source, which leads to the screen-resolution try; level() then
    // names the buffer really read.
    if (!m_source.hold(takeBufferSource(*this, kImageBuffer, kFullRes, getImageId()), scanner)) {
        setLevel(kScreenRes);
        if (!m_source.hold(takeBufferSource(*this, kImageBuffer, kScreenRes, getImageId()), scanner))
            return LogError(kErrNoObject, "no image to render");
    }
    const ChainBuild built = scanner->buildRapidRenderChain(&m_target);
    if (built.status != kErrNone)
        return built.status;
    m_lastStage = built.last;
    return kErrNone;
}

Status TRapidRenderSequencer::beforeInit()
{
    (void)CoPutValue(kIMactivity, kActivityRender);
    // The base's status is kept while the render mode is published, so the mode is set even when
    // that step fails.
    const Status attached = TcontainerSequencer::beforeInit();
    (void)CoPutValue(kIMactiveRenderMode, kRapidRenderMode);
    return attached;
}

void TRapidRenderSequencer::afterTerm(Status /*outcome*/)
{
    // The source is let go after success and failure alike.
    m_source.release();
}

} // namespace vortal
