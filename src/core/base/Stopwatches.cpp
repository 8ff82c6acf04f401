/*
 * Times intervals in a fixed table of slots, each holding its start time or nothing when free. The
 * low slots are addressed by number through startFixed; the rest are handed out by start, whose
 * caller keeps the returned slot for stop. Log lines are written only when a category is given.
 */
#include "core/base/Stopwatches.h"

#include <algorithm>

namespace vortal {
namespace {

constexpr int kStopwatchLevel = 0;
constexpr double kNanosPerSecond = 1e9;
/// Labels are cut to the length of a log message.
constexpr size_t kMaxLabel = 511;

// The cap comes before the cast, so a very long label cannot overflow the int that "%.*s" takes.
int labelLength(std::string_view label)
{
    return static_cast<int>(std::min(label.size(), kMaxLabel));
}

/// The label's characters for "%.*s"; never null, also for an empty view.
const char* labelText(std::string_view label)
{
    return label.empty() ? "" : label.data();
}

} // namespace

Stopwatches::Stopwatches(const Clock& clock) : m_clock(clock) {}

int32_t Stopwatches::start(std::optional<LogCategory> category, std::string_view /*label*/)
{
    for (int32_t slot = kFixedSlotCount; slot < kSlotCount; ++slot) {
        if (!m_started[static_cast<size_t>(slot)]) {
            m_started[static_cast<size_t>(slot)] = m_clock.monotonic();
            if (category)
                LogLine(*category, kStopwatchLevel, "Time --- Start");
            return slot;
        }
    }
    return kNoSlot;
}

void Stopwatches::startFixed(int32_t slot, std::optional<LogCategory> category, std::string_view label)
{
    if (slot < 0 || slot >= kFixedSlotCount)
        return;
    // Starting a slot that is already running replaces its start time, so the earlier interval is
    // lost.
    m_started[static_cast<size_t>(slot)] = m_clock.monotonic();
    if (category)
        LogMessage(*category, kStopwatchLevel, "Time --- Start  %.*s", labelLength(label), labelText(label));
}

void Stopwatches::stop(int32_t slot, std::optional<LogCategory> category, std::string_view label)
{
    if (!isRunning(slot))
        return;
    const std::chrono::nanoseconds elapsed = m_clock.monotonic() - *m_started[static_cast<size_t>(slot)];
    // Frees the slot for a later start; a second stop of it then does nothing.
    m_started[static_cast<size_t>(slot)].reset();
    if (category)
        LogMessage(*category, kStopwatchLevel, "Time %.*s  %f", labelLength(label), labelText(label),
                   static_cast<double>(elapsed.count()) / kNanosPerSecond);
}

bool Stopwatches::isRunning(int32_t slot) const
{
    // The range is tested before the array is indexed, so any number may be passed.
    return slot >= 0 && slot < kSlotCount && m_started[static_cast<size_t>(slot)].has_value();
}

} // namespace vortal
