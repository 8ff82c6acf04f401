/*
 * Renders one stored buffer to the client, with the mode choosing among three chains. buildPipe
 * holds the source at the job's level and builds the chain; unlike the rapid render, it tries no
 * other level. beforeInit publishes the activity and the mode, and afterTerm reports the profile
 * and drops the source.
 */
#include "pipeline/jobs/TRenderSequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <cstdio>
#include <typeinfo>

namespace vortal {

namespace {

constexpr uint32_t kProfileRender = 1;
constexpr int32_t kActivityRender = 6;

} // namespace

// Sets up all but the name and the log line, which the public constructor or a derived class adds.
TRenderSequencer::TRenderSequencer(Quiet, CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                                   const TpixelRect* target, int32_t mode)
    : TcontainerSequencer(hub, imageId, pipe), m_target(target != nullptr ? *target : TpixelRect{}),
      m_mode(mode)
{
    setLevel(level);
    setBudget(kBudget);
    setWholeImage(true);
    // Lets the queue drop a waiting render for a newer one, as isSupersededBy decides.
    setNeverRedundant(false);
}

TRenderSequencer::TRenderSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                                   const TpixelRect* target, int32_t mode)
    : TRenderSequencer(Quiet{}, hub, imageId, pipe, level, target, mode)
{
    char name[kMaxNameLength + 1];
    std::snprintf(name, sizeof name, "TRenderSequencer  %s  <%d>", resLevelLogName(level), imageId);
    setName(name);
    LogMessage(LogCategory::Pipelines, 0, "Instantiating %s", getName().c_str());
}

bool TRenderSequencer::isSupersededBy(Tsequencer* newer)
{
    auto* other = dynamic_cast<TRenderSequencer*>(newer);
    // The cast alone would also accept a derived job; comparing the dynamic types keeps a
    // TDocRenderSequencer from replacing a plain render. Jobs that differ in mode, say 2 and 3,
    // both stay.
    return other != nullptr && typeid(*other) == typeid(*this) && other->getImageId() == getImageId() &&
           other->level() == level() && other->m_mode == m_mode;
}

Status TRenderSequencer::buildPipe()
{
    Hub()->Services().profiler.start(kProfileRender, getName());
    auto* scanner = dynamic_cast<cScannerPipe*>(pipe());
    // The pipe is tested first, so no source is fetched without one.
    if (scanner == nullptr ||
        !m_source.hold(takeBufferSource(*this, kImageBuffer, level(), getImageId()), scanner))
        return LogError(kErrNoObject, "no pipe or no image to render");
    ChainBuild built;
    // The thumbnail chain takes no target, so m_target has no effect in mode 3; mode 1, for
    // instance, falls to the full render.
    if (m_mode == kThumbnailMode)
        built = scanner->buildThumbnailRenderChain();
    else if (m_mode == kSizedMode)
        built = scanner->buildSizedRenderChain(&m_target);
    else
        built = scanner->buildRenderChain(&m_target);
    if (built.status != kErrNone)
        return built.status;
    m_lastStage = built.last;
    return kErrNone;
}

Status TRenderSequencer::beforeInit()
{
    (void)CoPutValue(kIMactivity, kActivityRender);
    (void)CoPutValue(kIMactiveRenderMode, m_mode);
    // Both values are published before the base step, whose status decides the result.
    return TcontainerSequencer::beforeInit();
}

void TRenderSequencer::afterTerm(Status /*outcome*/)
{
    Hub()->Services().profiler.report();
    m_source.release();
}

} // namespace vortal
