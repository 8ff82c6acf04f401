/*
 * Holds a time set by hand: an atomic monotonic count, and a local time whose fields a mutex keeps
 * together.
 */
#include "platform/os/FakeClock.h"

namespace vortal {

// A negative start becomes 0, the least monotonic time Clock allows.
FakeClock::FakeClock(std::chrono::nanoseconds start, LocalTime local)
    : m_monotonicNs(start.count() < 0 ? 0 : start.count()), m_local(local)
{}

std::chrono::nanoseconds FakeClock::monotonic() const
{
    return std::chrono::nanoseconds(m_monotonicNs.load());
}

LocalTime FakeClock::localTime() const
{
    std::lock_guard lock(m_mutex);
    return m_local;
}

void FakeClock::advance(std::chrono::nanoseconds step)
{
    if (step.count() > 0)
        m_monotonicNs += step.count();
}

void FakeClock::setLocalTime(const LocalTime& local)
{
    std::lock_guard lock(m_mutex);
    m_local = local;
}

} // namespace vortal
