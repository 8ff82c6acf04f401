#pragma once

#include "platform/os/Clock.h"

namespace vortal {

/// The real clock: std::chrono::steady_clock for the monotonic time, localtime_r for the local time.
class SteadyClock final : public Clock
{
public:
    std::chrono::nanoseconds monotonic() const override;
    LocalTime localTime() const override;
};

} // namespace vortal
