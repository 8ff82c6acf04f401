#include "platform/os/Futex.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vortal {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel reads the atomic word as a plain 32-bit word");

namespace {

long futex(const std::atomic<uint32_t>& word, int operation, uint32_t value)
{
    // The kernel only reads the word; FUTEX_PRIVATE_FLAG: the word is never shared with another process.
    return ::syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value,
                     nullptr, nullptr, 0);
}

} // namespace

void FutexWait(const std::atomic<uint32_t>& word, uint32_t expected)
{
    // EAGAIN (the word changed first) and EINTR both return to the caller's loop, which reads the word again.
    (void)futex(word, FUTEX_WAIT, expected);
}

void FutexWakeAll(const std::atomic<uint32_t>& word)
{
    (void)futex(word, FUTEX_WAKE, static_cast<uint32_t>(INT_MAX));
}

} // namespace vortal
