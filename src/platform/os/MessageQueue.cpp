/*
 * Carries messages from posting threads to the one thread that dispatches them. A post appends
 * under the lock and wakes waiters; a dispatch takes one message at a time under the lock and runs
 * it after letting go. The event descriptor mirrors whether the queue is empty, so it changes only
 * when the first message arrives or the last one leaves, under the same lock. A thread-local
 * holder closes the queue at thread end, while shared pointers held elsewhere keep the object
 * valid for posts that are then refused.
 */
#include "platform/os/MessageQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace vortal {

/// Owns the calling thread's queue and closes it when the thread ends; other holders may keep the object.
struct ThreadQueueHolder
{
    std::shared_ptr<MessageQueue> queue;

    ~ThreadQueueHolder()
    {
        if (queue)
            queue->close();
    }
};

namespace {

thread_local ThreadQueueHolder t_holder;

/// Timed waits are capped at about a year, so that no deadline overflows the clock.
constexpr std::chrono::hours kLongestTimedWait{24 * 365};

} // namespace

std::shared_ptr<MessageQueue> MessageQueue::current()
{
    // The constructor is private, which std::make_shared could not call, hence the plain new.
    if (!t_holder.queue)
        t_holder.queue = std::shared_ptr<MessageQueue>(new MessageQueue());
    return t_holder.queue;
}

MessageQueue::MessageQueue() : m_eventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MessageQueue::~MessageQueue()
{
    if (m_eventFd >= 0)
        ::close(m_eventFd);
}

void MessageQueue::signalReadable()
{
    if (m_eventFd < 0)
        return;
    const uint64_t one = 1;
    ssize_t written = 0;
    do {
        written = ::write(m_eventFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

// One read sets the eventfd counter back to 0 whatever it held; the descriptor is non-blocking, so
// a read at 0 returns at once instead of hanging with the mutex held.
void MessageQueue::clearReadable()
{
    if (m_eventFd < 0)
        return;
    uint64_t count = 0;
    ssize_t got = 0;
    do {
        got = ::read(m_eventFd, &count, sizeof count);
    } while (got < 0 && errno == EINTR);
}

MessageQueue::ReceiverId MessageQueue::addReceiver(Receiver receiver)
{
    auto shared = std::make_shared<const Receiver>(std::move(receiver));
    std::lock_guard lock(m_mutex);
    // Incremented before use, so the first id is 1 and 0, the default in Message, names no
    // receiver.
    const ReceiverId id = ++m_lastReceiver;
    m_receivers.emplace(id, std::move(shared));
    return id;
}

void MessageQueue::removeReceiver(ReceiverId receiver)
{
    std::shared_ptr<const Receiver> removed; // destroyed outside the lock
    std::lock_guard lock(m_mutex);
    const auto found = m_receivers.find(receiver);
    if (found == m_receivers.end())
        return;
    removed = std::move(found->second);
    m_receivers.erase(found);
}

bool MessageQueue::enqueue(Message message)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return false; // the message (and any task it holds) is destroyed outside the lock
        // Only the step from empty to non-empty signals; later posts find the descriptor readable
        // already.
        if (m_pending.empty())
            signalReadable();
        m_pending.push_back(std::move(message));
    }
    m_arrived.notify_all();
    return true;
}

bool MessageQueue::post(ReceiverId receiver, uint32_t id, int64_t param)
{
    Message message;
    message.kind = Kind::kNumbered;
    message.receiver = receiver;
    message.id = id;
    message.param = param;
    return enqueue(std::move(message));
}

bool MessageQueue::post(Task task)
{
    if (!task)
        return false;
    Message message;
    message.kind = Kind::kTask;
    message.task = std::move(task);
    return enqueue(std::move(message));
}

bool MessageQueue::postQuit()
{
    Message message;
    message.kind = Kind::kQuit;
    return enqueue(std::move(message));
}

MessageQueue::DispatchResult MessageQueue::dispatch(std::size_t maxMessages)
{
    DispatchResult result;
    std::size_t budget = 0;
    {
        std::lock_guard lock(m_mutex);
        // The count is fixed here, so a task that posts itself again runs once per call and cannot
        // keep the loop going: with 3 waiting and 2 posted meanwhile, 3 are taken and 2 stay.
        budget = std::min(maxMessages, m_pending.size());
    }
    for (; budget > 0; --budget) {
        Message message;
        // A shared copy keeps the callable alive during the call, even if it removes itself or
        // another thread removes it.
        std::shared_ptr<const Receiver> receiver;
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty())
                break; // closed meanwhile
            message = std::move(m_pending.front());
            m_pending.pop_front();
            if (m_pending.empty())
                clearReadable();
            if (message.kind == Kind::kNumbered) {
                const auto found = m_receivers.find(message.receiver);
                if (found != m_receivers.end())
                    receiver = found->second;
            }
        }
        switch (message.kind) {
        case Kind::kQuit:
            // Returns before the count goes up, and messages behind the quit stay queued for a
            // later dispatch.
            result.quit = true;
            return result;
        case Kind::kTask:
            message.task();
            break;
        case Kind::kNumbered:
            // A message whose receiver has been removed is skipped here but still counts as
            // dispatched.
            if (receiver)
                (*receiver)(message.id, message.param);
            break;
        }
        ++result.dispatched;
    }
    return result;
}

bool MessageQueue::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Closing also ends the wait; without that part a thread waiting with no time-out would sleep
    // on after the queue closed.
    const auto ready = [this] { return !m_pending.empty() || !m_open; };
    if (timeout == kNoTimeout) {
        m_arrived.wait(lock, ready);
    } else {
        const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestTimedWait);
        // A negative time-out becomes 0 and only tests the condition.
        m_arrived.wait_for(lock, std::clamp(timeout, std::chrono::milliseconds::zero(), longest), ready);
    }
    // Read again under the lock, so a time-out or a closed, emptied queue gives false.
    return !m_pending.empty();
}

std::size_t MessageQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

bool MessageQueue::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

void MessageQueue::close()
{
    // Declared outside the locked block so that the swapped-out contents outlive the lock.
    std::deque<Message> dropped;
    std::map<ReceiverId, std::shared_ptr<const Receiver>> receivers;
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        if (!m_pending.empty())
            clearReadable();
        dropped.swap(m_pending);
        receivers.swap(m_receivers);
    }
    m_arrived.notify_all();
    // Tasks and receivers are destroyed here, outside the lock, in case their captures post elsewhere.
}

} // namespace vortal
