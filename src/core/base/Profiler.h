#pragma once

#include "core/base/SourceLocation.h"
#include "platform/os/Clock.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vortal {

/// Charges the time of one job to named sections in three phases (Init, Do Work, Term) and writes a table
/// of it to the "Profile" log at the job's end.
///
/// A job calls `start` with its kind bit; the profiler runs only when that bit is set in the setting
/// `Profile` of the engine's key (1 renders, 2 image analysis, 4 page analysis, 8 scans, 16 conversions,
/// 32 geometry, 64 source scaling, 128 retinex). Stages register a section once and push and pop it
/// around their work; the time between two events is charged, in whole milliseconds of the clock, to the
/// section then on top and the current phase. Every operation but `start` does nothing while the profiler
/// is off; misuse of the section stack logs an error and switches it off until the next `start`.
///
/// Each engine owns one profiler, used by one job at a time on its worker thread; it has no lock.
class Profiler
{
public:
    static constexpr int32_t kSectionCount = 100;
    static constexpr int32_t kPhaseCount = 3;
    static constexpr int32_t kUnaccounted = 0;   ///< time outside every pushed section
    static constexpr int32_t kUninitialized = 1; ///< the section of a stage not yet registered
    static constexpr int32_t kFirstRegistered = 2;
    static constexpr int32_t kLastSection = kSectionCount - 1;
    static constexpr int32_t kPhaseInit = 0;
    static constexpr int32_t kPhaseDoWork = 1;
    static constexpr int32_t kPhaseTerm = 2;

    /// The clock must outlive the profiler.
    explicit Profiler(const Clock& clock);

    /// Switches the profiler off, then on again, reset, when `kind` shares a bit with the `Profile` setting.
    void start(uint32_t kind, std::string_view title);

    /// Names the next free section and returns it; 0 while off; 99, dropping the name, when all 100 are
    /// named.
    int32_t registerSection(std::string_view name);

    /// Sets the phase that later time is charged to: 0 Init, 1 Do Work, 2 Term; any other value gives 0.
    void setPhase(int32_t phase);

    /// Charges the time so far to the current section and makes `section` current (outside 0..99: 2).
    void push(int32_t section);

    /// Charges the time so far to the current section, counts one call of it, and makes the section below
    /// it current. `section` (outside 0..99: 2) must be the current one, and one must have been pushed;
    /// otherwise the error is logged, as raised at `where`, and the profiler is switched off.
    void pop(int32_t section, SourceLocation where = SourceLocation::current());

    /// Charges the time so far, writes the table to the "Profile" log without time stamps and switches
    /// the profiler off.
    void report();

    bool isOn() const { return m_on; }

private:
    /// Adds the milliseconds since the last event to the current section and phase.
    void charge();

    const Clock& m_clock;
    bool m_on = false;
    std::string m_title;
    std::array<std::string, kSectionCount> m_names;
    int32_t m_count = kFirstRegistered;
    int32_t m_current = kUnaccounted;
    int32_t m_phase = kPhaseInit;
    std::array<std::array<int64_t, kSectionCount>, kPhaseCount> m_milliseconds{};
    std::array<std::array<uint32_t, kSectionCount>, kPhaseCount> m_counts{};
    int64_t m_lastMs = 0;
    int64_t m_startMs = 0;
    int64_t m_accumulatedMs = 0;
    std::vector<int32_t> m_stack;
};

} // namespace vortal
