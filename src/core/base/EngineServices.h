#pragma once

#include "core/base/EngineLock.h"
#include "core/base/Profiler.h"
#include "core/base/Stopwatches.h"
#include "platform/os/Clock.h"
#include "platform/os/PhysicalMemory.h"

#include <cstdint>
#include <memory>

namespace vortal {

class TinterImage;
class Tsource;

/// What one engine keeps for all its objects besides the values on the hub: the clock, the profiler and
/// stopwatches of its jobs, and the disk space that its stages have reserved. Each engine has its own,
/// reached through its hub (CollaboratorHub::Services), so that two engines in one process never meet.
///
/// Used on the worker thread while it steps a job, and otherwise under the engine's lock, which lives here
/// too: the one lock of the engine (EngineLock.h states its rules).
struct EngineServices
{
    explicit EngineServices(const Clock& clockToUse) : clock(clockToUse), profiler(clock), stopwatches(clock)
    {}
    EngineServices(const EngineServices&) = delete;
    EngineServices& operator=(const EngineServices&) = delete;

    /// The engine's one recursive lock; every object reaches it through hub->Services().lock.
    EngineLock lock;
    const Clock& clock;
    Profiler profiler;
    Stopwatches stopwatches;
    /// Bytes of temporary disk space that the stages of running chains have reserved.
    int64_t reservedDiskTotal = 0;
    /// The engine's current scan source (the scanner model, or a file source in its place), at the head
    /// of every preview and final-scan chain. Only the scan-source pipe fills, replaces and empties it; it
    /// is emptied before the hub goes.
    std::shared_ptr<Tsource> scanSource;
    /// The engine's inter-image colour correction of negatives, shared by its negative pipes; empty until
    /// the correction is made.
    std::shared_ptr<TinterImage> interImage;
    /// Bytes that one whole-image stage may hold in memory at once (planes of the whole image); half the
    /// machine's physical memory unless set otherwise.
    int64_t wholeImageBudget = physicalMemoryBytes() / 2;
};

} // namespace vortal
