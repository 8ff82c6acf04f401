/*
 * Runs a chain of stages through init, pulls and term and gathers its rows, statuses and maps in
 * one `ChainRun`. `pullStage` puts a source before a single stage and leaves the pulling to
 * `pullChain`. The collected bytes can be read as 16-bit samples once the run has gone well.
 */
#include "support/ChainRunner.h"

#include "support/TestSource.h"

#include <algorithm>
#include <cstring>

namespace vortal::test {

std::vector<uint16_t> ChainRun::samples16() const
{
    if (!ok())
        return {};
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<uint16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

ChainRun pullChain(Transform& last, int32_t chunkLines, int64_t maxPulls)
{
    ChainRun run;
    run.init = last.init();
    run.mapAfterInit = last.getOutputMap();
    if (run.init == kErrNone) {
        TimageMap bufferMap = last.getOutputMap();
        TlineBuffer buffer(&bufferMap);
        if (!buffer.resize(std::max(chunkLines, 1)))
            run.pull = kErrNoMemory;
        for (int64_t pull = 0; run.pull == kErrNone && pull < maxPulls; ++pull) {
            int32_t lines = chunkLines;
            run.pull = last.getImage(&lines, &buffer);
            ++run.pulls;
            if (run.pull != kErrNone || lines == 0)
                break;
            // Checked before the copy below, which would otherwise ask for rows beyond the
            // buffer's `chunkLines`.
            if (lines < 0 || lines > chunkLines) {
                // More lines than were asked for cannot be in the buffer: the stage is at fault.
                run.fault = last.getName() + " delivered " + std::to_string(lines) + " lines for a pull of " +
                            std::to_string(chunkLines);
                run.pull = kErrLineRange;
                break;
            }
            for (int32_t y = 0; y < lines && !buffer.empty(); ++y) {
                const auto row = buffer.row8(y);
                run.bytes.insert(run.bytes.end(), row.begin(), row.end());
            }
            run.lines += lines;
        }
    }
    // Runs after a failed init or pull too, so `term` always holds a real answer.
    run.term = last.term();
    run.mapAfterTerm = last.getOutputMap();
    return run;
}

ChainRun pullStage(Transform& stage, const TestImage& image, int32_t stripHeight, int32_t chunkLines)
{
    TestSource source(stage.Hub(), image, std::max(stripHeight, 1));
    const Status linked = stage.setSource(&source);
    ChainRun run = pullChain(stage, chunkLines);
    // `source` is destroyed on return, so the stage must let go of it first.
    const Status unlinked = stage.setSource(nullptr);
    // A fault already noted during the pulls is kept.
    if ((linked != kErrNone || unlinked != kErrNone) && run.fault.empty())
        run.fault = stage.getName() + " refused its source";
    return run;
}

} // namespace vortal::test
