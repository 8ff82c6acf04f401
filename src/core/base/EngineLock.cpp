#include "core/base/EngineLock.h"

#include <cstdlib>

namespace vortal {

void EngineLock::lock()
{
    std::unique_lock guard(m_mutex);
    if (m_owner == std::this_thread::get_id()) {
        ++m_depth;
        return;
    }
    acquire(guard, 1);
}

bool EngineLock::try_lock()
{
    std::lock_guard guard(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner == self) {
        ++m_depth;
        return true;
    }
    if (m_owner != std::thread::id() || m_serving != m_nextTicket)
        return false;
    ++m_nextTicket;
    m_owner = self;
    m_depth = 1;
    return true;
}

void EngineLock::unlock()
{
    std::lock_guard guard(m_mutex);
    if (m_owner != std::this_thread::get_id() || m_depth <= 0)
        std::abort(); // releasing a lock one does not hold is a programming error that would corrupt it
    if (--m_depth == 0)
        releaseLocked();
}

bool EngineLock::heldByThisThread() const
{
    std::lock_guard guard(m_mutex);
    return m_owner == std::this_thread::get_id();
}

bool EngineLock::othersWaiting() const
{
    std::lock_guard guard(m_mutex);
    const uint64_t holders = m_owner == std::thread::id() ? 0 : 1;
    return m_nextTicket - m_serving > holders;
}

bool EngineLock::handOver()
{
    std::unique_lock guard(m_mutex);
    if (m_owner != std::this_thread::get_id() || m_nextTicket - m_serving <= 1)
        return false;
    const int32_t depth = m_depth;
    releaseLocked();
    // A fresh ticket stands behind every thread that already waits, so they all run first.
    acquire(guard, depth);
    return true;
}

int32_t EngineLock::releaseAll()
{
    std::lock_guard guard(m_mutex);
    if (m_owner != std::this_thread::get_id())
        return 0;
    const int32_t depth = m_depth;
    releaseLocked();
    return depth;
}

void EngineLock::restore(int32_t depth)
{
    if (depth <= 0)
        return;
    std::unique_lock guard(m_mutex);
    acquire(guard, depth);
}

void EngineLock::acquire(std::unique_lock<std::mutex>& guard, int32_t depth)
{
    const uint64_t ticket = m_nextTicket++;
    m_turn.wait(guard, [&] { return m_serving == ticket; });
    m_owner = std::this_thread::get_id();
    m_depth = depth;
}

void EngineLock::releaseLocked()
{
    m_owner = std::thread::id();
    m_depth = 0;
    ++m_serving;
    m_turn.notify_all();
}

} // namespace vortal
