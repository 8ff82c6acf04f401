#pragma once

#include "core/base/Status.h"
#include "pipeline/frame/TimageMap.h"
#include "pipeline/frame/Transform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vortal::test {

struct TestImage;

/// What a chain delivered: statuses of its phases, its lines as one block and the maps after init and
/// term. fault names what the chain did wrong beyond a status (more lines than were asked for).
struct ChainRun
{
    Status init = kErrNone;
    Status pull = kErrNone;
    Status term = kErrNone;
    TimageMap mapAfterInit;
    TimageMap mapAfterTerm;
    int64_t lines = 0;
    int64_t pulls = 0;
    std::vector<uint8_t> bytes;
    std::string fault;

    bool ok() const { return init == kErrNone && pull == kErrNone && term == kErrNone && fault.empty(); }
    /// The lines as 16-bit samples; empty unless the run went well.
    std::vector<uint16_t> samples16() const;
};

/// Runs the chain ending in last as a job does: init, pulls of chunkLines into one buffer until a pull
/// yields no lines (bounded by maxPulls, so that a stage that never ends fails instead of hanging),
/// term. Lines arrive with the stride of the last stage's output map.
ChainRun pullChain(Transform& last, int32_t chunkLines, int64_t maxPulls = 1 << 20);

/// Links a TestSource over image (strips of at most stripHeight lines) before stage, runs the two as a
/// chain, unlinks the source again.
ChainRun pullStage(Transform& stage, const TestImage& image, int32_t stripHeight, int32_t chunkLines = 16);

} // namespace vortal::test
