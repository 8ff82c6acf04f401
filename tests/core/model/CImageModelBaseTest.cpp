/*
 * Drives an image model's job queues pass by pass on the test's thread and checks how jobs are
 * started, stepped, superseded, flushed and waited for. Scripted jobs and a listener write to one
 * event log, so many expectations compare log entries, while others read values published through
 * the hub. The model is in manual mode: a job advances when RunWorkerPass is called, either
 * directly or from a message that FlushAndWait dispatches. One pass starts a job, the next
 * initialises it, and later ones carry out its steps.
 */
#include "core/model/CImageModelBase.h"

#include "core/model/FakeJob.h"
#include "platform/os/MessageQueue.h"
#include "support/Watchdog.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace vortal {
namespace {

using test::EventLog;
using test::FakeJob;
using test::ModelListener;
using Queue = CImageModelBase::Queue;
using Pass = CImageModelBase::Pass;

/// A model stepped by hand on the test's thread, with a listener standing for the engine.
class ModelPasses : public ::testing::Test
{
protected:
    void schedule(FakeJob::Script script, bool background = false)
    {
        // A fatal assertion leaves only this helper, so the calling test still goes on after a
        // refused job.
        ASSERT_EQ(m_model.Schedule(script.imageId,
                                   std::make_unique<FakeJob>(&m_hub, m_log, std::move(script)), background),
                  kErrNone);
    }
    // Whatever is not set here keeps the script's default, including the image id, which is 1.
    // Tests change the returned copy before scheduling it.
    FakeJob::Script job(std::string name, int32_t steps = 1)
    {
        FakeJob::Script script;
        script.name = std::move(name);
        script.steps = steps;
        return script;
    }
    // The kind and the cleared neverRedundant flag let a newer render of the same image replace
    // this one while it waits.
    FakeJob::Script render(std::string name, int32_t imageId)
    {
        FakeJob::Script script = job(std::move(name));
        script.imageId = imageId;
        script.kind = "render";
        script.neverRedundant = false;
        return script;
    }
    /// Runs passes until one finds nothing to start (at most a bounded number).
    void runUntilIdle()
    {
        // The bound turns a model that never settles into a failure instead of a hang.
        for (int pass = 0; pass < 1000; ++pass)
            if (m_model.RunWorkerPass() == Pass::kIdle)
                return;
        FAIL() << "the worker never became idle";
    }
    /// Log entries containing the text.
    std::vector<std::string> only(const std::string& text) const
    {
        // Keeps the log's order, so the result can be compared with an expected sequence.
        std::vector<std::string> result;
        std::copy_if(m_log.begin(), m_log.end(), std::back_inserter(result),
                     [&](const std::string& entry) { return entry.find(text) != std::string::npos; });
        return result;
    }
    /// Puts through the hub as a client would.
    void setCancelLevel(int32_t level) { (void)m_listener.CoPutValue(kIMcancelLevel, level); }

    CollaboratorHub m_hub;
    EventLog m_log;
    ModelListener m_listener{&m_hub, m_log};
    // Declared last and so destroyed first: the jobs it still owns write to m_log and use m_hub
    // while being deleted.
    CImageModelBase m_model{&m_hub, CImageModelBase::WorkerMode::kManual};
};

TEST_F(ModelPasses, ForegroundInOrderThenBackgroundWithOneIdlePassBetweenJobs)
{
    // X is scheduled first but waits in the background queue until A, B and C are done.
    schedule(job("X"), true);
    schedule(job("A"));
    schedule(job("B", 2));
    schedule(job("C"));
    runUntilIdle();
    // Each "idle" is a pass that found no current job and then started the next one; the last
    // found nothing. B has two steps and so logs work twice. Even a successful job logs abort1,
    // after its term0.
    const EventLog expected = {"idle", "A:init", "A:work", "A:term0", "A:abort1", "A:deleted",              //
                               "idle", "B:init", "B:work", "B:work",  "B:term0",  "B:abort1",  "B:deleted", //
                               "idle", "C:init", "C:work", "C:term0", "C:abort1", "C:deleted",              //
                               "idle", "X:init", "X:work", "X:term0", "X:abort1", "X:deleted",              //
                               "idle"};
    EXPECT_EQ(m_log, expected);
}

TEST_F(ModelPasses, RunningBackgroundJobIsNotInterruptedByNewForegroundJob)
{
    schedule(job("X", 3), true);
    EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStarted);
    EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStepped); // init
    EXPECT_EQ(m_listener.CoGetValue(kIMbusyState), kBusyBackground);
    // A arrives when X is initialised but has all three steps still to do.
    schedule(job("A"));
    runUntilIdle();
    const auto starts = only(":init");
    EXPECT_EQ(starts, (EventLog{"X:init", "A:init"}));
    const auto xDeleted = std::find(m_log.begin(), m_log.end(), "X:deleted");
    const auto aInit = std::find(m_log.begin(), m_log.end(), "A:init");
    // Both iterators point into the same log, so the smaller one is the earlier event. A missing
    // X:deleted would give end() and fail the check.
    EXPECT_LT(xDeleted, aInit);
}

TEST_F(ModelPasses, SynchronisationAnsweredOnFirstIdlePassWithEmptyForeground)
{
    schedule(job("A", 2));
    schedule(job("X", 2), true);
    EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStarted);
    // Posted while A is current. The running job counts as part of the foreground queue, so the
    // answer has to wait for its end.
    m_listener.CoPostMessage(kIMsynchronize);
    // A runs; no answer while the foreground queue holds it.
    while (m_model.CurrentJob() != nullptr)
        (void)m_model.RunWorkerPass();
    EXPECT_EQ(m_listener.m_syncDone, 0);
    // X is started by the very pass that answers, so background work does not delay a
    // synchronisation.
    EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStarted); // the idle pass starts X and answers
    EXPECT_EQ(m_listener.m_syncDone, 1);
    EXPECT_EQ(m_model.CurrentJob()->getName(), "X");
    runUntilIdle();
    EXPECT_EQ(m_listener.m_syncDone, 1) << "answered once";
}

TEST_F(ModelPasses, CancelLevelsDecideWhichQueuesAreFlushed)
{
    // The counts are what remains of F1, F2 and B1 after J is cancelled: the render level flushes
    // nothing, the user and device levels empty the foreground, and the highest level empties both
    // queues.
    const struct
    {
        int32_t level;
        size_t foregroundLeft;
        size_t backgroundLeft;
    } cases[] = {{kCancelRender, 2, 1}, {kCancelUser, 0, 1}, {kCancelDevice, 0, 1}, {kCancelAll, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        m_log.clear();
        FakeJob::Script cancelled = job("J", 3);
        // J has three steps, but its first one already returns the cancel status and ends it.
        cancelled.stepResults = {kErrCancelled};
        schedule(cancelled);
        schedule(job("F1"));
        schedule(job("F2"));
        schedule(job("B1"), true);
        EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStarted);
        EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStepped); // init
        setCancelLevel(c.level);
        EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStepped); // the cancelled step ends J
        EXPECT_EQ(m_model.CurrentJob(), nullptr);
        EXPECT_EQ(m_model.QueueLength(Queue::kForeground), c.foregroundLeft);
        EXPECT_EQ(m_model.QueueLength(Queue::kBackground), c.backgroundLeft);
        // A cancelled job logs term1 where a finished one logs term0.
        EXPECT_EQ(only("J:term"), (EventLog{"J:term1"}));
        EXPECT_EQ(m_listener.m_values[kIMerrorCode], 0) << "a cancel is no error";
        // The next idle pass clears the level after announcing it.
        m_log.clear();
        (void)m_model.RunWorkerPass();
        // The announcement must precede even the pass's "idle" entry. at() throws on an empty log,
        // which also fails the test.
        EXPECT_EQ(m_log.at(0), "cancelCleared");
        EXPECT_EQ(m_listener.m_values[kIMcancelLevel], 0);
        // All rows share one model, so the jobs left by a weaker level must finish before the next
        // row counts its queues.
        runUntilIdle();
    }
}

TEST_F(ModelPasses, FailingJobEmptiesBothQueuesAndBecomesTheEngineError)
{
    FakeJob::Script failing = job("E", 3);
    // The first step succeeds and the second fails, so the error arises in the middle of the job
    // with one step still open.
    failing.stepResults = {kErrNone, kErrInvalid};
    schedule(failing);
    schedule(job("F"));
    schedule(job("B"), true);
    runUntilIdle();
    EXPECT_EQ(m_listener.m_values[kIMerrorCode], kErrInvalid);
    EXPECT_EQ(only(":init"), (EventLog{"E:init"}));
    // The waiting jobs of both queues are deleted before the failing job itself.
    EXPECT_EQ(only(":deleted"), (EventLog{"F:deleted", "B:deleted", "E:deleted"}));
    EXPECT_EQ(only("E:term"), (EventLog{"E:term22"}));
    // Jobs scheduled afterwards run normally.
    schedule(job("G"));
    runUntilIdle();
    // The earlier error does not block the queues: G runs through normally.
    EXPECT_EQ(only("G:"), (EventLog{"G:init", "G:work", "G:term0", "G:abort1", "G:deleted"}));
}

TEST_F(ModelPasses, NothingToDoEndsTheJobWithoutErrorOrWork)
{
    FakeJob::Script empty = job("N");
    empty.initResult = kErrNothingToDo;
    schedule(empty);
    runUntilIdle();
    // Compared with a finished job, the work and term entries are missing: the job ends straight
    // from init.
    EXPECT_EQ(only("N:"), (EventLog{"N:init", "N:abort1", "N:deleted"}));
    EXPECT_EQ(m_listener.m_values[kIMerrorCode], 0);
}

// Supersession: each row schedules jobs in order into the foreground; `running` first starts the first
// job. Renders of one image give way to newer renders of that image; "never" jobs of kind render never do.
TEST_F(ModelPasses, RedundantJobWalk)
{
    struct Row
    {
        // Names the row in the trace output when a check fails.
        const char* what;
        bool startFirst;
        std::vector<FakeJob::Script> jobs;
        EventLog survivors; // in queue order
    };
    const FakeJob::Script never = job("N"); // never gives way, supersedes nothing
    // Jobs are scheduled from left to right and the check runs on each arrival. With A, B, C of
    // one image, B removes A, then C removes B, and only C is left. In the last row P is at the
    // front and does not give way, so A stays although B is newer.
    const Row rows[] = {
        {"older render dropped", false, {render("A", 1), render("B", 1)}, {"B"}},
        {"each newer drops the one before", false, {render("A", 1), render("B", 1), render("C", 1)}, {"C"}},
        {"other image kept", false, {render("A", 1), render("B", 2)}, {"A", "B"}},
        {"never redundant candidate kept", false, {never, render("B", 1)}, {"N", "B"}},
        {"running job never dropped", true, {render("A", 1), render("B", 1)}, {"A", "B"}},
        {"first waiting after the running one",
         true,
         {render("A", 1), render("B", 1), render("C", 1)},
         {"A", "C"}},
        // A is dropped for L; M becomes the candidate and the walk goes on after L.
        {"walk goes on after the superseding job",
         false,
         {render("A", 1), render("M", 2), render("L", 1)},
         {"M", "L"}},
        // A is dropped for L; the job that followed it never gives way, so the walk ends.
        {"new candidate that never gives way ends the walk",
         false,
         {render("A", 1), never, render("L", 1)},
         {"N", "L"}},
        {"only the front can go", false, {job("P"), render("A", 1), render("B", 1)}, {"P", "A", "B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own hub and log, so its jobs cannot supersede those of another row.
        CollaboratorHub hub;
        EventLog log;
        {
            // The inner scope ends the model before the log, because its destructor deletes the
            // remaining jobs and they write their entries there.
            CImageModelBase model(&hub, CImageModelBase::WorkerMode::kManual);
            for (size_t i = 0; i < row.jobs.size(); ++i) {
                // The image passed here is 0 for every job, yet rows with different images behave
                // differently: the id carried by the job itself decides.
                ASSERT_EQ(model.Schedule(0, std::make_unique<FakeJob>(&hub, log, row.jobs[i]), false),
                          kErrNone);
                if (i == 0 && row.startFirst) {
                    // One pass makes the first job current without running any of its steps, and
                    // it stays in the queue's count.
                    ASSERT_EQ(model.RunWorkerPass(), Pass::kStarted);
                }
            }
            EventLog dropped;
            for (const std::string& entry : log)
                if (entry.ends_with(":deleted"))
                    dropped.push_back(entry.substr(0, entry.find(':')));
            // No job may vanish without being deleted. With A running and B dropped for C, the
            // queue holds 2 and 1 was dropped, which gives the 3 scheduled.
            EXPECT_EQ(model.QueueLength(Queue::kForeground) + dropped.size(), row.jobs.size());
            EventLog survivors;
            for (const FakeJob::Script& script : row.jobs)
                if (std::find(dropped.begin(), dropped.end(), script.name) == dropped.end())
                    survivors.push_back(script.name);
            EXPECT_EQ(survivors, row.survivors);
            // Clears the entries of dropped jobs, so the count after the scope covers only what
            // the destructor deletes.
            log.clear();
        }
        // The model's end deletes the survivors, each once.
        EXPECT_EQ(log.size() - std::count_if(log.begin(), log.end(),
                                             [](const std::string& e) { return !e.ends_with(":deleted"); }),
                  row.survivors.size());
    }
}

TEST_F(ModelPasses, CancelBackgroundRendersKeepsOtherJobs)
{
    // Image 0 stands for every image, while 1 limits the call to that image and so spares
    // trenderB, which belongs to image 2.
    const struct
    {
        int32_t imageId;
        EventLog deleted;
    } cases[] = {{0, {"TRenderA:deleted", "trenderB:deleted"}}, {1, {"TRenderA:deleted"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imageId);
        m_log.clear();
        // The name is matched without regard to case, so trenderB goes too. TRapidRender has the
        // word later in its name and stays, as does TConvert.
        for (const auto& [name, id] : std::vector<std::pair<std::string, int32_t>>{
                 {"TRenderA", 1}, {"trenderB", 2}, {"TRapidRender", 1}, {"TConvert", 1}}) {
            FakeJob::Script script = job(name);
            script.imageId = id;
            schedule(script, true);
        }
        // Has a matching name and image but waits in the foreground, which this call must leave
        // alone.
        schedule(job("TRenderFg"));
        m_model.CancelBkgndRenders(c.imageId);
        EXPECT_EQ(m_log, c.deleted);
        // Empties both queues for the next case. The deletions logged here are wiped by the clear
        // at the top of the loop.
        m_model.FlushQueue(Queue::kBackground, 0);
        m_model.FlushQueue(Queue::kForeground, 0);
    }
}

TEST_F(ModelPasses, FlushNeverTouchesTheRunningJob)
{
    schedule(job("A", 3));
    schedule(job("B"));
    FakeJob::Script other = job("C");
    other.imageId = 2;
    schedule(other);
    EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStarted);
    // A and B both belong to image 1, but A is current, so only B goes. C belongs to image 2.
    m_model.FlushQueue(Queue::kForeground, 1);
    EXPECT_EQ(only(":deleted"), (EventLog{"B:deleted"}));
    EXPECT_EQ(m_model.CurrentJob()->getName(), "A");
    // Image 0 takes the waiting jobs of every image and still leaves A.
    m_model.FlushQueue(Queue::kForeground, 0);
    EXPECT_EQ(only(":deleted"), (EventLog{"B:deleted", "C:deleted"}));
    runUntilIdle();
    EXPECT_EQ(only("A:deleted").size(), 1u);
}

TEST_F(ModelPasses, PublishedBusyStateProgressAndActivity)
{
    EXPECT_EQ(m_listener.CoGetValue(kIMbusyState), kBusyIdle);
    EXPECT_EQ(m_listener.CoGetValue(kIMprogress), 0);
    FakeJob::Script fg = job("A", 2);
    fg.progress = 40;
    schedule(fg);
    (void)m_model.RunWorkerPass();
    // Starting the job is enough to publish the busy state and its progress; no step has run yet.
    EXPECT_EQ(m_listener.CoGetValue(kIMbusyState), kBusyForeground);
    EXPECT_EQ(m_listener.CoGetValue(kIMprogress), 40);
    // The activity is set from outside through the hub, and the model takes it back to idle by
    // itself when the job ends.
    EXPECT_TRUE(m_listener.CoPutValue(kIMactivity, kActivityRender));
    EXPECT_EQ(m_listener.CoGetValue(kIMactivity), kActivityRender);
    runUntilIdle();
    EXPECT_EQ(m_listener.CoGetValue(kIMactivity), kActivityIdle) << "reset when the job ends";
    EXPECT_EQ(m_listener.CoGetValue(kIMbusyState), kBusyIdle);
}

TEST_F(ModelPasses, NullJobIsRefused)
{
    // A null job is reported by status and adds no entry to the queue.
    EXPECT_EQ(m_model.Schedule(1, nullptr, false), kErrNoObject);
    EXPECT_EQ(m_model.QueueLength(Queue::kForeground), 0u);
}

TEST_F(ModelPasses, ShutdownFlushesAndTheLoopEndDeletesTheCurrentJob)
{
    schedule(job("A", 5));
    schedule(job("B"));
    schedule(job("X"), true);
    (void)m_model.RunWorkerPass();
    (void)m_model.RunWorkerPass(); // A initialised
    // The message flushes the waiting jobs of both queues at once, but A is left for the next pass
    // to end.
    m_listener.CoPostMessage(kIMshutdown);
    EXPECT_EQ(only(":deleted"), (EventLog{"B:deleted", "X:deleted"}));
    EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStopped);
    // abort1 comes before term1 here, the reverse of a normal end, because the job is broken off
    // before any work.
    EXPECT_EQ(only("A:"), (EventLog{"A:init", "A:abort1", "A:term1", "A:deleted"}));
    // Further passes keep answering kStopped and delete nothing twice.
    EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStopped);
    EXPECT_EQ(only(":deleted").size(), 3u);
}

// Uses no fixture, because the model has to end inside the test while the hub and the log live on
// for the checks.
TEST(ModelLifetime, DestructionDeletesCurrentAndQueuedJobsOnce)
{
    CollaboratorHub hub;
    EventLog log;
    {
        CImageModelBase model(&hub, CImageModelBase::WorkerMode::kManual);
        for (const char* name : {"A", "B"}) {
            FakeJob::Script script;
            script.name = name;
            script.steps = 4;
            // The last argument sends B to the background queue, so the destructor meets one
            // current job and one queued job.
            ASSERT_EQ(model.Schedule(1, std::make_unique<FakeJob>(&hub, log, script), name[0] == 'B'),
                      kErrNone);
        }
        (void)model.RunWorkerPass();
        (void)model.RunWorkerPass();
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "A:deleted"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "B:deleted"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "A:term1"), 1) << "the current job is terminated first";
}

// FlushAndWait on one thread: the job is stepped by a message that the wait itself dispatches.
TEST_F(ModelPasses, FlushAndWaitKeepsWaitingAfterAQuitAndPostsItAgain)
{
    // A and C belong to image 1, B to image 2. Only A will be running when the wait begins.
    schedule(job("A", 3));
    FakeJob::Script other = job("B");
    other.imageId = 2;
    schedule(other);
    FakeJob::Script same = job("C");
    schedule(same);
    (void)m_model.RunWorkerPass(); // A current
    const auto messages = MessageQueue::current();
    (void)messages->dispatch();
    // The quit is queued ahead of the message that drives the model, so the wait meets it while A
    // is still unfinished and must not return there.
    ASSERT_TRUE(messages->postQuit());
    ASSERT_TRUE(messages->post([this] {
        // Stops as soon as A is gone. One more pass would start B and change the queue state
        // checked below.
        while (m_model.CurrentJob() != nullptr && m_model.CurrentJob()->getName() == "A")
            (void)m_model.RunWorkerPass();
    }));
    m_model.FlushAndWait(1);
    // C is flushed before the wait starts, and A is deleted only when its own steps are done.
    EXPECT_EQ(only(":deleted"), (EventLog{"C:deleted", "A:deleted"}));
    EXPECT_EQ(m_model.QueueLength(Queue::kForeground), 1u) << "B, of another image, waits";
    EXPECT_TRUE(messages->dispatch().quit) << "the quit was posted again";
    (void)messages->dispatch();
}

// The idle pass after the awaited job schedules new work for the image (as the idle tick does for what
// an image still needs) and starts it at once: the wait goes on until that job has ended too.
TEST_F(ModelPasses, FlushAndWaitAlsoWaitsForWorkOfTheImageStartedMeanwhile)
{
    // Limits the time, since a faulty wait would otherwise block the test run for good.
    const test::Watchdog watchdog(std::chrono::seconds(20));
    FakeJob::Script other = job("A", 2);
    // When the wait begins, the current job belongs to another image and image 1 has no work yet;
    // R appears only during the wait.
    other.imageId = 2;
    schedule(other);
    EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStarted);
    bool scheduled = false;
    m_listener.onMessage = [&](int32_t id) {
        // The flag lets this happen once. Without it each idle pass would add another R and the
        // model would never come to rest.
        if (id == kIMidle && !scheduled) {
            scheduled = true;
            schedule(job("R", 2)); // image 1
        }
    };
    const auto messages = MessageQueue::current();
    (void)messages->dispatch();
    // Stands for the worker: runs passes up to the next start of a job, then goes on in a later message.
    std::function<void()> drive = [&] {
        // The first message finishes A, and the next idle pass schedules and starts R. The driver
        // then posts itself again, and the second message finishes R and ends at an idle pass.
        for (int pass = 0; pass < 100; ++pass) {
            const Pass done = m_model.RunWorkerPass();
            if (done == Pass::kIdle)
                return;
            if (done == Pass::kStarted) {
                (void)messages->post(drive);
                // Returning here gives the wait a chance to look at the model between two jobs,
                // just when R has become current.
                return;
            }
        }
    };
    ASSERT_TRUE(messages->post(drive));
    m_model.FlushAndWait(1);
    const Tsequencer* const running = m_model.CurrentJob();
    EXPECT_TRUE(running == nullptr || running->getImageId() != 1) << "no job works on the image";
    EXPECT_EQ(only("R:deleted").size(), 1u);
    EXPECT_EQ(only("A:deleted").size(), 1u);
    // The handler refers to locals of this test, while the listener is a fixture member and
    // outlives them.
    m_listener.onMessage = nullptr;
    (void)messages->dispatch();
}

// A message dispatched during the wait throws (a client's handler): the wait ends with the exception,
// the quit it took is posted again and no later job end posts to the caller's queue.
TEST_F(ModelPasses, FlushAndWaitLeftByAnExceptionCleansUp)
{
    schedule(job("A", 3));
    EXPECT_EQ(m_model.RunWorkerPass(), Pass::kStarted);
    const auto messages = MessageQueue::current();
    (void)messages->dispatch();
    // Queued before the throwing handler, so the wait has already taken the quit when the
    // exception comes.
    ASSERT_TRUE(messages->postQuit());
    ASSERT_TRUE(messages->post([] { throw std::runtime_error("handler failed"); }));
    EXPECT_THROW(m_model.FlushAndWait(1), std::runtime_error);
    // The exception passes through the wait, and the hub's lock must not stay with this thread.
    EXPECT_FALSE(m_hub.Services().lock.heldByThisThread());
    EXPECT_TRUE(messages->dispatch().quit) << "the quit taken is posted again";
    // Lets A end after the wait is over. Had the caller stayed registered as waiting, that end
    // would put a message in the queue just emptied.
    while (m_model.CurrentJob() != nullptr)
        (void)m_model.RunWorkerPass();
    EXPECT_EQ(messages->size(), 0u) << "the caller no longer waits";
}

TEST_F(ModelPasses, FlushAndWaitWithoutRunningJobReturnsAtOnce)
{
    schedule(job("A"));
    // A is only waiting, so the flush deletes it and nothing is left to wait for. No message is
    // queued that could drive the model, so a real wait would not end.
    m_model.FlushAndWait(1);
    EXPECT_EQ(only(":deleted"), (EventLog{"A:deleted"}));
}

} // namespace
} // namespace vortal

namespace vortal {
namespace {

// What a series appended after the first `keep` jobs is taken out again; the running job counts among
// them and is never taken.
TEST_F(ModelPasses, DropJobsAfterTakesOutWhatASeriesAppended)
{
    schedule(job("A", 3));
    ASSERT_EQ(m_model.RunWorkerPass(), Pass::kStarted);
    schedule(job("B"));
    // Counts 2, the running A and the waiting B, which is where the series begins.
    const size_t before = m_model.QueueLength(CImageModelBase::Queue::kForeground);
    schedule(job("C"));
    schedule(job("D"));
    // Keeps the first 2 entries and removes C and D from the end.
    m_model.DropJobsAfter(CImageModelBase::Queue::kForeground, before);
    std::vector<std::string> names;
    for (const auto& queued : m_model.QueuedJobs(CImageModelBase::Queue::kForeground))
        names.push_back(queued.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    // Even a limit of 0 removes only B, because A is current.
    m_model.DropJobsAfter(CImageModelBase::Queue::kForeground, 0);
    EXPECT_EQ(m_model.QueueLength(CImageModelBase::Queue::kForeground), 1U) << "the running job stays";
}

} // namespace
} // namespace vortal
