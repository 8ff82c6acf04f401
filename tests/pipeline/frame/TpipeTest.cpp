/*
 * Checks how a pipe filters the stages offered as its input and output, and how it links a list of
 * stages into a chain and configures it. The chain tests share one fixture whose four recording
 * stages append each configure call to a common log as name, colon, argument, so one vector
 * comparison shows who was called and in which order. Links live in the stages and not in the
 * pipe, so linking the same stages again has to undo what an earlier chain left behind.
 */
#include "pipeline/frame/Tpipe.h"

#include "core/base/CollaboratorHub.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "pipeline/frame/TransformHW.h"
#include "pipeline/frame/TransformSW.h"
#include "support/RecordingStandIn.h"
#include "support/StageHarness.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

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

    // Both slots are filled before the first two rounds of clearing, so a null answer proves that
    // the old stage was dropped and not merely that the new one was refused.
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
    // The slots are already null here, so this round shows that a stage of the wrong kind is not
    // accepted.
    pipe.setOutput(&replay);
    EXPECT_EQ(pipe.input(), nullptr);
    EXPECT_EQ(pipe.output(), nullptr);
    EXPECT_EQ(pipe.imageId(), 7);
}

using ConfigureRecorder = test::RecordingStandIn;

class PipeChains : public ::testing::Test
{
protected:
    PipeChains() { board.publish(kIMerrorCode, 0); }

    // The order of these members matters: pipe and stages take the hub from board, and the stages
    // keep the address of log, so both must be built first and destroyed last.
    test::TestHub board;
    Tpipe pipe{board.hub(), 5};
    std::vector<std::string> log;
    ConfigureRecorder a{board.hub(), "A", &log}, b{board.hub(), "B", &log}, c{board.hub(), "C", &log},
        d{board.hub(), "D", &log};
};

TEST_F(PipeChains, LinkChainLinksInOrderCutsBothEndsAndGivesThePipesImage)
{
    // Links left from an earlier chain of the shared stages: D > A and C > D.
    ASSERT_EQ(a.setSource(&d), kErrNone);
    // Gives the coming chain a, b, c one stale link at each outer end; without them the null
    // checks on a and c would pass on untouched stages.
    ASSERT_EQ(d.setSource(&c), kErrNone);

    EXPECT_EQ(pipe.linkChain({&a, &b, &c}), &c);
    EXPECT_EQ(a.upstream(), nullptr) << "the first stage is cut loose";
    EXPECT_EQ(a.downstream(), &b);
    EXPECT_EQ(b.upstream(), &a);
    EXPECT_EQ(b.downstream(), &c);
    EXPECT_EQ(c.upstream(), &b);
    EXPECT_EQ(c.downstream(), nullptr) << "the link left from the earlier chain is cut";
    for (const Transform* stage : {&a, &b, &c})
        EXPECT_EQ(stage->stageImage(), ImageId(5)) << stage->getName();
    EXPECT_EQ(d.stageImage(), ImageId(0)) << "a stage outside the chain keeps what it had";

    // A second chain of the same stages in another order, behind a head.
    TransformHW head(board.hub());
    // The former first stage is now the last, so its link down to b must go. The answer is the
    // last stage of the list, with or without a head.
    EXPECT_EQ(pipe.linkChain({&c, &a}, &head), &a);
    EXPECT_EQ(c.upstream(), &head);
    EXPECT_EQ(head.downstream(), &c);
    EXPECT_EQ(a.upstream(), &c);
    EXPECT_EQ(a.downstream(), nullptr);
}

TEST_F(PipeChains, AChainWithAMissingMemberLinksNothing)
{
    ASSERT_EQ(b.setSource(&a), kErrNone);
    // The null sits between two valid stages, and b already has a source; had linking gone on past
    // the gap, b would have lost a.
    EXPECT_EQ(pipe.linkChain({&c, nullptr, &b}), nullptr);
    EXPECT_EQ(c.upstream(), nullptr);
    EXPECT_EQ(b.upstream(), &a) << "nothing was linked";
    EXPECT_EQ(pipe.linkChain({}), nullptr);
}

TEST_F(PipeChains, ConfigureChainWalksTheRunOfTheFirstStageAndStopsAtAFailure)
{
    TransformHW head(board.hub());
    ASSERT_EQ(pipe.linkChain({&a, &b, &c, &d}, &head), &d);
    EXPECT_EQ(pipe.configureChain(&a, 2), kErrNone);
    EXPECT_EQ(log, (std::vector<std::string>{"A:2", "B:2", "C:2", "D:2"}))
        << "the hardware head is not configured";
    for (const Transform* stage : {&a, &b, &c, &d})
        EXPECT_NE(stage->getProfileSlot(), Transform::kNoProfileSlot) << stage->getName();
    EXPECT_TRUE(board.puts().empty());

    log.clear();
    // b is second in the walk a, b, c, d, so its own entry is still logged while c and d must be
    // missing.
    b.failConfigure(kErrNoMemory);
    EXPECT_EQ(pipe.configureChain(&a, 3), kErrNoMemory) << "the failure is answered";
    EXPECT_EQ(log, (std::vector<std::string>{"A:3", "B:3"})) << "the walk ends at the failure";
    EXPECT_TRUE(board.puts().empty()) << "nothing is put: the job that asked for the chain fails with it";

    // The chain runs as linked: the pass-through stages deliver the source's lines.
    const test::TestImage image = test::TestImage::pattern(kFmtGray8, 6, 9);
    test::TestSource source(board.hub(), image);
    // Relinking takes a away from head and cuts b from c. The image has 9 lines, no multiple of 4,
    // so its end falls inside a request.
    ASSERT_EQ(pipe.linkChain({&source, &a, &b}), &b);
    const test::ChainRun run = test::runChain(b, 4);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.bytes, image.bytes);
}

} // namespace
} // namespace vortal
