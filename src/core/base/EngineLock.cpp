#include "core/base/EngineLock.h"

#include "platform/os/Futex.h"

#include <cstdlib>

namespace vortal {

static_assert(std::atomic<std::thread::id>::is_always_lock_free, "the holder is read without a lock");

// The orderings: a release stores m_serving and then reads m_nextTicket; a thread that asks adds to
// m_nextTicket and then reads m_serving. Both pairs are sequentially consistent, so either the releasing
// thread sees the new ticket (and wakes its owner) or the asking thread sees the new serving number (and
// does not sleep): a wake-up is never lost. The acquiring read of m_serving pairs with the releasing store,
// so everything the last holder did under the lock is visible to the next one.

void EngineLock::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    acquire(self, 1);
}

bool EngineLock::try_lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return true;
    }
    // Free exactly when no ticket is out: the next ticket is the one being served. Drawing that ticket
    // makes the caller the holder; when any other is out, nothing changes.
    uint32_t serving = m_serving.load(std::memory_order_acquire);
    if (!m_nextTicket.compare_exchange_strong(serving, serving + 1, std::memory_order_seq_cst,
                                              std::memory_order_relaxed))
        return false;
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
    return true;
}

void EngineLock::unlock()
{
    if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || m_depth <= 0)
        std::abort(); // releasing a lock one does not hold is a programming error that would corrupt it
    if (--m_depth == 0)
        release();
}

bool EngineLock::heldByThisThread() const
{
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool EngineLock::othersWaiting() const
{
    // Serving first: the ticket count read after it is never behind it. The ticket being served, when it
    // is out, is the holder's (or the one about to hold); any ticket after it waits.
    const uint32_t serving = m_serving.load(std::memory_order_seq_cst);
    const uint32_t next = m_nextTicket.load(std::memory_order_seq_cst);
    return next - serving > 1;
}

bool EngineLock::handOver()
{
    if (!heldByThisThread() || m_nextTicket.load(std::memory_order_seq_cst) -
                                       m_serving.load(std::memory_order_relaxed) <= 1)
        return false;
    const int32_t depth = m_depth;
    release();
    // A fresh ticket stands behind every thread that already waits, so they all run first.
    acquire(std::this_thread::get_id(), depth);
    return true;
}

int32_t EngineLock::releaseAll()
{
    if (!heldByThisThread())
        return 0;
    const int32_t depth = m_depth;
    release();
    return depth;
}

void EngineLock::restore(int32_t depth)
{
    if (depth > 0)
        acquire(std::this_thread::get_id(), depth);
}

void EngineLock::acquire(std::thread::id self, int32_t depth)
{
    const uint32_t ticket = m_nextTicket.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const uint32_t serving = m_serving.load(std::memory_order_seq_cst);
        if (serving == ticket)
            break;
        FutexWait(m_serving, serving);
    }
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = depth;
}

void EngineLock::release()
{
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_depth = 0;
    const uint32_t next = m_serving.load(std::memory_order_relaxed) + 1;
    m_serving.store(next, std::memory_order_seq_cst);
    // A ticket beyond the one now served is out: its thread sleeps, or is about to read m_serving.
    if (m_nextTicket.load(std::memory_order_seq_cst) != next)
        FutexWakeAll(m_serving);
}

} // namespace vortal
