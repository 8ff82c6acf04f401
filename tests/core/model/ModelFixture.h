#pragma once

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/model/cImageModel.h"
#include "platform/driver/DriverFactory.h"
#include "platform/os/FakeClock.h"
#include "support/LogScratch.h"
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
class ModelFixture : public LogScratch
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
    void TearDown() override
    {
        if (m_model) {
            std::scoped_lock guard(m_hub.Services().lock);
            m_model->Shutdown();
        }
        m_model.reset();
        m_hub.Services().scanSource.reset();
    }

    FakeClock m_fakeClock;
    CollaboratorHub m_hub{m_fakeClock};
    EngineBoard m_engine{&m_hub};
    DriverFactory m_drivers;
    CImageModelBase::WorkerMode m_fixtureMode;
    std::unique_ptr<cImageModel> m_model;
};

} // namespace vortal::test
