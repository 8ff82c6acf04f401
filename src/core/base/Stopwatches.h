#pragma once

#include "core/base/Log.h"
#include "platform/os/Clock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vortal {

/// One hundred stopwatches that time spans on the monotonic clock and log them as "Time %s  %f" (label,
/// seconds). Slots 0 to 9 are fixed (the caller names the slot; 0 and 1 belong to the pipe jobs); slots 10
/// to 99 are handed out. With no category nothing is logged.
///
/// Each engine owns one set, used on its worker thread; it has no lock.
class Stopwatches
{
public:
    static constexpr int32_t kSlotCount = 100;
    static constexpr int32_t kFixedSlotCount = 10;
    static constexpr int32_t kNoSlot = -1;

    /// The clock must outlive the stopwatches.
    explicit Stopwatches(const Clock& clock);

    /// Starts the lowest free slot of 10..99 and returns it, logging "Time --- Start" at level 0 in the
    /// category; -1 when all are running.
    int32_t start(std::optional<LogCategory> category, std::string_view label);

    /// Starts the fixed slot 0..9 (any other value is ignored), logging "Time --- Start  %s" with the label.
    void startFixed(int32_t slot, std::optional<LogCategory> category, std::string_view label);

    /// Logs the running slot's elapsed seconds at level 0 in the category and frees it; a slot that does
    /// not run, and -1, give nothing.
    void stop(int32_t slot, std::optional<LogCategory> category, std::string_view label);

    bool isRunning(int32_t slot) const;

private:
    const Clock& m_clock;
    std::array<std::optional<std::chrono::nanoseconds>, kSlotCount> m_started;
};

} // namespace vortal
