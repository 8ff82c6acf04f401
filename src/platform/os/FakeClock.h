#pragma once

#include "platform/os/Clock.h"

#include <atomic>
#include <mutex>

namespace vortal {

/// A clock for tests: time moves only when the test moves it. Safe to read and set from several threads.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(std::chrono::nanoseconds start = {}, LocalTime local = {});

    std::chrono::nanoseconds monotonic() const override;
    LocalTime localTime() const override;

    /// Moves the monotonic time forward; a negative step is ignored, so the clock never goes back.
    void advance(std::chrono::nanoseconds step);
    void setLocalTime(const LocalTime& local);

private:
    std::atomic<int64_t> m_monotonicNs;
    mutable std::mutex m_mutex;
    LocalTime m_local;
};

} // namespace vortal
