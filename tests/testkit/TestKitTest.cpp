// The test kit itself: what the stage tests rely on when they lean on it.

#include "support/JobRunner.h"
#include "support/StageHarness.h"

#include <gtest/gtest.h>
#include <vector>

namespace vortal {
namespace {

using test::ChainRun;
using test::TestBoard;
using test::TestHub;
using test::TestImage;
using test::TestSource;

TEST(TestKitBoard, KeyedValuesFallBackToTheUnkeyedOneAndEveryPutAndPostIsRecorded)
{
    // The hub has an unkeyed level of 3 and a value of 9 for image 2 alone, so the reads below can
    // tell a keyed hit from the fallback.
    TestHub board;
    board.publish(kIMsharpenLevel, 3);
    board.publish(kIMsharpenLevel, ImageId(2), 9);
    cCollaborator caller(board.hub());
    EXPECT_EQ(caller.CoGetValueKeyed(kIMsharpenLevel, 2), 9);
    EXPECT_EQ(caller.CoGetValueKeyed(kIMsharpenLevel, 5), 3) << "an image without a value of its own";
    EXPECT_EQ(caller.CoGetValue(kIMsharpenLevel), 3);

    // The value comes before the key here: this puts 11 for image 5, which had only the fallback
    // until now. The checks below show that neither put touches image 2's 9.
    EXPECT_TRUE(caller.CoPutValueKeyed(kIMsharpenLevel, 11, 5));
    EXPECT_TRUE(caller.CoPutValue(kIMsharpenLevel, 4));
    EXPECT_EQ(board.value(kIMsharpenLevel, ImageId(5)), 11);
    EXPECT_EQ(board.value(kIMsharpenLevel, ImageId(2)), 9);
    EXPECT_EQ(board.value(kIMsharpenLevel), 4);
    // ASSERT rather than EXPECT, because the lines below index into the list and must not run when
    // it is shorter.
    ASSERT_EQ(board.puts().size(), 2u);
    EXPECT_EQ(board.puts()[0].key, 5u);
    EXPECT_EQ(board.puts()[0].value, 11);
    EXPECT_FALSE(board.puts()[1].key.has_value());

    caller.CoPostMessageKeyed(kIMsharpenLevel, 2);
    caller.CoPostMessage(kIMsharpenLevel);
    // The count takes keyed and unkeyed posts of an id together; only the records tell them apart.
    EXPECT_EQ(board.postCount(kIMsharpenLevel), 2);
    ASSERT_EQ(board.postRecords().size(), 2u);
    EXPECT_EQ(board.postRecords()[0].key, 2u);
    EXPECT_FALSE(board.postRecords()[1].key.has_value());
    EXPECT_EQ(caller.CoGetValue(kIMgamma), 0) << "an id the board does not publish does not reach it";
}

TEST(TestKitBoard, PublishingAgainChangesTheValueOnly)
{
    // The hub is declared before the board that holds its address, so it is destroyed after it.
    CollaboratorHub hub;
    TestBoard board(&hub);
    board.publish(kIMhwBitDepth, 8);
    board.publish(kIMhwBitDepth, 16);
    cCollaborator caller(&hub);
    EXPECT_EQ(caller.CoGetValue(kIMhwBitDepth), 16);
    board.set(kIMhwBitDepth, 12);
    EXPECT_EQ(caller.CoGetValue(kIMhwBitDepth), 12);
    EXPECT_TRUE(board.puts().empty()) << "the board's own changes are not puts";
}

TEST(TestKitSource, ServesTheImageInStripsStopsEarlyAndFailsOrActsAtPullN)
{
    TestHub board;
    // The cancel level has to be on the board before the last block, where the source raises it
    // and the test reads it back.
    board.publish(kIMcancelLevel, 0);
    const TestImage image = TestImage::pattern(kFmtRgb24, 5, 20);
    {
        TestSource source(board.hub(), image, 3);
        const ChainRun run = test::runChain(source, 8);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run.bytes, image.bytes);
        // 20 lines in strips of 3 make six full strips and one of 2 lines, so 7 pulls; the eighth
        // returns nothing and ends the run. The source's limit of 3 wins over the 8 lines the run
        // asks for.
        EXPECT_EQ(source.pulls(), 7 + 1) << "strips of 3 lines, then the empty pull";
    }
    {
        TestSource source(board.hub(), image);
        source.setDeliverLines(9);
        const ChainRun run = test::runChain(source, 4);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run.lines, 9);
        EXPECT_EQ(run.mapAfterInit.height(), 20);
        EXPECT_EQ(run.mapAfterTerm.height(), 9) << "a source that ran dry shortens its map at term";
    }
    {
        TestSource source(board.hub(), image);
        // Pulls count from 1: the first delivers its 4 lines and the second fails, so 4 lines
        // remain.
        source.failAtPull(2, kErrFileAccess);
        const ChainRun run = test::runChain(source, 4);
        EXPECT_EQ(run.pull, kErrFileAccess);
        EXPECT_EQ(run.lines, 4);
    }
    {
        TestSource source(board.hub(), image);
        // Pull 2 raises the level but still delivers, giving 4 + 4 = 8 lines, and pull 3 reports
        // the cancel. The level stays at 1 on the shared board, so a block added after this one
        // would start with it raised.
        source.cancelAtPull(2);
        const ChainRun run = test::runChain(source, 4);
        EXPECT_EQ(run.pull, kErrCancelled) << "the pull after the one that raised the level";
        EXPECT_EQ(run.lines, 8);
        EXPECT_EQ(board.value(kIMcancelLevel), 1);
    }
}

TEST(TestKitSource, AFormulaFillsEverySampleOfEightAndSixteenBitLines)
{
    TestHub board;
    // The results outgrow 8 bits on purpose of the check: x 6, y 5, c 2 gives 6052, which a 16-bit
    // sample holds whole and an 8-bit sample keeps as 6052 & 0xFF = 164.
    const auto formula = [](int64_t x, int64_t y, int64_t c) {
        return static_cast<uint32_t>(x * 1000 + y * 10 + c);
    };
    for (uint32_t format : {kFmtRgb24, kFmtRgb48}) {
        const TimageMap map = test::testMap(format, 7, 6);
        TestSource source(board.hub(), map, formula);
        const ChainRun run = test::runChain(source, 6);
        ASSERT_TRUE(run.ok());
        ASSERT_EQ(run.lines, 6);
        // Rows are stepped by the map's own line size, not by 7 * 3 samples, so padding at a
        // line's end would not shift the samples.
        const int64_t stride = map.bytesPerLine();
        for (int64_t y = 0; y < 6; ++y)
            for (int64_t x = 0; x < 7; ++x)
                for (int64_t c = 0; c < 3; ++c) {
                    const uint8_t* at = run.bytes.data() + y * stride;
                    // 16-bit samples are put together low byte first, so the check expects
                    // little-endian order in memory.
                    const uint32_t got =
                        map.bytesPerSample() == 2
                            ? static_cast<uint32_t>(at[(x * 3 + c) * 2] | at[(x * 3 + c) * 2 + 1] << 8)
                            : at[x * 3 + c];
                    const uint32_t want = formula(x, y, c) & (map.bytesPerSample() == 2 ? 0xFFFFu : 0xFFu);
                    EXPECT_EQ(got, want) << format << " " << x << "," << y << "," << c;
                }
    }
}

} // namespace
} // namespace vortal
