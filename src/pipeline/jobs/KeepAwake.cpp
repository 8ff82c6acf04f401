/*
 * Acquires the sleep inhibitor in the constructor and gives it back in the destructor if that
 * succeeded; without an inhibitor it does nothing.
 */
#include "pipeline/jobs/KeepAwake.h"

#include "core/base/Log.h"

namespace vortal {

KeepAwake::KeepAwake(EngineServices& services, const std::string& who) : m_services(services)
{
    SleepInhibitor* inhibitor = services.sleepInhibitor.get();
    if (inhibitor == nullptr)
        return;
    std::string whyNot;
    {
        // The inner block limits the unlocked stretch to the acquire call, ahead of the failure
        // check and the log.
        const EngineLock::LetGo unlocked(services.lock);
        m_held = inhibitor->acquire("VortalExpress", who, whyNot);
    }
    if (!m_held && inhibitor->firstFailure())
        LogMessage(LogCategory::Pipelines, 0,
                   "Keep-awake not available (%s): the system may sleep during scans", whyNot.c_str());
}

KeepAwake::~KeepAwake()
{
    if (m_held && m_services.sleepInhibitor)
        m_services.sleepInhibitor->release();
}

} // namespace vortal
