#pragma once

#include <atomic>
#include <cstdint>

namespace vortal {

/// Waiting on a 32-bit atomic word without a lock around it: the thread sleeps in the kernel until another
/// thread wakes the word, and only while the word still holds the value it expects, so that a change made
/// before the sleep is never missed. Wake-ups may come without a change; callers re-check the word in a loop.
/// The ordering that the callers rely on comes from their own atomic operations on the word.

/// Sleeps while `word` holds `expected`; returns at once when it holds another value.
void FutexWait(const std::atomic<uint32_t>& word, uint32_t expected);
/// Wakes every thread sleeping on `word`.
void FutexWakeAll(const std::atomic<uint32_t>& word);

} // namespace vortal
