/*
 * Checks the per-thread message queue from its own thread: posting order, receivers, quit,
 * dispatch limits, the pollable descriptor and waiting. Tasks, numbered messages and quits go into
 * one queue, and nothing runs until dispatch is called. Since the whole suite shares the thread's
 * queue, the fixture empties it around each test.
 */
#include "platform/os/MessageQueue.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace vortal {
namespace {

using namespace std::chrono_literals;

/// True when poll() reports the descriptor readable right now.
bool readable(int fd)
{
    // A timeout of 0 makes poll look once and return without blocking.
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

/// The test thread's queue, emptied before and after each test.
class MessageQueueTest : public testing::Test
{
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
    void drain()
    {
        // One dispatch may not be enough, as it stops at a quit and leaves whatever its tasks
        // post. A task that keeps posting itself would make this loop endless.
        while (m_queue->size() != 0)
            static_cast<void>(m_queue->dispatch());
    }

    std::shared_ptr<MessageQueue> m_queue = MessageQueue::current();
};

TEST_F(MessageQueueTest, CurrentIsOnePerThread)
{
    EXPECT_EQ(MessageQueue::current(), m_queue);
    EXPECT_TRUE(m_queue->isOpen());
}

TEST_F(MessageQueueTest, TasksAndNumberedMessagesRunInPostingOrder)
{
    std::vector<std::string> seen;
    const auto receiver = m_queue->addReceiver([&](uint32_t id, int64_t param) {
        seen.push_back(std::to_string(id) + ":" + std::to_string(param));
    });
    // 0 is never a valid receiver id.
    ASSERT_NE(receiver, 0u);
    EXPECT_TRUE(m_queue->post([&] { seen.push_back("a"); }));
    EXPECT_TRUE(m_queue->post(receiver, 1125, 20072));
    EXPECT_TRUE(m_queue->post([&] { seen.push_back("b"); }));
    EXPECT_TRUE(m_queue->post(receiver, 7, -1));
    EXPECT_FALSE(m_queue->post(MessageQueue::Task{})) << "an empty task is refused";
    EXPECT_EQ(m_queue->size(), 4u);
    const auto result = m_queue->dispatch();
    EXPECT_EQ(result.dispatched, 4u);
    EXPECT_FALSE(result.quit);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "1125:20072", "b", "7:-1"}));
    // The receiver refers to the local seen, and the queue outlives this test, so it must be taken
    // out before returning.
    m_queue->removeReceiver(receiver);
}

TEST_F(MessageQueueTest, RemovedReceiverGetsNothing)
{
    int calls = 0;
    const auto first = m_queue->addReceiver([&](uint32_t, int64_t) { ++calls; });
    const auto second = m_queue->addReceiver([&](uint32_t, int64_t) { calls += 100; });
    EXPECT_NE(first, second);
    ASSERT_TRUE(m_queue->post(first, 1));
    ASSERT_TRUE(m_queue->post(second, 1));
    // The first message to this receiver is already queued. It is dropped all the same, because
    // receivers are looked up at dispatch and not at posting.
    m_queue->removeReceiver(first);
    ASSERT_TRUE(m_queue->post(first, 2));
    ASSERT_TRUE(m_queue->post(12345, 3)) << "an unknown receiver's message is dropped when dispatched";
    static_cast<void>(m_queue->dispatch());
    // Only second's single message arrived, adding its 100.
    EXPECT_EQ(calls, 100);
    // A receiver that removes itself while it runs is safe; later messages for it are dropped.
    MessageQueue::ReceiverId self = 0;
    // The lambda captures self by reference because the id is known only once addReceiver returns.
    // That is in time, since nothing runs before the dispatch.
    self = m_queue->addReceiver([&](uint32_t, int64_t) {
        ++calls;
        m_queue->removeReceiver(self);
    });
    ASSERT_TRUE(m_queue->post(self, 1));
    ASSERT_TRUE(m_queue->post(self, 2));
    static_cast<void>(m_queue->dispatch());
    // One more call on top of 100: the second message found its receiver gone.
    EXPECT_EQ(calls, 101);
    m_queue->removeReceiver(second);
}

TEST_F(MessageQueueTest, QuitStopsTheDispatchAndLeavesTheRest)
{
    std::vector<int> seen;
    ASSERT_TRUE(m_queue->post([&] { seen.push_back(1); }));
    ASSERT_TRUE(m_queue->postQuit());
    ASSERT_TRUE(m_queue->post([&] { seen.push_back(2); }));
    auto result = m_queue->dispatch();
    EXPECT_TRUE(result.quit);
    // The quit is reported by its flag and is not counted as dispatched.
    EXPECT_EQ(result.dispatched, 1u);
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_EQ(m_queue->size(), 1u);
    result = m_queue->dispatch();
    // The quit was used up by the first dispatch, so this one runs the remaining task normally.
    EXPECT_FALSE(result.quit);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST_F(MessageQueueTest, DispatchAtMostN)
{
    int count = 0;
    for (int i = 0; i < 45; ++i)
        ASSERT_TRUE(m_queue->post([&] { ++count; }));
    constexpr std::size_t kPerLine = 20;
    EXPECT_EQ(m_queue->dispatch(kPerLine).dispatched, 20u);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(m_queue->dispatch(kPerLine).dispatched, 20u);
    // 45 tasks in portions of 20 leave 5 for the third call.
    EXPECT_EQ(m_queue->dispatch(kPerLine).dispatched, 5u);
    EXPECT_EQ(m_queue->dispatch(kPerLine).dispatched, 0u);
    EXPECT_EQ(count, 45);
    EXPECT_EQ(m_queue->dispatch(0).dispatched, 0u);
}

TEST_F(MessageQueueTest, MessagesPostedDuringADispatchWaitForTheNext)
{
    // A task that posts itself again must not keep one dispatch running for ever.
    int runs = 0;
    // Captured by reference so that the function can post itself by name.
    std::function<void()> again = [&] {
        ++runs;
        ASSERT_TRUE(m_queue->post(again));
    };
    ASSERT_TRUE(m_queue->post(again));
    // Only what was waiting when the dispatch began is run; the repost stays for the next call.
    EXPECT_EQ(m_queue->dispatch().dispatched, 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(m_queue->size(), 1u);
    EXPECT_EQ(m_queue->dispatch().dispatched, 1u);
    EXPECT_EQ(runs, 2);
    again = [&] { ++runs; };
    static_cast<void>(m_queue->dispatch());
}

TEST_F(MessageQueueTest, DescriptorIsReadableExactlyWhileMessagesWait)
{
    const int fd = m_queue->fileDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    ASSERT_TRUE(m_queue->post([] {}));
    ASSERT_TRUE(m_queue->post([] {}));
    EXPECT_TRUE(readable(fd));
    // Taking one message must not clear the descriptor while another waits, or a polling loop
    // would sleep on a queue that is not empty.
    static_cast<void>(m_queue->dispatch(1));
    EXPECT_TRUE(readable(fd)) << "one still waits";
    static_cast<void>(m_queue->dispatch(1));
    EXPECT_FALSE(readable(fd));
    ASSERT_TRUE(m_queue->postQuit());
    EXPECT_TRUE(readable(fd)) << "a quit counts as waiting";
    EXPECT_TRUE(m_queue->dispatch().quit);
    EXPECT_FALSE(readable(fd));
}

TEST_F(MessageQueueTest, WaitAnswersAtOnceWhenSomethingWaits)
{
    // Zero and negative timeouts look once and do not block.
    EXPECT_FALSE(m_queue->wait(0ms));
    EXPECT_FALSE(m_queue->wait(-5ms));
    EXPECT_FALSE(m_queue->wait(5ms)) << "an empty queue times out";
    ASSERT_TRUE(m_queue->post([] {}));
    // With no timeout, this would hang if the waiting message went unnoticed.
    EXPECT_TRUE(m_queue->wait(MessageQueue::kNoTimeout));
    // Still true, because wait only looks and leaves the message for dispatch.
    EXPECT_TRUE(m_queue->wait(0ms));
}

} // namespace
} // namespace vortal
