#pragma once

// The stage test kit, for GoogleTest programs (the benchmarks and fuzz targets use the parts below it
// directly, which need no test framework):
//
//   TestHub / TestBoard  a hub with a publisher of values and pointers, unkeyed or keyed by image, that
//                        records every put and post that reaches it (TestHub.h).
//   TestImage            a whole image: a map and its lines, the pattern or given pixels (TestSource.h).
//   TestSource           the one test source: an image, a closed formula or a line fill, in strips of any
//                        height; it stops early, fails or runs an action at pull n (TestSource.h).
//   runChain / runStage  run a chain to its end with one line buffer and return what arrived; a stage that
//                        delivers more lines than were asked for fails the test (ChainRunner.h).
//   ExpectStripHeightChangesNothing / ExpectSecondJobChangesNothing
//                        the two invariants every stage must keep, one line each in a test:
//                            ExpectStripHeightChangesNothing(stage, image);
//                            ExpectSecondJobChangesNothing(stage, image);
//
// A stage that needs settings gets them through TestHub::publish before it is run. Everything here is
// plain and single-threaded; nothing touches the file system.

#include "core/base/MessageIds.h"
#include "pipeline/frame/TransformSW.h"
#include "support/ChainRunner.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vortal::test {

/// pullChain, failing the test when the chain delivered more lines than were asked for.
inline ChainRun runChain(Transform& last, int32_t chunkLines, int64_t maxPulls = 1 << 20)
{
    ChainRun run = pullChain(last, chunkLines, maxPulls);
    if (!run.fault.empty())
        ADD_FAILURE() << run.fault;
    return run;
}

/// pullStage, failing the test on a fault of the chain.
inline ChainRun runStage(Transform& stage, const TestImage& image, int32_t stripHeight,
                         int32_t chunkLines = 16)
{
    ChainRun run = pullStage(stage, image, stripHeight, chunkLines);
    if (!run.fault.empty())
        ADD_FAILURE() << run.fault;
    return run;
}

/// Strip heights 1, 2, 3, 7, 64 and the whole image give the same output.
inline void ExpectStripHeightChangesNothing(Transform& stage, const TestImage& image, int32_t chunkLines = 16)
{
    const ChainRun whole = runStage(stage, image, std::max(image.map.height(), 1), chunkLines);
    ASSERT_TRUE(whole.ok());
    for (int32_t height : {1, 2, 3, 7, 64}) {
        const ChainRun strips = runStage(stage, image, height, chunkLines);
        ASSERT_TRUE(strips.ok()) << "strip height " << height;
        EXPECT_EQ(strips.lines, whole.lines) << "strip height " << height;
        EXPECT_TRUE(strips.bytes == whole.bytes) << "strip height " << height;
        EXPECT_TRUE(strips.mapAfterTerm == whole.mapAfterTerm) << "strip height " << height;
    }
}

/// Two jobs in a row on the same stage give the same output.
inline void ExpectSecondJobChangesNothing(Transform& stage, const TestImage& image, int32_t stripHeight = 7,
                                          int32_t chunkLines = 16)
{
    const ChainRun first = runStage(stage, image, stripHeight, chunkLines);
    const ChainRun second = runStage(stage, image, stripHeight, chunkLines);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.lines, first.lines);
    EXPECT_TRUE(second.bytes == first.bytes);
    EXPECT_TRUE(second.mapAfterTerm == first.mapAfterTerm);
}

} // namespace vortal::test
