#include <vortal/MessageLoop.h>

#include "platform/os/MessageQueue.h"

namespace vortal {

MessageLoop::PumpResult MessageLoop::pump()
{
    return MessageQueue::current()->dispatch().quit ? PumpResult::kQuit : PumpResult::kIdle;
}

bool MessageLoop::wait(std::chrono::milliseconds timeout)
{
    return MessageQueue::current()->wait(timeout);
}

void MessageLoop::postQuit()
{
    // The calling thread's own queue stays open while the thread runs, so the post cannot be refused.
    static_cast<void>(MessageQueue::current()->postQuit());
}

int MessageLoop::fileDescriptor()
{
    return MessageQueue::current()->fileDescriptor();
}

} // namespace vortal
