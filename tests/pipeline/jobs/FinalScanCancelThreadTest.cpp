// A final scan on the model's real worker thread, cancelled from the test's thread as a client's cancel
// button does: the scan ends within one chunk of the cancel, its buffer keeps no partial image and the
// job is gone. Run under ThreadSanitizer (label "threads").

#include "JobTestSupport.h"
#include "core/base/EngineLock.h"
#include "pipeline/jobs/TfinalScanSequencer.h"
#include "support/Watchdog.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace vortal::test {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kWidth = 40;
constexpr int32_t kHeight = 1600;
constexpr int32_t kChunkLines = 16;
constexpr int32_t kCancelAfterChunk = 3;

/// On the worker: counts the scan's chunks (its progress posts) and, after chunk n, tells the test
/// thread and waits with the engine lock let go until the test has cancelled.
class ChunkGate : public cCollaborator
{
public:
    ChunkGate(CollaboratorHub* hub, EngineLock& lock) : cCollaborator(hub), m_lock(lock)
    {
        CoSubscribeQuiet(kIMthermProgress);
    }
    void CoReceiveMessage(int32_t id) override
    {
        if (id != kIMthermProgress)
            return;
        ++chunks; // under the engine lock: the worker posts while it holds it
        if (chunks != kCancelAfterChunk)
            return;
        const EngineLock::LetGo letGo(m_lock);
        std::unique_lock wait(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(wait, [this] { return m_cancelled; });
    }
    /// On the test thread: waits for chunk n, cancels under the engine lock, lets the worker go on.
    void cancelAtTheGate(cCollaborator& client)
    {
        {
            std::unique_lock wait(m_mutex);
            m_changed.wait(wait, [this] { return m_reached; });
        }
        {
            std::scoped_lock guard(m_lock);
            (void)client.CoPutValue(kIMcancelLevel, 1);
            chunksAtCancel = chunks;
        }
        std::scoped_lock wake(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }

    int32_t chunks = 0;
    int32_t chunksAtCancel = 0;

private:
    EngineLock& m_lock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_cancelled = false;
};

class FinalScanThread : public JobRig
{
public:
    void SetUp() override
    {
        JobRig::SetUp();
        m_scan = work16(kWidth, kHeight);
        services().scanSource = std::make_shared<TestSource>(m_hub.hub(), m_scan, 0);
        fill(kImageBuffer, kHighRes, work16(13, 5)); // an older final scan
        m_model.reset();
        // Built under the lock, as the engine does: its worker waits for it.
        std::scoped_lock guard(lock());
        m_model = std::make_unique<CImageModelBase>(m_hub.hub());
    }
    EngineLock& lock() { return services().lock; }

    TestImage m_scan;
};

TEST_F(FinalScanThread, ACancelFromTheClientsThreadEndsTheScanWithinOneChunk)
{
    const Watchdog watchdog(60s);
    ChunkGate gate(m_hub.hub(), lock());
    {
        std::scoped_lock guard(lock());
        auto job = std::make_unique<TfinalScanSequencer>(m_hub.hub(), m_image, m_pipe.get(), kFullRes,
                                                         &buffer(kImageBuffer, kHighRes));
        job->setProgressMessage(kIMthermProgress);
        job->setBudget(kChunkLines * kWidth * 6);
        ASSERT_EQ(m_model->Schedule(m_image, std::move(job), false), kErrNone);
    }
    gate.cancelAtTheGate(m_probe);
    // The worker ends and deletes the job; the test waits for that with the lock let go between looks.
    for (;;) {
        {
            std::scoped_lock guard(lock());
            if (m_model->CurrentJob() == nullptr && m_model->QueueLength(CImageModelBase::Queue::kForeground) == 0)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    m_model.reset(); // joins the worker: what follows runs on this thread alone

    EXPECT_EQ(gate.chunksAtCancel, kCancelAfterChunk);
    EXPECT_LE(gate.chunks, kCancelAfterChunk + 1) << "ends within one chunk of the cancel";
    EXPECT_LT(gate.chunks * kChunkLines, kHeight) << "the scan did not run to its end";
    EXPECT_TRUE(buffer(kImageBuffer, kHighRes).isEmpty()) << "no partial final scan";
    EXPECT_EQ(buffer(kImageBuffer, kHighRes).readers(), 0);
    EXPECT_EQ(m_hub.postCount(kIMfinalScanJobDone), 1);
    EXPECT_EQ(m_hub.postCount(kIMfinalScanDone), 1);
    EXPECT_FALSE(m_sleep->held);
}

} // namespace
} // namespace vortal::test
