#include "core/model/CImageModelBase.h"
#include "core/model/FakeJob.h"
#include "platform/os/MessageQueue.h"
#include "support/Watchdog.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace vortal {
namespace {

using namespace std::chrono_literals;
using test::EventLog;
using test::FakeJob;
using test::ModelListener;
using test::Watchdog;

/// A model with its real worker thread. The event log is written on the worker under the engine lock,
/// and read by the test under it too.
class ModelOnThread : public ::testing::Test
{
protected:
    ModelOnThread() : m_listener(&m_hub, m_log)
    {
        m_listener.onMessage = [this](int32_t id) {
            if (id == kIMsynchronizeDone || id == kIMidle)
                m_changed.notify_all();
        };
        // The model is built under the lock, as the engine's constructor does: its worker waits for it.
        std::scoped_lock guard(lock());
        m_model = std::make_unique<CImageModelBase>(&m_hub);
    }
    ~ModelOnThread() override
    {
        m_model.reset();
        EXPECT_FALSE(lock().heldByThisThread());
    }

    EngineLock& lock() { return m_hub.Services().lock; }

    void schedule(FakeJob::Script script, bool background = false)
    {
        script.onStep = [this, inner = script.onStep] {
            if (inner)
                inner();
            m_changed.notify_all();
        };
        ASSERT_EQ(m_model->Schedule(script.imageId,
                                    std::make_unique<FakeJob>(&m_hub, m_log, std::move(script)), background),
                  kErrNone);
    }
    static FakeJob::Script job(std::string name, int32_t steps)
    {
        FakeJob::Script script;
        script.name = std::move(name);
        script.steps = steps;
        return script;
    }

    /// Waits, with the engine lock let go, until the condition holds (checked under the lock).
    template <typename Condition>
    void await(Condition condition)
    {
        std::unique_lock guard(lock());
        while (!condition()) {
            const EngineLock::LetGo letGo(lock());
            std::unique_lock wait(m_waitMutex);
            m_changed.wait_for(wait, 10ms);
        }
    }
    size_t count(const std::string& entry)
    {
        std::scoped_lock guard(lock());
        return static_cast<size_t>(std::count(m_log.begin(), m_log.end(), entry));
    }

    CollaboratorHub m_hub;
    EventLog m_log;
    ModelListener m_listener;
    std::unique_ptr<CImageModelBase> m_model;
    std::mutex m_waitMutex;
    std::condition_variable m_changed;
};

TEST_F(ModelOnThread, RunsQueuedJobsInOrderAndAnswersSynchronisation)
{
    const Watchdog watchdog(30s);
    {
        // One exported call schedules all three, so the worker sees them together.
        std::scoped_lock guard(lock());
        schedule(job("X", 2), true);
        schedule(job("A", 3));
        schedule(job("B", 2));
        m_listener.CoPostMessage(kIMsynchronize);
    }
    await([&] { return m_listener.m_syncDone > 0; });
    await([&] { return std::count(m_log.begin(), m_log.end(), "X:deleted") == 1; });
    std::scoped_lock guard(lock());
    EventLog inits;
    std::copy_if(m_log.begin(), m_log.end(), std::back_inserter(inits),
                 [](const std::string& e) { return e.ends_with(":init"); });
    EXPECT_EQ(inits, (EventLog{"A:init", "B:init", "X:init"}));
    EXPECT_LT(std::find(m_log.begin(), m_log.end(), "B:deleted"),
              std::find(m_log.begin(), m_log.end(), "X:init"));
}

TEST_F(ModelOnThread, ShutdownStopsTheWorkerAtTheCancelLevel)
{
    const Watchdog watchdog(30s);
    FakeJob::Script endless = job("L", 1'000'000'000);
    endless.onStep = [this] { (void)m_hub.Services().lock.handOver(); };
    schedule(endless);
    schedule(job("W", 1));
    await([&] { return std::count(m_log.begin(), m_log.end(), "L:work") > 0; });
    {
        // The engine's Shutdown: cancel level 4, then the stop message (on the client's thread, locked).
        std::scoped_lock guard(lock());
        (void)m_listener.CoPutValue(kIMcancelLevel, kCancelAll);
        m_listener.CoPostMessage(kIMshutdown);
        EXPECT_TRUE(lock().heldByThisThread());
    }
    EXPECT_FALSE(m_model->WorkerRunning()) << "joined within the bound";
    // The fake job does not poll the level, so the loop's end deleted it.
    EXPECT_EQ(count("L:deleted"), 1u);
    EXPECT_EQ(count("W:deleted"), 1u);
    EXPECT_EQ(count("W:init"), 0u);
}

TEST_F(ModelOnThread, ShutdownWaitIsBoundedAndTheDestructorJoins)
{
    const Watchdog watchdog(30s);
    std::mutex releaseMutex;
    std::condition_variable release;
    bool released = false;
    FakeJob::Script stuck = job("S", 1);
    stuck.onStep = [&] {
        // A slow platform call that does not end at the cancel level; like every wait, it lets the lock go.
        const EngineLock::LetGo letGo(m_hub.Services().lock);
        std::unique_lock wait(releaseMutex);
        release.wait(wait, [&] { return released; });
    };
    schedule(stuck);
    await([&] { return std::count(m_log.begin(), m_log.end(), "S:work") > 0; });
    m_model->Shutdown();
    EXPECT_TRUE(m_model->WorkerRunning()) << "the wait gave up after the bound";
    {
        std::lock_guard guard(releaseMutex);
        released = true;
    }
    release.notify_all();
    m_model.reset(); // joins
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "S:deleted"), 1);
}

/// The client schedules, supersedes, flushes and cancels renders while the worker steps jobs that hand
/// the lock over in mid-step; every job made is deleted exactly once, whoever deletes it.
TEST_F(ModelOnThread, QueueChangesFromTheClientWhileJobsRunDeleteEachJobOnce)
{
    const Watchdog watchdog(60s);
    constexpr int kRounds = 300;
    std::vector<std::string> made;
    for (int i = 0; i < kRounds; ++i) {
        std::scoped_lock guard(lock()); // each round is one exported call
        FakeJob::Script script = job((i % 2 == 0 ? "TRender" : "J") + std::to_string(i), 1 + i % 3);
        script.imageId = 1 + i % 3;
        if (i % 2 == 0) {
            script.kind = "render";
            script.neverRedundant = false;
        }
        script.onStep = [this] { (void)lock().handOver(); };
        made.push_back(script.name);
        schedule(script, i % 3 == 0);
        switch (i % 5) {
        case 1:
            m_model->CancelBkgndRenders(i % 4);
            break;
        case 3:
            m_model->FlushQueue(i % 2 == 0 ? CImageModelBase::Queue::kForeground
                                           : CImageModelBase::Queue::kBackground,
                                i % 4);
            break;
        case 4:
            if (i % 20 == 4)
                m_model->FlushAndWait(1 + i % 3);
            break;
        default:
            break;
        }
    }
    m_model->Shutdown();
    m_model.reset();
    for (const std::string& name : made)
        EXPECT_EQ(std::count(m_log.begin(), m_log.end(), name + ":deleted"), 1) << name;
    EXPECT_EQ(static_cast<size_t>(std::count_if(
                  m_log.begin(), m_log.end(), [](const std::string& e) { return e.ends_with(":deleted"); })),
              made.size());
    (void)MessageQueue::current()->dispatch(); // wake-ups left from the waits
}

/// A client deleting an image while the worker's job works on it; a message dispatched during the wait
/// deletes it too (re-entering). The job reads the image's pixels on every step.
TEST_F(ModelOnThread, ImageDeletedWhileItsJobRunsAndAgainFromADispatchedMessage)
{
    const Watchdog watchdog(30s);
    std::map<int32_t, std::unique_ptr<std::vector<int>>> images; // guarded by the engine lock
    images[1] = std::make_unique<std::vector<int>>(1000, 7);
    std::vector<int>* pixels = images[1].get();
    long sum = 0;
    FakeJob::Script reader = job("R", 200);
    reader.onStep = [&sum, pixels, this] {
        for (int value : *pixels)
            sum += value;
        (void)m_hub.Services().lock.handOver();
    };
    schedule(reader);
    await([&] { return std::count(m_log.begin(), m_log.end(), "R:work") > 0; });

    const auto deleteImage = [&](int32_t id) {
        std::scoped_lock guard(lock()); // an exported call
        m_model->FlushAndWait(id);
        images.erase(id);
    };
    const auto messages = MessageQueue::current();
    (void)messages->dispatch();
    ASSERT_TRUE(messages->postQuit());
    ASSERT_TRUE(messages->post([&] { deleteImage(1); }));
    deleteImage(1);
    EXPECT_TRUE(images.empty());
    EXPECT_EQ(count("R:deleted"), 1u);
    EXPECT_TRUE(messages->dispatch().quit) << "the quit taken during the wait is posted again";
    std::scoped_lock guard(lock());
    EXPECT_EQ(sum % 7000, 0);
}

} // namespace
} // namespace vortal
