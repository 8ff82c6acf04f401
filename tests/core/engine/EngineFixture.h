#pragma once

#include <vortal/CVTEException.h>
#include <vortal/PropertyTags.h>

#include "core/engine/CVortalExpress.h"
#include "core/engine/PropertyInterpreter.h"
#include "support/LogScratch.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vortal::test {

/// An engine whose worker is driven by the test (no thread), with its own settings and temporary folder.
/// The test holds the engine lock as the exported class does around every member.
class EngineFixture : public LogScratch
{
protected:
    EngineFixture()
        : m_engine(std::make_shared<CVortalExpress>(CImageModelBase::WorkerMode::kManual)),
          m_guard(m_engine->lock())
    {}
    ~EngineFixture() override
    {
        m_guard.unlock();
        m_engine.reset();
    }

    CVortalExpress& engine() { return *m_engine; }
    PropertyInterpreter& props() { return m_engine->properties(); }

    /// The code a call throws as CVTEException; nullopt when it throws nothing.
    static std::optional<long> thrown(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const CVTEException& error) {
            return error.code();
        }
        return std::nullopt;
    }

    std::shared_ptr<CVortalExpress> m_engine;
    std::unique_lock<EngineLock> m_guard;
};

} // namespace vortal::test
