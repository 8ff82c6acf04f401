#pragma once

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/model/cImageModel.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/EngineDrivers.h"
#include "platform/os/FakeClock.h"
#include "support/JobLogScratch.h"
#include "support/TestHub.h"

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
    /// The simulated scanner offered (SANE finding no device), the scan source opened.
    void openScanner()
    {
        m_scratch.replaceFile(m_scratch.path() / "dll.conf", "");
        writeSettings("SimulatedScanner=1\n");
        registerEngineDrivers(m_drivers);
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
    FakeClock m_fakeClock;
    CollaboratorHub m_hub{m_fakeClock};
    EngineBoard m_engine{&m_hub};
    DriverFactory m_drivers;
    CImageModelBase::WorkerMode m_fixtureMode;
    std::unique_ptr<cImageModel> m_model;
};

} // namespace vortal::test
