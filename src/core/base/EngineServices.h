#pragma once

#include "core/base/EngineLock.h"
#include "core/base/Profiler.h"
#include "core/base/Stopwatches.h"
#include "platform/os/Clock.h"

#include <cstdint>
#include <memory>

namespace vortal {

class TinterImage;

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
    /// The negative-film dye-crosstalk correction that the engine's negative pipes share.
    std::shared_ptr<TinterImage> interImage;
};

} // namespace vortal
