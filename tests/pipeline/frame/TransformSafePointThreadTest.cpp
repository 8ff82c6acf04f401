#include "core/base/CollaboratorHub.h"
#include "pipeline/frame/TransformSW.h"
#include "support/Watchdog.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vortal {
namespace {

class PlainStage : public TransformSW
{
public:
    using Transform::isCancelled;
    using Transform::pumpMessages;
    using TransformSW::TransformSW;
};

/// The worker holds the engine lock while a stage works; a client thread asking for the lock must get
/// its turn at the stage's safe points, or the two would wait for each other for ever.
template <typename SafePoint>
void expectClientGetsTheLockDuringLongWork(SafePoint safePoint)
{
    const test::Watchdog watchdog(std::chrono::seconds(20));
    CollaboratorHub hub;
    PlainStage stage(&hub);
    EngineLock& lock = hub.Services().lock;
    std::atomic<bool> clientDone{false};
    std::atomic<bool> clientAsking{false};

    std::thread worker;
    {
        const std::lock_guard held(lock);
        worker = std::thread([&] {
            clientAsking = true;
            const std::lock_guard clientHeld(lock); // blocks until the worker reaches a safe point
            clientDone = true;
        });
        while (!clientAsking)
            std::this_thread::yield();
        // Long work on this thread that only stops when the client has had the lock.
        while (!clientDone)
            safePoint(stage);
        EXPECT_TRUE(lock.heldByThisThread());
    }
    worker.join();
}

TEST(TransformSafePointThread, PollingTheCancelLevelLetsAWaitingClientIn)
{
    expectClientGetsTheLockDuringLongWork([](PlainStage& s) { (void)s.isCancelled(); });
}

TEST(TransformSafePointThread, PumpingMessagesLetsAWaitingClientIn)
{
    expectClientGetsTheLockDuringLongWork([](PlainStage& s) { (void)s.pumpMessages(); });
}

} // namespace
} // namespace vortal
