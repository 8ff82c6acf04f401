/*
 * Checks the input buffer stage, which reads upstream in blocks of whole lines and serves smaller
 * requests from them. Each test links a patterned source to the stage and compares block size,
 * bytes, pull counts or the status after a cancel.
 */
#include "pipeline/frame/TinpBuf.h"

#include "support/StageHarness.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::TestHub;
using test::TestImage;
using test::TestSource;

TEST(TinpBuf, BlockHoldsAQuarterMebibyteAndAtLeastTwoLines)
{
    struct Case
    {
        int32_t width;
        int32_t expectedLines;
    };
    // 262,144 / 3000 gives 87 lines; 262,144 / 200,000 gives 1 and is raised to 2. Width 0 has no
    // line bytes to divide by and also gets 2.
    for (const Case c : {Case{3000, 87}, Case{200000, 2}, Case{1, 262144}, Case{0, 2}}) {
        TestHub board;
        const TestImage image = TestImage::pattern(kFmtGray8, c.width, 4);
        TestSource source(board.hub(), image, 4);
        TinpBuf stage(board.hub());
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        ASSERT_EQ(stage.init(), kErrNone);
        EXPECT_EQ(stage.blockLines(), c.expectedLines) << c.width;
        EXPECT_EQ(stage.term(), kErrNone);
        EXPECT_EQ(stage.blockLines(), 0);
    }
}

TEST(TinpBuf, DeliversTheImageUnchangedWhateverTheStripsAndChunks)
{
    TestHub board;
    board.publish(kIMcancelLevel, 0);
    const TestImage image = TestImage::pattern(kFmtRgb48, 2000, 150); // 12,000-byte lines: 21-line blocks
    TinpBuf stage(board.hub());
    // Requests of 1 and 5 lines are smaller than the 21-line block, 21 equals it.
    for (int32_t chunk : {1, 5, 21}) {
        const test::ChainRun run = test::runStage(stage, image, 7, chunk);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(run.bytes == image.bytes) << chunk;
    }
    test::ExpectStripHeightChangesNothing(stage, image, 5);
    test::ExpectSecondJobChangesNothing(stage, image);
}

TEST(TinpBuf, AnOversizedFirstRequestPassesStraightThrough)
{
    TestHub board;
    const TestImage image = TestImage::pattern(kFmtGray8, 100000, 10); // blocks of 2 lines
    TestSource source(board.hub(), image, 10);
    TinpBuf stage(board.hub());
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    const test::ChainRun run = test::runChain(stage, 8);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.bytes == image.bytes);
    EXPECT_EQ(source.pulls(), 3); // 8, 2, then the empty pull: no block in between
    EXPECT_EQ(stage.linesPulled(), 0);
}

/// A source that raises the cancel level while it serves a pull.
class CancellingSource : public TestSource
{
public:
    CancellingSource(TestHub& board, const TestImage& image)
        : TestSource(board.hub(), image, 100), m_board(board)
    {}

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override
    {
        // The base call comes first, so the pull itself succeeds with real lines and the raised
        // level is the only sign of the cancel.
        const Status status = TestSource::produceLines(lines, buffer);
        m_board.set(kIMcancelLevel, 1);
        return status;
    }

private:
    TestHub& m_board;
};

TEST(TinpBuf, CancelDuringARefillStopsThatPull)
{
    TestHub board;
    board.publish(kIMcancelLevel, 0);
    const TestImage image = TestImage::pattern(kFmtGray8, 3000, 100);
    CancellingSource source(board, image);
    TinpBuf stage(board.hub());
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ASSERT_EQ(stage.init(), kErrNone);
    TimageMap map = stage.outMap();
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(4));
    // A request of 4 lines is below the 87-line block, so it starts a refill. The level rises
    // during that pull, and the stage has to check it afterwards and give back no line, even
    // though the source delivered some.
    int32_t lines = 4;
    EXPECT_EQ(stage.getImage(&lines, &buffer), kErrCancelled);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(stage.term(), kErrNone);
}

} // namespace
} // namespace vortal
