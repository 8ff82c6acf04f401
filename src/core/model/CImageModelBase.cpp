#include "core/model/CImageModelBase.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "platform/os/MessageQueue.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vortal {

namespace {

/// Jobs whose name begins with this (any case) are the renders that CancelBkgndRenders removes.
constexpr std::string_view kRenderPrefix = "TRender";

bool isRenderName(std::string_view name)
{
    if (name.size() < kRenderPrefix.size())
        return false;
    return std::equal(kRenderPrefix.begin(), kRenderPrefix.end(), name.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

/// The ids the model publishes.
constexpr int32_t kPublishedIds[] = {kIMprogress, kIMbusyState, kIMactivity};

} // namespace

CImageModelBase::CImageModelBase(CollaboratorHub* hub, WorkerMode mode)
    : cCollaborator(hub), m_lock(hub->Services().lock)
{
    {
        std::scoped_lock guard(m_lock);
        RegisterIds();
    }
    if (mode == WorkerMode::kThread)
        m_thread = std::thread(&CImageModelBase::ThreadMain, this);
}

CImageModelBase::~CImageModelBase()
{
    StopWorker();
    std::scoped_lock guard(m_lock);
    DeleteCurrentJob();
    const auto all = [](const Tsequencer&) { return true; };
    m_foreground.takeIf(nullptr, all).clear();
    m_background.takeIf(nullptr, all).clear();
    for (const int32_t id : kPublishedIds)
        CoUnpublish(id);
}

void CImageModelBase::RegisterIds()
{
    CoSubscribeQuiet(kIMstartup);
    CoSubscribeQuiet(kIMshutdown);
    CoSubscribeQuiet(kIMsynchronize);
    for (const int32_t id : kPublishedIds)
        CoPublish(id);
}

Status CImageModelBase::Schedule(int32_t /*imageId*/, std::unique_ptr<Tsequencer> job, bool background)
{
    if (!job)
        return LogError(kErrNoObject, "Schedule: no job");
    {
        std::scoped_lock guard(m_lock);
        const std::string name = job->getName();
        JobQueue& queue = background ? m_background : m_foreground;
        queue.append(std::move(job));
        RemoveRedundant(queue);
        LogMessage(LogCategory::Sequence, 2, background ? "Schedule Bkgnd  %s" : "Schedule        %s",
                   name.c_str());
    }
    WakeWorker();
    return kErrNone;
}

// The walk: the candidate is the first waiting job (a job that never gives way ends the walk). Each later
// job L in turn is offered to the candidate; when the candidate is superseded by L it is dropped, and the
// job that followed it becomes the new candidate: the walk ends there when that job never gives way,
// otherwise it goes on with the job after L (when the new candidate is L itself, L is thus offered the
// jobs behind it). Jobs between a dropped candidate and L are not offered to anything. Only jobs at the
// front of the waiting jobs can be dropped. isSupersededBy and abort must not change the queues.
void CImageModelBase::RemoveRedundant(JobQueue& queue)
{
    Tsequencer* const head = queue.head();
    Tsequencer* candidate = head == m_current && head != nullptr ? head->getNext() : head;
    if (candidate == nullptr || candidate->neverRedundant())
        return;
    for (Tsequencer* later = candidate->getNext(); later != nullptr;) {
        Tsequencer* const after = later->getNext();
        if (candidate->isSupersededBy(later)) {
            Tsequencer* const following = candidate->getNext();
            candidate->abort(kErrCancelled);
            LogMessage(LogCategory::Sequence, 0, "Remove Redundant %s", candidate->getName().c_str());
            queue.take(candidate).reset();
            candidate = following;
            if (candidate->neverRedundant())
                return;
        }
        later = after;
    }
}

void CImageModelBase::FlushQueue(Queue queue, int32_t imageId)
{
    std::scoped_lock guard(m_lock);
    JobQueue& jobs = QueueOf(queue);
    if (!jobs.empty())
        LogMessage(LogCategory::Pipelines, 0, "CImageModelBase::FlushQueue, activity = %d", m_activity);
    FlushMatching(jobs, imageId, false);
}

void CImageModelBase::CancelBkgndRenders(int32_t imageId)
{
    std::scoped_lock guard(m_lock);
    for (const LogCategory category : {LogCategory::Sequence, LogCategory::Pipelines})
        LogMessage(category, 0, "CImageModelBase::CancelBkgndRenders, id = %d", imageId);
    FlushMatching(m_background, imageId, true);
}

void CImageModelBase::FlushMatching(JobQueue& queue, int32_t imageId, bool rendersOnly)
{
    auto taken = queue.takeIf(m_current, [&](const Tsequencer& job) {
        return (imageId == 0 || job.getImageId() == imageId) && (!rendersOnly || isRenderName(job.getName()));
    });
    for (auto& job : taken) {
        for (const LogCategory category : {LogCategory::Sequence, LogCategory::Pipelines})
            LogMessage(category, 0, rendersOnly ? "FlushRender %s" : "Flush %s", job->getName().c_str());
        job.reset();
    }
}

void CImageModelBase::FlushAndWait(int32_t imageId)
{
    std::scoped_lock guard(m_lock);
    FlushQueue(Queue::kForeground, imageId);
    FlushQueue(Queue::kBackground, imageId);
    if (m_current == nullptr)
        return;

    // The job running now may still touch the image; it has ended when the count of ended jobs moves on
    // (the current job changes only by ending). Meanwhile the worker's idle pass may have scheduled and
    // started new work for the image (the idle tick schedules what the image still needs), so after each
    // end the image's jobs are flushed again and a job of the image that runs then is waited for too (for
    // image 0, any job).
    const auto awaitedEnded = [this, imageId](uint64_t& endedBefore) {
        if (m_jobsEnded == endedBefore)
            return false;
        // Logged per job flushed only: the queues' activity line was logged by the first flush.
        FlushMatching(m_foreground, imageId, false);
        FlushMatching(m_background, imageId, false);
        if (m_current != nullptr && (imageId == 0 || m_current->getImageId() == imageId)) {
            endedBefore = m_jobsEnded;
            return false;
        }
        return true;
    };
    // Registered for the wake-ups while it waits; on every way out, a dispatched message that throws
    // included, the registration ends and a quit that was taken is posted again.
    struct Waiting
    {
        std::vector<std::shared_ptr<MessageQueue>>& waiters;
        const std::shared_ptr<MessageQueue> messages = MessageQueue::current();
        bool quitTaken = false;

        explicit Waiting(std::vector<std::shared_ptr<MessageQueue>>& list) : waiters(list)
        {
            waiters.push_back(messages);
        }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        ~Waiting()
        {
            const auto mine = std::find(waiters.begin(), waiters.end(), messages);
            if (mine != waiters.end())
                waiters.erase(mine);
            if (quitTaken)
                (void)messages->postQuit();
        }
    };
    uint64_t endedBefore = m_jobsEnded;
    Waiting waiting(m_waiters);
    for (;;) {
        // Messages run under the lock, as every event delivery does; they may re-enter the model.
        if (waiting.messages->dispatch().quit)
            waiting.quitTaken = true;
        if (awaitedEnded(endedBefore))
            break;
        // The worker posts a wake-up to this queue when a job ends, so this wait cannot miss it.
        const EngineLock::LetGo letGo(m_lock);
        (void)waiting.messages->wait(MessageQueue::kNoTimeout);
    }
}

void CImageModelBase::Startup() {}

void CImageModelBase::Shutdown()
{
    {
        std::scoped_lock guard(m_lock);
        FlushQueue(Queue::kForeground, 0);
        FlushQueue(Queue::kBackground, 0);
        m_running = false;
    }
    WakeWorker();
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return;
    bool ended = false;
    {
        const EngineLock::LetGo letGo(m_lock);
        std::unique_lock wake(m_wakeMutex);
        ended = m_wakeCondition.wait_for(wake, kShutdownWait, [this] { return m_threadEnded; });
    }
    if (ended) {
        const EngineLock::LetGo letGo(m_lock);
        m_thread.join();
    } else {
        LogMessage(LogCategory::Pipelines, 0, "CImageModelBase::Shutdown, worker still running after %d ms",
                   static_cast<int>(kShutdownWait.count()));
    }
}

void CImageModelBase::StopWorker()
{
    {
        std::scoped_lock guard(m_lock);
        m_running = false;
    }
    WakeWorker();
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return;
    const EngineLock::LetGo letGo(m_lock);
    m_thread.join();
}

CImageModelBase::Pass CImageModelBase::RunWorkerPass()
{
    std::scoped_lock guard(m_lock);
    if (!m_running) {
        DeleteCurrentJob();
        return Pass::kStopped;
    }
    return m_current != nullptr ? StepCurrentJob() : IdlePass();
}

CImageModelBase::Pass CImageModelBase::StepCurrentJob()
{
    Tsequencer* const job = m_current;
    (void)CoPutValue(kIMprogress, job->getProgress());
    const Status status = job->run();
    (void)CoPutValue(kIMprogress, job->getProgress());

    if (status != kErrNone && status != kErrCancelled) {
        FlushMatching(m_foreground, 0, false);
        FlushMatching(m_background, 0, false);
        (void)CoPutValue(kIMerrorCode, status);
    } else if (status == kErrCancelled) {
        const int32_t level = CoGetValue(kIMcancelLevel);
        if (level == kCancelUser || level == kCancelDevice || level == kCancelAll)
            FlushMatching(m_foreground, 0, false);
        if (level == kCancelAll)
            FlushMatching(m_background, 0, false);
        for (const LogCategory category :
             {LogCategory::Pipelines, LogCategory::Interface, LogCategory::Sequence})
            LogMessage(category, 0, "Cancelled  %d", level);
    }
    if (status == kErrNone && job->getState() != Tsequencer::kFinishedWorking)
        return Pass::kStepped;

    job->abort(kErrCancelled);
    m_activity = kActivityIdle;
    CoPostMessage(kIMactivity);
    EndCurrentJob();
    return Pass::kStepped;
}

CImageModelBase::Pass CImageModelBase::IdlePass()
{
    {
        // Wake-ups from here on are for what this pass does not see yet.
        std::lock_guard wake(m_wakeMutex);
        m_wakeRequested = false;
    }
    if (CoGetValue(kIMcancelLevel) != kCancelNone) {
        CoPostMessage(kIMcancelCleared);
        LogLine(LogCategory::Sequence, 0, "PipeThreadRoot - Clearing the Cancel");
        (void)CoPutValue(kIMcancelLevel, kCancelNone);
    }
    CoPostMessage(kIMidle);
    const bool started = StartSequence();
    if (m_foreground.empty() && m_syncPending) {
        m_syncPending = false;
        LogLine(LogCategory::Interface, 0, "Synchronize Complete");
        CoPostMessage(kIMsynchronizeDone);
    }
    return started ? Pass::kStarted : Pass::kIdle;
}

bool CImageModelBase::StartSequence()
{
    if (!m_foreground.empty()) {
        m_current = m_foreground.head();
        LogMessage(LogCategory::Pipelines, 0, "StartSequence - %s", m_current->getName().c_str());
        // An empty line opens each foreground job in the file-access log.
        LogLine(LogCategory::FileAccess, 0, "");
        LogMessage(LogCategory::FileAccess, 0, "Sch  %s", m_current->getName().c_str());
    } else if (!m_background.empty()) {
        m_current = m_background.head();
        LogMessage(LogCategory::Pipelines, 0, "StartBkgndSequence - %s", m_current->getName().c_str());
    }
    if (m_current == nullptr)
        return false;
    LogMessage(LogCategory::Interface, 0, "VORTAL  Begin %s", m_current->getName().c_str());
    return true;
}

void CImageModelBase::EndCurrentJob()
{
    Tsequencer* const job = m_current;
    std::unique_ptr<Tsequencer> ended;
    if (m_foreground.head() == job)
        ended = m_foreground.take(job);
    else if (m_background.head() == job)
        ended = m_background.take(job);
    else
        (void)LogError(kErrInvalid, "ended job heads no queue");
    m_current = nullptr;
    ++m_jobsEnded;
    ended.reset();
    AfterJobEnded();
    for (const auto& waiter : m_waiters)
        (void)waiter->post([] {});
}

void CImageModelBase::DeleteCurrentJob()
{
    if (m_current == nullptr)
        return;
    m_current->abort(kErrCancelled);
    m_activity = kActivityIdle;
    EndCurrentJob();
}

void CImageModelBase::WakeWorker()
{
    {
        std::lock_guard wake(m_wakeMutex);
        m_wakeRequested = true;
    }
    m_wakeCondition.notify_all();
}

void CImageModelBase::WaitForWork()
{
    std::unique_lock wake(m_wakeMutex);
    (void)m_wakeCondition.wait_for(wake, kIdleTick, [this] { return m_wakeRequested; });
}

void CImageModelBase::ThreadMain()
{
    for (Pass pass = RunWorkerPass(); pass != Pass::kStopped; pass = RunWorkerPass()) {
        if (pass == Pass::kIdle)
            WaitForWork();
    }
    {
        std::lock_guard wake(m_wakeMutex);
        m_threadEnded = true;
    }
    m_wakeCondition.notify_all();
}

int32_t CImageModelBase::CoPublisherGetValue(int32_t id)
{
    std::scoped_lock guard(m_lock);
    switch (id) {
    case kIMprogress:
        return m_current != nullptr ? m_current->getProgress() : 0;
    case kIMbusyState:
        if (m_current == nullptr)
            return kBusyIdle;
        return m_current == m_foreground.head() ? kBusyForeground : kBusyBackground;
    case kIMactivity:
        return m_activity;
    default:
        return 0;
    }
}

void CImageModelBase::CoPublisherPutValue(int32_t id, int32_t value)
{
    std::scoped_lock guard(m_lock);
    if (id == kIMactivity)
        m_activity = value;
}

void CImageModelBase::CoReceiveMessage(int32_t id)
{
    switch (id) {
    case kIMsynchronize: {
        {
            std::scoped_lock guard(m_lock);
            m_syncPending = true;
        }
        WakeWorker();
        break;
    }
    case kIMstartup:
        Startup();
        break;
    case kIMshutdown:
        Shutdown();
        break;
    default:
        break;
    }
}

size_t CImageModelBase::QueueLength(Queue queue) const
{
    std::scoped_lock guard(m_lock);
    return queue == Queue::kForeground ? m_foreground.size() : m_background.size();
}

std::vector<CImageModelBase::QueuedJob> CImageModelBase::QueuedJobs(Queue queue) const
{
    std::scoped_lock guard(m_lock);
    std::vector<QueuedJob> jobs;
    const JobQueue& jobQueue = queue == Queue::kForeground ? m_foreground : m_background;
    for (const Tsequencer* job = jobQueue.head(); job != nullptr; job = job->getNext())
        jobs.push_back({job->getName(), job->getImageId(), job->level()});
    return jobs;
}

Tsequencer* CImageModelBase::CurrentJob() const
{
    std::scoped_lock guard(m_lock);
    return m_current;
}

bool CImageModelBase::WorkerRunning() const
{
    return m_thread.joinable();
}

} // namespace vortal
