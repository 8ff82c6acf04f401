/*
 * Checks a recursive engine lock from one thread and from two, covering nested levels, temporary
 * release through LetGo, handing over to a waiter, and order of service. The two-thread hand-over
 * and order tests first hold the lock, start a thread that blocks on it, and use awaitWaiter to be
 * sure it is queued before going on. Plain ints and a plain long are shared between threads, so
 * the lock or a join has to order every access to them.
 */
#include "core/base/EngineLock.h"
#include "support/Watchdog.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vortal {
namespace {

using namespace std::chrono_literals;
using test::Watchdog;

/// Waits (test side only) until another thread stands in the lock's queue.
void awaitWaiter(const EngineLock& lock)
{
    // A std::thread constructor may return before the new thread reaches the lock. Without this
    // poll, handOver could find no waiter, or the holder could take the lock again first.
    while (!lock.othersWaiting())
        std::this_thread::sleep_for(1ms);
}

TEST(EngineLock, RecursiveLevelsOnOneThread)
{
    EngineLock lock;
    EXPECT_FALSE(lock.heldByThisThread());
    lock.lock();
    EXPECT_TRUE(lock.try_lock());
    lock.lock();
    EXPECT_TRUE(lock.heldByThisThread());
    EXPECT_FALSE(lock.othersWaiting());
    EXPECT_FALSE(lock.handOver()) << "nobody waits: nothing to hand over";
    lock.unlock();
    lock.unlock();
    EXPECT_TRUE(lock.heldByThisThread());
    lock.unlock();
    EXPECT_FALSE(lock.heldByThisThread());
    EXPECT_FALSE(lock.handOver()) << "not held: nothing to hand over";
}

TEST(EngineLockThread, OtherThreadExcludedUntilEveryLevelIsReleased)
{
    const Watchdog watchdog(20s);
    EngineLock lock;
    lock.lock();
    lock.lock();
    bool tookIt = true;
    // Joining inside the same statement ends the thread before tookIt is read, so the flag needs
    // no synchronisation of its own.
    std::thread([&] { tookIt = lock.try_lock(); }).join();
    EXPECT_FALSE(tookIt);
    lock.unlock();
    std::thread([&] { tookIt = lock.try_lock(); }).join();
    EXPECT_FALSE(tookIt) << "one level is still held";
    lock.unlock();
    std::thread([&] {
        tookIt = lock.try_lock();
        // The level belongs to the thread that took it, so that thread has to give it back before
        // it ends.
        if (tookIt)
            lock.unlock();
    }).join();
    EXPECT_TRUE(tookIt);
}

TEST(EngineLockThread, LetGoReleasesEveryLevelAndRestoresThem)
{
    const Watchdog watchdog(20s);
    EngineLock lock;
    std::scoped_lock outer(lock);
    lock.lock();
    lock.lock(); // three levels
    int shared = 0;
    {
        const EngineLock::LetGo letGo(lock);
        EXPECT_FALSE(lock.heldByThisThread());
        // The other thread can only finish while every level is let go.
        std::thread([&] {
            std::scoped_lock inner(lock);
            shared = 1;
        }).join();
    }
    EXPECT_TRUE(lock.heldByThisThread());
    EXPECT_EQ(shared, 1);
    // These two calls drop the explicit levels; the third belongs to the scoped_lock and is
    // released by its destructor.
    lock.unlock();
    lock.unlock();
    EXPECT_TRUE(lock.heldByThisThread()) << "the outer level is back too";
}

TEST(EngineLockThread, HandOverLetsTheWaiterRunBeforeTheHolderResumes)
{
    const Watchdog watchdog(20s);
    EngineLock lock;
    lock.lock();
    lock.lock();
    int ranInside = 0; // guarded by the lock
    std::thread waiter([&] {
        std::scoped_lock guard(lock);
        ranInside = 1;
    });
    awaitWaiter(lock);
    // Both levels are still held here, so the waiter cannot have written yet.
    EXPECT_EQ(ranInside, 0);
    EXPECT_TRUE(lock.handOver());
    EXPECT_EQ(ranInside, 1) << "the waiter had its turn at the safe point";
    EXPECT_TRUE(lock.heldByThisThread());
    lock.unlock();
    EXPECT_TRUE(lock.heldByThisThread()) << "both levels were restored";
    lock.unlock();
    waiter.join();
}

TEST(EngineLockThread, FairOrderWhenTheHolderAsksAgainAtOnce)
{
    const Watchdog watchdog(20s);
    EngineLock lock;
    lock.lock();
    int order = 0;
    int waiterSaw = -1;
    std::thread waiter([&] {
        std::scoped_lock guard(lock);
        waiterSaw = order++;
    });
    awaitWaiter(lock);
    lock.unlock();
    lock.lock(); // stands behind the waiter
    // If the waiter went first, order is already 1 here; a holder overtaking it would read 0.
    const int holderSaw = order++;
    lock.unlock();
    waiter.join();
    EXPECT_EQ(waiterSaw, 0);
    EXPECT_EQ(holderSaw, 1);
}

TEST(EngineLockThread, NestedLevelsAndHandOversKeepCountsExact)
{
    const Watchdog watchdog(60s);
    EngineLock lock;
    constexpr int kRounds = 2000;
    long counter = 0; // deliberately not atomic: the lock alone protects it
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::scoped_lock outer(lock);
            std::scoped_lock inner(lock);
            const long seen = counter++;
            // After a hand-over the other thread may have raised counter, so seen + 1 is expected
            // only in the other rounds. Two levels are held here, and the hand-over has to release
            // both.
            if (i % 7 == 0)
                (void)lock.handOver(); // the other thread may count here
            else
                EXPECT_EQ(counter, seen + 1) << "nobody else counts while the lock is held";
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    // Two threads of 2000 rounds give 4000; a lost update would leave less.
    EXPECT_EQ(counter, 2L * kRounds);
}

} // namespace
} // namespace vortal
