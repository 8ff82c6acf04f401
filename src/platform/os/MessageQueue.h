#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace vortal {

/// The message queue of one thread: what the engine has in place of a hidden window and its pump.
///
/// Each thread gets its queue on first use through current(); other threads post to it through the
/// shared pointer they were handed. A message is a task (any callable), a numbered message with a small
/// integer payload for one of the queue's receivers, or a quit. The owning thread dispatches what waits
/// (all, or at most N), waits with a time-out on a condition, and may poll a file descriptor that is
/// readable exactly while something waits. When the thread ends its queue closes: posts are refused and
/// what still waited is dropped.
///
/// Every member is thread-safe. Tasks and receivers run on the dispatching thread, never under the
/// queue's lock, so they may post, dispatch or add and remove receivers themselves.
class MessageQueue
{
public:
    using Task = std::function<void()>;
    /// The receiver of numbered messages: message id and payload.
    using Receiver = std::function<void(uint32_t id, int64_t param)>;
    using ReceiverId = uint32_t;

    /// dispatch() without a limit.
    static constexpr std::size_t kAllWaiting = std::numeric_limits<std::size_t>::max();
    /// wait() without a time-out.
    static constexpr std::chrono::milliseconds kNoTimeout = std::chrono::milliseconds::max();

    struct DispatchResult
    {
        std::size_t dispatched = 0; ///< tasks and numbered messages taken (a quit is not counted)
        bool quit = false;          ///< a quit was taken; the dispatch stopped there
    };

    /// The calling thread's queue, made on first use.
    static std::shared_ptr<MessageQueue> current();

    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;
    ~MessageQueue();

    /// Adds a receiver of numbered messages; its id is never 0 and never reused by this queue.
    ReceiverId addReceiver(Receiver receiver);
    /// Removes a receiver: messages still waiting for it are dropped when their turn comes. A call already
    /// running on the dispatching thread finishes.
    void removeReceiver(ReceiverId receiver);

    /// Queues a numbered message for a receiver. False when the queue is closed.
    bool post(ReceiverId receiver, uint32_t id, int64_t param = 0);
    /// Queues a task. False when the queue is closed or the task is empty.
    bool post(Task task);
    /// Queues a quit: the dispatch that takes it stops and reports it. False when the queue is closed.
    bool postQuit();

    /// Runs, in posting order, at most maxMessages of the messages that waited when the call began (messages
    /// posted meanwhile wait for the next call), stopping after a quit.
    DispatchResult dispatch(std::size_t maxMessages = kAllWaiting);
    /// Waits until something waits, the time-out passes or the queue closes; true when something waits.
    bool wait(std::chrono::milliseconds timeout);
    /// Messages waiting, quits included.
    std::size_t size() const;
    bool isOpen() const;

    /// A descriptor that poll() reports readable exactly while something waits; -1 when the system gave
    /// none. Owned by the queue: never read, write or close it.
    int fileDescriptor() const { return m_eventFd; }

private:
    enum class Kind : uint8_t
    {
        kTask,
        kNumbered,
        kQuit
    };

    struct Message
    {
        Kind kind = Kind::kTask;
        ReceiverId receiver = 0;
        uint32_t id = 0;
        int64_t param = 0;
        Task task;
    };

    friend struct ThreadQueueHolder;

    MessageQueue();
    bool enqueue(Message message);
    /// Refuses posts from now on and drops what waits; called when the owning thread ends.
    void close();
    /// Sets or clears the descriptor's readiness; called under m_mutex on each empty/non-empty change.
    void signalReadable();
    void clearReadable();

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Message> m_pending;
    std::map<ReceiverId, std::shared_ptr<const Receiver>> m_receivers;
    ReceiverId m_lastReceiver = 0;
    bool m_open = true;
    int m_eventFd = -1;
};

} // namespace vortal
