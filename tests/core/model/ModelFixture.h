#pragma once

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/model/cImageModel.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/EngineDrivers.h"
#include "platform/driver/SimulatedScanner.h"
#include "platform/os/FakeClock.h"
#include "support/JobLogScratch.h"
#include "support/TestHub.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vortal::test {

/// The engine object's share of the hub that the model reads and puts: the error code and record, the
/// cancel level, the scanner's ready notice and the events the jobs post.
class EngineBoard : public TestBoard
{
public:
    explicit EngineBoard(CollaboratorHub* hub) : TestBoard(hub)
    {
        for (const int32_t id : {kIMerrorCode, kIMerrorRecord, kIMcancelLevel, kIMscannerReady, kIMadfPageDone,
                                 kIMdraw, kIMsaveError, kIMinitTherm, kIMthermProgress, kIMdisposeTherm})
            publish(id, 0);
    }
};

/// Hears the worker's answer to a synchronisation request, on the worker's thread.
class SyncWaiter : public cCollaborator
{
public:
    explicit SyncWaiter(CollaboratorHub* hub) : cCollaborator(hub) { CoSubscribeQuiet(kIMsynchronizeDone); }
    ~SyncWaiter() override { CoUnsubscribe(kIMsynchronizeDone); }
    void CoReceiveMessage(int32_t id) override
    {
        if (id != kIMsynchronizeDone)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_answered.notify_all();
    }
    using cCollaborator::CoReceiveMessage;

    /// Posts the request (under the engine lock) and waits for the answer without the lock; false after
    /// the time limit.
    bool synchronize(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = false;
        }
        {
            std::scoped_lock guard(Hub()->Services().lock);
            CoPostMessage(kIMsynchronize);
        }
        std::unique_lock lock(m_mutex);
        return m_answered.wait_for(lock, limit, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_done = false;
};

/// A model on a hub of its own with a fake clock, the engine's share of the hub and a driver factory of
/// the test's (empty unless the test registers a device). The worker runs by hand unless told otherwise.
class ModelFixture : public JobLogScratch
{
protected:
    explicit ModelFixture(CImageModelBase::WorkerMode mode = CImageModelBase::WorkerMode::kManual)
        : m_fixtureMode(mode)
    {}

    /// Makes the model (under the engine lock, as the engine does) and starts it.
    void makeModel()
    {
        std::scoped_lock guard(m_hub.Services().lock);
        m_model = std::make_unique<cImageModel>(&m_hub, m_fixtureMode, &m_drivers);
        m_model->Startup();
    }
    /// The simulated scanner offered (SANE finding no device), the scan source opened. The scanner is
    /// the test's (`m_scanner`, the bed scene unless the test changed its picture first).
    void openScanner()
    {
        m_scratch.replaceFile(m_scratch.path() / "dll.conf", "");
        writeSettings("SimulatedScanner=1\n");
        registerEngineDrivers(m_drivers);
        m_drivers.registerDevice(kSimulatedScannerClassId, [scanner = m_scanner] { return scanner; });
        std::scoped_lock guard(m_hub.Services().lock);
        m_engine.CoPostMessage(kIMopenScanSource);
    }
    /// Worker passes until both queues are empty (bounded); the number of passes.
    int runUntilIdle(int limit = 100000)
    {
        int passes = 0;
        while (passes < limit) {
            ++passes;
            if (m_model->RunWorkerPass() == CImageModelBase::Pass::kIdle &&
                m_model->QueueLength(CImageModelBase::Queue::kForeground) == 0 &&
                m_model->QueueLength(CImageModelBase::Queue::kBackground) == 0)
                break;
        }
        return passes;
    }
    void post(int32_t id)
    {
        std::scoped_lock guard(m_hub.Services().lock);
        m_engine.CoPostMessage(id);
    }
    void put(int32_t id, int32_t value)
    {
        std::scoped_lock guard(m_hub.Services().lock);
        (void)m_engine.CoPutValue(id, value);
    }
    void putKeyed(int32_t id, int32_t value, int32_t image)
    {
        std::scoped_lock guard(m_hub.Services().lock);
        (void)m_engine.CoPutValueKeyed(id, value, static_cast<uint32_t>(image));
    }
    int32_t get(int32_t id)
    {
        std::scoped_lock guard(m_hub.Services().lock);
        return m_engine.CoGetValue(id);
    }
    int32_t getKeyed(int32_t id, int32_t image)
    {
        std::scoped_lock guard(m_hub.Services().lock);
        return m_engine.CoGetValueKeyed(id, static_cast<uint32_t>(image));
    }
    bool bufferValid(int32_t image, ResLevel level, BufferKind kind = kImageBuffer)
    {
        std::scoped_lock guard(m_hub.Services().lock);
        return m_engine.CoGetIndexedValue(kIMimageBufferValid, kind, level, static_cast<uint32_t>(image)) != 0;
    }

    void TearDown() override
    {
        if (m_model) {
            std::scoped_lock guard(m_hub.Services().lock);
            m_model->Shutdown();
        }
        m_model.reset();
        m_hub.Services().scanSource.reset();
    }

    ScopedEnv m_sane{"SANE_CONFIG_DIR", m_scratch.path().c_str()};
    static SimulatedScannerConfig bedScene()
    {
        SimulatedScannerConfig config;
        config.image.picture = SimulatedPicture::kBedScene;
        return config;
    }

    FakeClock m_fakeClock;
    CollaboratorHub m_hub{m_fakeClock};
    EngineBoard m_engine{&m_hub};
    DriverFactory m_drivers;
    std::shared_ptr<SimulatedScanner> m_scanner = std::make_shared<SimulatedScanner>(bedScene());
    SyncWaiter m_sync{&m_hub};
    CImageModelBase::WorkerMode m_fixtureMode;
    std::unique_ptr<cImageModel> m_model;
};

} // namespace vortal::test
