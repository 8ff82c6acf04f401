/*
 * Checks the message queue across threads, along with the public MessageLoop on top of it. Each
 * test body runs on a new thread, so it gets a new queue that closes when that thread ends. Other
 * threads post into that queue, and the owner alone dispatches, which is why most results are
 * plain variables without locks. Waits are bounded, so a lost wake-up shows as a failure.
 */
#include <vortal/MessageLoop.h>

#include "platform/os/MessageQueue.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <vector>

namespace vortal {
namespace {

using namespace std::chrono_literals;

/// Every wait on another thread is bounded by this: a hang fails the test instead of stalling the run.
constexpr auto kWatchdog = 10s;

/// Runs body on a thread of its own (with a fresh queue) and fails when it does not end in time.
template <typename Body>
void onFreshThread(Body body)
{
    // The packaged task stores an exception thrown by the body, and get at the end rethrows it on
    // the test's thread.
    std::packaged_task<void()> task(body);
    auto done = task.get_future();
    std::thread thread(std::move(task));
    const bool ended = done.wait_for(kWatchdog) == std::future_status::ready;
    if (!ended) {
        ADD_FAILURE() << "watchdog: the thread did not end";
        // Joining would block on the hung thread, and destroying a joinable std::thread ends the
        // program.
        thread.detach();
        return;
    }
    // The future is ready as soon as the body returns, but the queue closes only as the thread
    // ends. Callers that check for a closed queue rely on this join.
    thread.join();
    done.get();
}

/// Pumps the calling thread until done() holds, waiting on the queue between pumps, within the watchdog.
template <typename Done>
bool pumpUntil(MessageQueue& queue, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Waiting in slices of 100 ms brings the loop back to check the deadline even if nothing
        // is posted. The results are dropped, so a quit does not end this loop.
        static_cast<void>(queue.wait(100ms));
        static_cast<void>(queue.dispatch());
    }
    return true;
}

TEST(MessageQueueThread, ManyProducersKeepTheirOrder)
{
    onFreshThread([] {
        auto queue = MessageQueue::current();
        constexpr int kProducers = 4;
        constexpr int kEach = 2000;
        // Filled only by messages that run on the owner, so neither this nor total needs a lock;
        // ranOnOwner tests that assumption and is atomic in case it fails.
        std::vector<std::vector<int64_t>> seen(kProducers);
        int total = 0;
        std::atomic<bool> ranOnOwner{true};
        const auto owner = std::this_thread::get_id();
        const auto receiver = queue->addReceiver([&](uint32_t id, int64_t param) {
            if (std::this_thread::get_id() != owner)
                ranOnOwner = false;
            // The message id carries the producer's index, and param its running number.
            seen[id].push_back(param);
            ++total;
        });
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&, p] {
                for (int i = 0; i < kEach; ++i) {
                    // Even numbers go as numbered messages and odd ones as tasks, so the order
                    // check below also proves that both kinds share one order.
                    if (i % 2 == 0)
                        ASSERT_TRUE(queue->post(receiver, static_cast<uint32_t>(p), i));
                    else
                        ASSERT_TRUE(queue->post([&, p, i] {
                            seen[p].push_back(i);
                            ++total;
                        }));
                }
            });
        // EXPECT, not ASSERT: returning here would destroy threads that are not yet joined.
        EXPECT_TRUE(pumpUntil(*queue, [&] { return total == kProducers * kEach; }));
        for (auto& t : producers)
            t.join();
        EXPECT_TRUE(ranOnOwner);
        for (int p = 0; p < kProducers; ++p) {
            ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kEach));
            // Order is promised within one producer only; how the four interleave is left open.
            for (int i = 0; i < kEach; ++i)
                ASSERT_EQ(seen[p][i], i) << "producer " << p;
        }
        queue->removeReceiver(receiver);
    });
}

TEST(MessageQueueThread, WaitWakesOnAPostFromAnotherThread)
{
    onFreshThread([] {
        auto queue = MessageQueue::current();
        std::promise<void> waiting;
        std::thread poster([&] {
            waiting.get_future().wait();
            ASSERT_TRUE(queue->post([] {}));
        });
        // Lets the poster go just before the wait. The post may land before or during it, and wait
        // must return true either way.
        waiting.set_value();
        EXPECT_TRUE(queue->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kWatchdog)));
        EXPECT_EQ(queue->dispatch().dispatched, 1u);
        poster.join();
    });
}

TEST(MessageQueueThread, DescriptorWakesAPollingLoop)
{
    onFreshThread([] {
        const int fd = MessageLoop::fileDescriptor();
        ASSERT_GE(fd, 0);
        auto queue = MessageQueue::current();
        // A plain bool is enough: the worker only posts the task, and pump runs it on this thread.
        bool answered = false;
        std::thread worker(
            [queue, &answered] { ASSERT_TRUE(queue->post([&answered] { answered = true; })); });
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kWatchdog).count())), 1);
        // The task was posted through MessageQueue and is run by MessageLoop, so both must work on
        // the same queue of this thread.
        EXPECT_EQ(MessageLoop::pump(), MessageLoop::PumpResult::kIdle);
        EXPECT_TRUE(answered);
        worker.join();
    });
}

TEST(MessageQueueThread, SynchronizeStyleRoundTrip)
{
    // The client thread posts a request to a worker and pumps its own queue until the worker's answer is
    // dispatched there, as a synchronisation does; a quit posted meanwhile would end the pump.
    onFreshThread([] {
        auto client = MessageQueue::current();
        // current gives only the calling thread's queue, so the worker has to hand its own over.
        std::promise<std::shared_ptr<MessageQueue>> workerQueue;
        std::thread worker([&] {
            auto own = MessageQueue::current();
            workerQueue.set_value(own);
            bool quit = false;
            // Ends on a quit, or when nothing arrives within the watchdog, so the worker cannot
            // outlive a failed test for long.
            while (!quit && own->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kWatchdog)))
                quit = own->dispatch().quit;
        });
        auto work = workerQueue.get_future().get();
        int answers = 0;
        for (int round = 0; round < 50; ++round) {
            // The outer task runs on the worker and posts the inner one back. answers therefore
            // changes only on the client thread.
            ASSERT_TRUE(
                work->post([client, &answers] { ASSERT_TRUE(client->post([&answers] { ++answers; })); }));
            ASSERT_TRUE(pumpUntil(*client, [&] { return answers == round + 1; }));
        }
        ASSERT_TRUE(work->postQuit());
        worker.join();
        // Only valid after the join, since the queue closes as its thread ends.
        EXPECT_FALSE(work->isOpen()) << "a queue closes when its thread ends";
        EXPECT_FALSE(work->post([] {}));
        EXPECT_FALSE(work->postQuit());
        EXPECT_EQ(answers, 50);
    });
}

TEST(MessageQueueThread, ClosingDropsWaitingTasksAndWakesWaiters)
{
    // Held outside the thread, so the queue object survives its thread and can be examined once
    // closed.
    std::shared_ptr<MessageQueue> queue;
    auto alive = std::make_shared<int>(0);
    onFreshThread([&] {
        queue = MessageQueue::current();
        // The task's copy raises the use count to 2; it is never dispatched, so only the closing
        // can release it.
        ASSERT_TRUE(queue->post([alive] {}));
    });
    ASSERT_TRUE(queue);
    EXPECT_FALSE(queue->isOpen());
    EXPECT_EQ(queue->size(), 0u);
    EXPECT_EQ(alive.use_count(), 1) << "the dropped task released what it held";
    EXPECT_FALSE(queue->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kWatchdog)))
        << "a closed queue does not block";
}

TEST(MessageQueueThread, ReceiversComeAndGoWhilePostersRun)
{
    onFreshThread([] {
        auto queue = MessageQueue::current();
        std::atomic<bool> stop{false};
        // Until the first receiver exists, posts go to id 0, which reaches nobody.
        std::atomic<MessageQueue::ReceiverId> target{0};
        std::thread poster([&] {
            while (!stop)
                static_cast<void>(queue->post(target.load(), 1, 2));
        });
        constexpr int kRounds = 200;
        std::vector<char> live(kRounds, 0);
        int callsAfterRemoval = 0;
        for (int i = 0; i < kRounds; ++i) {
            live[i] = 1;
            // Counts a call only when its receiver has already been removed.
            const auto id =
                queue->addReceiver([&, i](uint32_t, int64_t) { callsAfterRemoval += live[i] ? 0 : 1; });
            target = id;
            // The poster never pauses, so each dispatch is limited to 50 messages.
            static_cast<void>(queue->dispatch(50));
            queue->removeReceiver(id);
            live[i] = 0;
            // Messages for the removed id may still be queued; dispatching now, with live cleared,
            // would expose a late call.
            static_cast<void>(queue->dispatch(50));
        }
        stop = true;
        poster.join();
        // With the poster joined, this runs everything that is left, all of it for removed
        // receivers.
        static_cast<void>(queue->dispatch());
        EXPECT_EQ(callsAfterRemoval, 0);
    });
}

TEST(MessageLoopThread, PublicLoopPumpsWaitsAndQuits)
{
    onFreshThread([] {
        auto queue = MessageQueue::current();
        EXPECT_FALSE(MessageLoop::wait(std::chrono::milliseconds(1)));
        int runs = 0;
        std::thread other([queue, &runs] {
            ASSERT_TRUE(queue->post([&runs] { ++runs; }));
            ASSERT_TRUE(queue->post([&runs] { ++runs; }));
        });
        // Joined first, so that both tasks are queued and a single pump must run them.
        other.join();
        // The longest possible timeout, which would overflow if added to a nanosecond clock
        // reading; with messages waiting it must return at once.
        EXPECT_TRUE(MessageLoop::wait(std::chrono::milliseconds::max()));
        EXPECT_EQ(MessageLoop::pump(), MessageLoop::PumpResult::kIdle);
        EXPECT_EQ(runs, 2);
        MessageLoop::postQuit();
        EXPECT_TRUE(MessageLoop::wait(std::chrono::milliseconds(0)));
        EXPECT_EQ(MessageLoop::pump(), MessageLoop::PumpResult::kQuit);
        // A quit is reported once and then forgotten, so the loop can be pumped again.
        EXPECT_EQ(MessageLoop::pump(), MessageLoop::PumpResult::kIdle);
    });
}

} // namespace
} // namespace vortal
