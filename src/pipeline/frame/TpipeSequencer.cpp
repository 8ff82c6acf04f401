#include "pipeline/frame/TpipeSequencer.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ProfileScope.h"

#include <algorithm>
#include <limits>

namespace vortal {

namespace {

/// Stopwatch slots of the pipe jobs: one logged in "Pipelines", one in "FileAccess".
constexpr int32_t kPipelinesWatch = 0;
constexpr int32_t kFileAccessWatch = 1;
/// A device progress of this much ends the first half of a device event.
constexpr int32_t kDeviceProgressDone = 100;

} // namespace

TpipeSequencer::TpipeSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe)
    : Tsequencer(hub, imageId), m_pipe(pipe), m_lineBuffer(std::make_unique<TlineBuffer>(&m_map))
{
    setRunToCompletion(false);
}

TpipeSequencer::~TpipeSequencer() = default;

Status TpipeSequencer::buildPipe()
{
    return kErrNone;
}

int32_t TpipeSequencer::profileSlot()
{
    if (m_lastStage->getProfileSlot() == Transform::kNoProfileSlot)
        m_lastStage->setProfileSlot(Hub()->Services().profiler.registerSection(m_lastStage->getName()));
    return m_lastStage->getProfileSlot();
}

Status TpipeSequencer::init()
{
    EngineServices& services = Hub()->Services();
    services.stopwatches.startFixed(kPipelinesWatch, LogCategory::Pipelines, getName());
    services.stopwatches.startFixed(kFileAccessWatch, LogCategory::FileAccess, getName());
    if (m_progressMessage != 0)
        CoPublish(m_progressMessage);
    LogLine(LogCategory::Sequence, 0, "");
    LogMessage(LogCategory::Sequence, 0, "Sequencer - %s", getName().c_str());
    m_linesDone = 0;
    m_endedWell = false;
    m_progressHigh = m_progressStart;

    Status result = buildPipe();
    if (result == kErrNone && m_lastStage == nullptr)
        result = LogError(kErrInvalid, "no chain was built");
    if (result == kErrNone) {
        services.profiler.setPhase(Profiler::kPhaseInit);
        result = beforeInit();
    }
    if (result != kErrNone)
        return result;

    {
        const ProfileScope scope(services.profiler, profileSlot());
        result = m_lastStage->init();
        if (result == kErrNone) {
            result = afterInit();
            setState(kInitialized);
            LogLine(LogCategory::Sequence, 0, "State - Initialized");
        }
        if (result == kErrNone) {
            m_map = m_lastStage->getOutputMap();
            if (m_initMessage != 0)
                CoPostMessage(m_initMessage);
        }
    }
    services.profiler.setPhase(Profiler::kPhaseDoWork);
    return result;
}

int32_t TpipeSequencer::chunkLines() const
{
    const int64_t bytesPerLine = m_map.bytesPerLine();
    if (m_wholeImage || m_budget < 1 || bytesPerLine <= 0)
        return std::max(m_map.height(), 0);
    const int64_t lines = std::max<int64_t>(m_budget / bytesPerLine, kMinChunkLines);
    return static_cast<int32_t>(std::min<int64_t>(lines, std::numeric_limits<int32_t>::max()));
}

Status TpipeSequencer::doWork()
{
    if (m_lastStage == nullptr)
        return LogError(kErrInvalid, "no chain to pull");
    if (getState() != kDoingWork) {
        LogMessage(LogCategory::Sequence, 0, "State - DoingWork    Height=%d", m_map.height());
        setState(kDoingWork);
    }
    if (!m_lineBuffer->resize(chunkLines()))
        return LogError(kErrNoMemory, "chunk buffer");

    Status result = beforeChunk();
    if (result != kErrNone)
        return result;
    // Safe point: a client thread waiting for the engine lock gets its turn before the pull.
    (void)Hub()->Services().lock.handOver();
    int32_t lines = m_lineBuffer->lines();
    {
        const ProfileScope scope(Hub()->Services().profiler, profileSlot());
        result = m_lastStage->getImage(&lines, m_lineBuffer.get());
    }
    if (result != kErrNone)
        return result;
    m_linesDone += lines;
    if (m_progressMessage != 0)
        CoPostMessage(m_progressMessage);
    LogMessage(LogCategory::Sequence, 3, "GetImage  Lines=%d   Accum=%d", lines, m_linesDone);
    if (lines == 0 || m_linesDone == m_map.height()) {
        setState(kFinishedWorking);
        LogLine(LogCategory::Sequence, 0, "State - FinishedWorking (doWork)");
    }
    return afterChunk();
}

Status TpipeSequencer::term(Status status)
{
    EngineServices& services = Hub()->Services();
    services.profiler.setPhase(Profiler::kPhaseTerm);
    Status chainResult = kErrNone;
    if (m_lastStage != nullptr) {
        const ProfileScope scope(services.profiler, profileSlot());
        beforeTerm(status);
        chainResult = m_lastStage->term();
        // The end hooks get the job's real outcome: a chain that failed to close its output is no success.
        afterTerm(status != kErrNone ? status : chainResult);
    } else {
        beforeTerm(status);
        afterTerm(status);
    }
    const Status outcome = status != kErrNone ? status : chainResult;
    if (outcome == kErrNone) {
        // Only now is the job whole: the end of the range, posted once more for the progress readers.
        m_endedWell = true;
        if (m_progressMessage != 0)
            CoPostMessage(m_progressMessage);
    }
    (void)m_lineBuffer->resize(0); // freeing cannot fail
    if (m_doneMessage != 0)
        CoPostMessage(m_doneMessage);
    setState(kFinishedWorking);
    LogLine(LogCategory::Sequence, 0, "State - FinishedWorking (term)");
    m_linesDone = 0;
    services.stopwatches.stop(kPipelinesWatch, LogCategory::Pipelines, getName());
    services.stopwatches.stop(kFileAccessWatch, LogCategory::FileAccess, getName());
    LogMessage(LogCategory::Interface, 0, "VORTAL  End       %s", getName().c_str());
    return outcome;
}

int32_t TpipeSequencer::getProgress()
{
    if (m_endedWell)
        return m_progressEnd;
    int32_t progress = m_progressStart;
    if (m_linesDone != 0 && m_map.height() != 0)
        progress = static_cast<int32_t>(m_progressStart + int64_t{m_progressEnd - m_progressStart} *
                                                              m_linesDone / m_map.height());
    if (CoGetValue(kIMdeviceEvent) != 0) {
        const int32_t device = CoGetValue(kIMdeviceEventProgress);
        if (device == kDeviceProgressDone)
            (void)CoPutValue(kIMdeviceEvent, 1);
        progress = static_cast<int32_t>((int64_t{device} + progress) / 2);
    }
    // Below the end until the job has ended well (the last chunk is not yet the stored image), and never
    // back (a device event averaging a low device progress, the lines reset at term).
    if (m_progressEnd > m_progressStart)
        progress = std::min(progress, m_progressEnd - 1);
    progress = std::max(progress, m_progressHigh);
    m_progressHigh = progress;
    return progress;
}

int32_t TpipeSequencer::answerProgress(int32_t id)
{
    return m_progressMessage != 0 && id == m_progressMessage ? getProgress() : 0;
}

int32_t TpipeSequencer::CoPublisherGetValue(int32_t id)
{
    return answerProgress(id);
}

} // namespace vortal
