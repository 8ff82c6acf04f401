#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vortal {

/// The one lock of an engine. It guards everything that the client's thread and the worker thread share:
/// the hub, the model with its queues, the engine object and the stages.
///
/// Rules:
/// - Recursive: the thread that holds it may take it again; it is free when every level is released.
/// - Fair: threads get it in the order in which they asked (a ticket queue), so a thread that releases
///   it and asks again at once stands behind every thread that already waits.
/// - An exported call and the delivery of an event hold it; the worker holds it while it steps a job.
/// - The worker hands it over at safe points (where a stage is pulled, where long work polls the cancel
///   level or pumps messages, around slow platform calls) with handOver(): when another thread waits,
///   the worker lets go of every level, the waiter runs, and the worker takes the lock back at its old
///   depth.
/// - Whoever waits for the other thread lets go of it completely first (LetGo), so that the other thread
///   can reach the point being waited for; the levels are restored after the wait.
/// - Nobody spins or sleeps: a thread that must wait for its turn sleeps on the serving word (a futex) until
///   the holder lets go.
///
/// Cost: taking the lock when it is free is one atomic add and a load; a level taken again by its holder
/// is a load and an increment; the last release is one atomic store, and a wake-up only when a ticket
/// waits. The holder and its depth are the holder's own: only the thread that holds the lock writes them.
///
/// Satisfies BasicLockable and Lockable, so std::lock_guard, std::unique_lock and std::scoped_lock work.
class EngineLock
{
public:
    EngineLock() = default;
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

    /// Takes one level, waiting for its turn when another thread holds the lock.
    void lock();
    /// Takes one level when that needs no wait; false otherwise.
    bool try_lock();
    /// Releases one level; the caller must hold the lock.
    void unlock();

    /// True when the calling thread holds at least one level.
    bool heldByThisThread() const;
    /// True when a thread other than the holder waits for the lock.
    bool othersWaiting() const;

    /// A safe point: when the calling thread holds the lock and another thread waits, lets go of every
    /// level, lets the waiting threads have their turn and takes the lock back at the same depth. True
    /// when the lock was handed over; false (and nothing happens) otherwise.
    bool handOver();

    /// Lets go of every level the calling thread holds for the scope of a wait and restores them at the
    /// end. Does nothing for a thread that holds no level.
    class LetGo
    {
    public:
        explicit LetGo(EngineLock& lock) : m_lock(lock), m_depth(lock.releaseAll()) {}
        LetGo(const LetGo&) = delete;
        LetGo& operator=(const LetGo&) = delete;
        ~LetGo() { m_lock.restore(m_depth); }

    private:
        EngineLock& m_lock;
        int32_t m_depth;
    };

private:
    /// Releases every level of the calling thread and returns how many it held (0: it held none).
    int32_t releaseAll();
    /// Takes the lock with the given depth; nothing for 0.
    void restore(int32_t depth);
    /// Draws a ticket, waits for its turn and makes the calling thread (self) the holder at depth.
    void acquire(std::thread::id self, int32_t depth);
    /// Lets go of every level of the holder and serves the next ticket.
    void release();

    /// The holder; default (no thread) while free. Only the holder stores its own id, so a thread that
    /// reads its own id here holds the lock.
    std::atomic<std::thread::id> m_owner{};
    int32_t m_depth = 0;                  ///< levels the holder has taken; the holder's alone
    std::atomic<uint32_t> m_nextTicket{0}; ///< the ticket that the next thread to ask receives
    /// The holder's ticket, or while free the next ticket to be served; the word that waiters sleep on.
    /// Tickets wrap around: only equality and differences are used.
    std::atomic<uint32_t> m_serving{0};
};

} // namespace vortal
