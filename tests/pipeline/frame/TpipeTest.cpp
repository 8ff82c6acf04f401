#include "core/base/CollaboratorHub.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "pipeline/frame/Tpipe.h"
#include "pipeline/frame/TransformSW.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

TEST(Tpipe, KeepsOnlyAReplaySourceAsInputAndARecordDestinationAsOutput)
{
    CollaboratorHub hub;
    Tpipe pipe(&hub, 7);
    TImageRecDest record(&hub, 7, 2);
    TimageMap map;
    TfullImageSource replay(&hub, 7, map, &record);
    TransformSW other(&hub);

    pipe.setInput(&replay);
    pipe.setOutput(&record);
    EXPECT_EQ(pipe.input(), &replay);
    EXPECT_EQ(pipe.output(), &record);

    // Any other stage clears, as does null.
    pipe.setInput(&other);
    pipe.setOutput(&other);
    EXPECT_EQ(pipe.input(), nullptr);
    EXPECT_EQ(pipe.output(), nullptr);

    pipe.setInput(&replay);
    pipe.setOutput(&record);
    pipe.setInput(nullptr);
    pipe.setOutput(nullptr);
    EXPECT_EQ(pipe.input(), nullptr);
    EXPECT_EQ(pipe.output(), nullptr);

    // A record destination is no replay source, and the other way round.
    pipe.setInput(&record);
    pipe.setOutput(&replay);
    EXPECT_EQ(pipe.input(), nullptr);
    EXPECT_EQ(pipe.output(), nullptr);
    EXPECT_EQ(pipe.imageId(), 7);
}

} // namespace
} // namespace vortal
