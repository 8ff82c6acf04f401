#pragma once

#include "core/base/EngineLock.h"
#include "core/base/ModelState.h"
#include "core/base/Status.h"
#include "core/base/cCollaborator.h"
#include "core/model/JobQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortal {

class MessageQueue;

/// The base of the image model: the engine's two job queues and the worker thread that runs them.
///
/// The foreground queue holds work the client waits for, the background queue work that may run later.
/// The worker (PipeThreadRoot) runs one step of one job at a time, foreground first, deletes each job when
/// it ends, turns job failures into the engine error, flushes queues on cancels, answers synchronisation
/// requests and posts the idle tick whenever it has nothing to run. The running job stays at the head of
/// its queue until it ends; flushing never touches it.
///
/// Locking: every member takes the engine's lock (hub->Services().lock), and the worker holds it for a
/// whole pass (a job step or an idle pass), so the queues, the running job and the published values are
/// never seen half changed. Between passes, and at the safe points inside a step where the job hands the
/// lock over, a waiting client thread gets its turn. Every wait for the other thread lets go of the lock
/// completely. The worker sleeps on a condition: scheduling a job, a synchronisation request and a stop
/// wake it at once, and when nothing wakes it the idle tick still comes every kIdleTick.
///
/// Lifetime: the worker starts in the constructor and is stopped and joined before the model is gone.
/// Shutdown stops it and waits at most kShutdownWait; the destructor stops and joins it if it still runs,
/// so no thread ever runs on a destroyed model. A derived model whose parts the worker reaches (through
/// the hub or virtual calls) calls StopWorker() first in its own destructor. A job still current when
/// the loop ends is terminated and deleted; every job is deleted exactly once, by its queue's owner.
class CImageModelBase : public cCollaborator
{
public:
    enum class Queue : uint8_t
    {
        kForeground,
        kBackground,
    };

    /// How the worker is run: by its own thread, or pass by pass by the caller (tests).
    enum class WorkerMode : uint8_t
    {
        kThread,
        kManual,
    };

    /// What one pass of the worker loop did.
    enum class Pass : uint8_t
    {
        kStepped, ///< a step of the current job ran
        kStarted, ///< an idle pass that made a job current
        kIdle,    ///< an idle pass that found nothing to start
        kStopped, ///< the loop has ended (running is false)
    };

    /// Longest pause of the worker while idle: the idle tick comes at least this often.
    static constexpr std::chrono::milliseconds kIdleTick{100};
    /// Longest wait of Shutdown for the worker thread to end.
    static constexpr std::chrono::milliseconds kShutdownWait{2000};

    /// The hub must not be null and must outlive the model. With kThread the worker starts at once, so a
    /// model with derived parts is built under the engine lock (as the engine's constructor does): the
    /// worker's first pass then waits until the whole model, and what it put on the hub, is built.
    explicit CImageModelBase(CollaboratorHub* hub, WorkerMode mode = WorkerMode::kThread);
    ~CImageModelBase() override;

    /// Appends the job to a queue (background or foreground) and lets newer jobs supersede waiting ones
    /// (RemoveRedundant); the queue owns the job. A null job is error kErrNoObject. The image id is the
    /// caller's; the job carries its own.
    Status Schedule(int32_t imageId, std::unique_ptr<Tsequencer> job, bool background);
    /// Deletes every waiting job of the queue for the image id (every waiting job for 0); never the
    /// running job.
    void FlushQueue(Queue queue, int32_t imageId);
    /// As FlushQueue on the background queue, but only jobs whose name begins with "TRender" (any case).
    void CancelBkgndRenders(int32_t imageId);
    /// Flushes both queues for the image id, then, while the job that was running then still runs,
    /// dispatches the calling thread's messages (with the lock let go in between). Each time a job ends
    /// the image's jobs are flushed again, and a job of the image (for 0: any job) that the worker has
    /// started meanwhile is waited for too, so no job works on the image when the call returns. A quit
    /// taken meanwhile does not end the wait; it is posted again before the call returns. Called on the
    /// client's thread, never on the worker's.
    void FlushAndWait(int32_t imageId);

    /// Empty here; the derived model parts start listening.
    virtual void Startup();
    /// Flushes both queues, ends the worker loop and waits at most kShutdownWait for the thread, logging
    /// when the wait ran out (the destructor then joins it).
    virtual void Shutdown();
    /// Ends the worker loop and joins the thread; idempotent. Called by Shutdown's stop (with a bounded
    /// wait) and by destructors (without a bound).
    void StopWorker();

    /// One pass of the worker loop: a step of the current job, or an idle pass. After the loop has been
    /// stopped it terminates and deletes a job still current and answers kStopped. The thread calls it
    /// in its loop; with WorkerMode::kManual a test calls it instead.
    Pass RunWorkerPass();

    // Published values and messages (cCollaborator).
    int32_t CoPublisherGetValue(int32_t id) override;
    void CoPublisherPutValue(int32_t id, int32_t value) override;
    void CoReceiveMessage(int32_t id) override;
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;
    using cCollaborator::CoReceiveMessage;

    /// One job of a queue as a test or a diagnostic sees it.
    struct QueuedJob
    {
        std::string name;
        int32_t imageId = 0;
        int32_t level = 0;

        friend bool operator==(const QueuedJob&, const QueuedJob&) = default;
    };

    /// For tests and diagnostics.
    size_t QueueLength(Queue queue) const;
    /// The queue's jobs in order, the running one (its head) included.
    std::vector<QueuedJob> QueuedJobs(Queue queue) const;
    Tsequencer* CurrentJob() const;
    bool WorkerRunning() const;

protected:
    EngineLock& Lock() const { return m_lock; }
    /// Called under the lock each time the worker has deleted an ended job; empty here. What a job's own
    /// messages ask to delete (its image's record or pipe) is deleted here, once the job no longer holds it.
    virtual void AfterJobEnded() {}

private:
    void RegisterIds();
    JobQueue& QueueOf(Queue queue) { return queue == Queue::kForeground ? m_foreground : m_background; }
    /// Lets a newer job of the queue supersede the first waiting one (see the .cpp for the walk).
    void RemoveRedundant(JobQueue& queue);
    void FlushMatching(JobQueue& queue, int32_t imageId, bool rendersOnly);
    Pass StepCurrentJob();
    Pass IdlePass();
    bool StartSequence();
    /// Takes the ended current job out of its queue and deletes it, then wakes the threads waiting for it.
    void EndCurrentJob();
    /// The loop's end: a job still current is terminated and deleted.
    void DeleteCurrentJob();
    void WakeWorker();
    /// Waits for a wake-up or kIdleTick, outside the engine lock.
    void WaitForWork();
    void ThreadMain();

    EngineLock& m_lock;
    JobQueue m_foreground;
    JobQueue m_background;
    Tsequencer* m_current = nullptr; ///< the running job, the head of one queue; null when none
    uint64_t m_jobsEnded = 0;        ///< jobs taken out of the current place so far, for FlushAndWait
    int32_t m_activity = kActivityIdle;
    bool m_syncPending = false;
    bool m_running = true;
    /// Message queues of threads waiting in FlushAndWait; each is sent a wake-up when a job ends.
    std::vector<std::shared_ptr<MessageQueue>> m_waiters;

    // The worker's wake-up and end, outside the engine lock.
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_wakeRequested = false;
    bool m_threadEnded = false;
    std::thread m_thread;
};

} // namespace vortal
