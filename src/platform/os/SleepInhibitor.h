#pragma once

#include <memory>
#include <string>

namespace vortal {

/// Keeps the machine from sleeping while it is idle: one held inhibitor lock at most. The production form
/// asks logind (what "idle", mode "block") over the system bus; tests put a fake in its place.
///
/// Used on the worker thread only, with the engine lock let go around the call (it may wait up to a
/// second for the bus).
class SleepInhibitor
{
public:
    virtual ~SleepInhibitor() = default;

    /// Takes the lock. False when none could be taken (no system bus, logind refused): nothing is held and
    /// `whyNot` tells why.
    virtual bool acquire(const std::string& who, const std::string& why, std::string& whyNot) = 0;
    /// Lets the lock go; nothing when none is held.
    virtual void release() = 0;

    /// True the first time it is called after a failed acquire: the engine reports the failure once.
    bool firstFailure()
    {
        const bool first = !m_reported;
        m_reported = true;
        return first;
    }

private:
    bool m_reported = false;
};

/// The logind inhibitor over sd-bus; every bus call is bounded to one second.
std::unique_ptr<SleepInhibitor> makeLogindInhibitor();

} // namespace vortal
