#pragma once

#include <vortal/Export.h>

#include <chrono>

namespace vortal {

/// The calling thread's message loop, through which the engine delivers its events.
///
/// The engine posts the client's callbacks to the message queue of the thread that started it; they run
/// when that thread pumps. A client without a loop of its own calls wait() and pump() in turn; a client
/// with one (poll, epoll, a toolkit's loop) watches fileDescriptor() and calls pump() when it is readable.
/// Every function works on the calling thread's queue, which is made on first use.
class VORTAL_API MessageLoop
{
public:
    enum class PumpResult : int
    {
        kIdle = 0, ///< every message that waited was dispatched
        kQuit = 1, ///< a quit was taken; messages after it still wait
    };

    MessageLoop() = delete;

    /// Dispatches the messages that wait on the calling thread, in posting order, stopping at a quit.
    /// Messages posted while it runs wait for the next call.
    static PumpResult pump();
    /// Waits until a message waits or the time-out passes; true when one waits. A negative time-out does
    /// not wait; std::chrono::milliseconds::max() waits without limit.
    static bool wait(std::chrono::milliseconds timeout);
    /// Posts a quit to the calling thread's queue; the pump that takes it answers kQuit.
    static void postQuit();
    /// A file descriptor that is readable exactly while messages wait on the calling thread (for poll);
    /// -1 when the system gave none. The queue owns it: do not read it or close it.
    static int fileDescriptor();
};

} // namespace vortal
