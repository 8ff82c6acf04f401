#pragma once

// A scanner pipe for job tests whose chains are short runs of real stages: the jobs' own logic is tested on
// it while the real chains wait for their stages. It records which builder was called with what.

#include "pipeline/pipes/ChainRow.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <optional>
#include <span>
#include <vector>

namespace vortal::test {

class FixturePipe : public cScannerPipe
{
public:
    /// One builder call that reached the pipe.
    struct Call
    {
        ChainBuilder builder;
        std::optional<TpixelRect> target;
        TinchRect crop;
        int32_t level = 0;
    };

    FixturePipe(CollaboratorHub* hub, int32_t imageId);

    /// The builder's chain names a stage the pipe lacks: the build answers 23 ("stage <name> not
    /// available"), as a real chain whose stages are not all built does.
    void withhold(ChainBuilder builder);

    std::vector<Call> calls;

protected:
    std::span<const ChainRow> chainRows() const override;
    bool usesCommonRows() const override { return false; }

private:
    std::vector<ChainRow> m_rows;
    ChainMember m_missing[1];
};

} // namespace vortal::test
