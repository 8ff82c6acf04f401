/*
 * Checks the histogram stage, which passes lines through untouched while it counts samples into
 * 4096 bins per channel and publishes the counts under the image's key. The fixture publishes the
 * switches, pass() configures the stage and runs a chain, and published() and pixCount() read the
 * result back as a client would. Expected counts come from wholeHistogram(), a plain count made
 * without the stage. Passes that must publish nothing are recognised by the earlier result and the
 * number of posts staying as they were.
 */
#include "analysis/stages/ThistoTran.h"

#include "support/StageHarness.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

using test::ChainRun;
using test::TestHub;
using test::TestImage;
using test::TestSource;

// The stage is built with the bare number and the readers use the ImageId made from it; both must
// name the same image, or published() would look under another key.
constexpr int32_t kImage = 12;
constexpr ImageId kId{kImage};
using Histogram = std::array<std::array<int32_t, 4096>, 3>;

TestImage work16(uint32_t format, int32_t width, int32_t height)
{
    TestImage image = TestImage::pattern(format, width, height);
    image.map.setFamily(kFamilyWork16);
    return image;
}

/// An image whose every pixel is the given samples.
TestImage uniform(uint32_t format, int32_t width, int32_t height, std::array<uint16_t, 3> pixel)
{
    TestImage image = work16(format, width, height);
    // Grey has one sample per pixel, so only pixel[0] is copied and the rest ignored: {7, 0, 0}
    // fills a grey image with 7.
    const int64_t spp = image.map.samples();
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            std::memcpy(image.bytes.data() + y * image.map.bytesPerLine() + x * spp * 2, pixel.data(),
                        static_cast<size_t>(spp * 2));
    return image;
}

/// The whole image's histogram, counted plainly: bin v >> 4 of each channel (grey in all three).
Histogram wholeHistogram(const TestImage& image)
{
    Histogram h{};
    const int64_t spp = image.map.samples();
    for (int64_t y = 0; y < image.map.height(); ++y)
        for (int64_t x = 0; x < image.map.width(); ++x)
            for (int64_t c = 0; c < 3; ++c) {
                uint16_t v = 0;
                // Copying two bytes avoids reading a uint16_t through a byte pointer that may not
                // be aligned for it. For grey the channel offset is dropped, so the three rounds
                // read the same sample.
                std::memcpy(&v, image.line(y) + (x * spp + (spp == 3 ? c : 0)) * 2, 2);
                // Sixteen neighbouring values share a bin. The largest sample, 65535, lands in
                // 4095, the last index, so no bound check is needed.
                ++h[static_cast<size_t>(c)][v >> 4];
            }
    return h;
}

class ThistoTranStage : public ::testing::Test
{
protected:
    // A fixture member, so it outlives the stages, which are locals of the test bodies and use the
    // board when they are destroyed.
    TestHub board;
    void SetUp() override
    {
        board.publish(kIMcancelLevel, 0);
        board.publish(kIMhistogramEnable, 1);
        board.publish(kIMinvertColors, 0);
        board.publish(kIMhistogramData, 0); // receives the stage's unkeyed post
    }

    /// One pass as a render job runs it: configure, then the chain.
    ChainRun pass(ThistoTran& stage, const TestImage& image, int32_t strip = 7)
    {
        EXPECT_EQ(stage.configure(0), kErrNone);
        return test::runStage(stage, image, strip);
    }

    /// What a client reads through the hub.
    Histogram published() const
    {
        // Starts at zero, so a channel with no published array reads as empty rather than as
        // garbage.
        Histogram h{};
        const int32_t ids[] = {kIMhistogramDataRed, kIMhistogramDataGreen, kIMhistogramDataBlue};
        for (size_t c = 0; c < 3; ++c) {
            const auto* counts = static_cast<const int32_t*>(board.CoGetPointerKeyed(ids[c], kId.key()));
            // Takes 4096 counts of 4 bytes, so a published array must be at least that long. The
            // copy lets a test keep one result while later passes overwrite the stage's arrays.
            if (counts != nullptr)
                std::memcpy(h[c].data(), counts, sizeof h[c]);
        }
        return h;
    }
    int32_t pixCount() const { return board.CoGetValueKeyed(kIMhistogramPixCount, kId.key()); }
};

TEST_F(ThistoTranStage, PassesLinesUnchangedAndEqualsTheWholeImageHistogram)
{
    ThistoTran stage(board.hub(), kImage);
    // Both formats go through the same stage, so counts carried over from the colour round would
    // spoil the grey one.
    for (uint32_t format : {kFmtRgb48, kFmtGray16}) {
        const TestImage image = work16(format, 37, 29);
        const ChainRun run = pass(stage, image);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(run.bytes == image.bytes);
        EXPECT_TRUE(published() == wholeHistogram(image)) << format;
        EXPECT_EQ(pixCount(), 37 * 29);
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
        // Read again after the two helpers have run further passes: the counts must still be those
        // of one image, not a sum over passes.
        EXPECT_TRUE(published() == wholeHistogram(image)) << format;
    }
    const Histogram grey = published();
    EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2]);
}

TEST_F(ThistoTranStage, TheWrittenCases)
{
    const TestImage image = uniform(kFmtRgb48, 100, 50, {65535, 0, 32768});
    // Bins are the sample shifted right by 4: 65535 gives 4095 and 32768 gives 2048. Inverted,
    // 32768 becomes 32767, which gives 2047 and not 2048.
    const struct
    {
        bool inverted;
        size_t red, green, blue;
    } cases[] = {{false, 4095, 0, 2048}, {true, 0, 4095, 2047}};
    for (const auto& c : cases) {
        ThistoTran stage(board.hub(), kImage);
        board.publish(kIMinvertColors, kId, c.inverted ? 1 : 0);
        ASSERT_TRUE(pass(stage, image).ok());
        const Histogram h = published();
        EXPECT_EQ(h[0][c.red], 5000);
        EXPECT_EQ(h[1][c.green], 5000);
        EXPECT_EQ(h[2][c.blue], 5000);
        int64_t total = 0;
        for (const auto& channel : h)
            for (int32_t n : channel)
                total += n;
        // Three channels of 5000 pixels. As the three bins above already hold them all, every
        // other bin must be zero.
        EXPECT_EQ(total, 15000);
        EXPECT_EQ(pixCount(), 5000);
    }
    // One post for each of the two passes.
    EXPECT_EQ(board.postCount(kIMhistogramData), 2);
}

TEST_F(ThistoTranStage, ChannelSelectsWhatHistogramDataAnswers)
{
    ThistoTran stage(board.hub(), kImage);
    ASSERT_TRUE(pass(stage, uniform(kFmtRgb48, 10, 10, {1000, 2000, 3000})).ok());
    const struct
    {
        // Channels 1 to 3 choose an array and anything else answers null. The smallest int is the
        // value on which computing channel - 1 would overflow.
        int32_t channel;
        int32_t redGreenBlue; // which array, or -1 for none
    } cases[] = {{1, 0}, {2, 1}, {3, 2}, {0, -1}, {4, -1}, {-1, -1}, {std::numeric_limits<int32_t>::min(), -1}};
    const int32_t ids[] = {kIMhistogramDataRed, kIMhistogramDataGreen, kIMhistogramDataBlue};
    for (const auto& c : cases) {
        EXPECT_TRUE(board.CoPutValueKeyed(kIMhistogramChannel, c.channel, kId.key()));
        void* data = board.CoGetPointerKeyed(kIMhistogramData, kId.key());
        void* want = c.redGreenBlue < 0 ? nullptr
                                        : board.CoGetPointerKeyed(ids[static_cast<size_t>(c.redGreenBlue)], kId.key());
        EXPECT_EQ(data, want) << c.channel;
        // Read as a value, the same id answers 100 for channel 0, which equals the 10 x 10 pixels
        // of the image.
        EXPECT_EQ(board.CoGetValueKeyed(kIMhistogramData, kId.key()), c.channel == 0 ? 100 : 0) << c.channel;
    }
    // The arrays stay where they are for the stage's life.
    const void* red = board.CoGetPointerKeyed(kIMhistogramDataRed, kId.key());
    // Another format and another size: the counts behind the pointer change, its address does not.
    ASSERT_TRUE(pass(stage, uniform(kFmtGray16, 12, 10, {7, 0, 0})).ok());
    EXPECT_EQ(board.CoGetPointerKeyed(kIMhistogramDataRed, kId.key()), red);
}

TEST_F(ThistoTranStage, PassesThatPublishNothingKeepThePreviousResult)
{
    ThistoTran stage(board.hub(), kImage);
    EXPECT_EQ(pixCount(), 1); // before any pass

    // An 8-bit image publishes nothing.
    const TestImage grey8 = TestImage::pattern(kFmtGray8, 20, 10);
    const ChainRun eight = pass(stage, grey8);
    ASSERT_TRUE(eight.ok());
    EXPECT_TRUE(eight.bytes == grey8.bytes);
    EXPECT_EQ(pixCount(), 1);
    EXPECT_EQ(board.postCount(kIMhistogramData), 0);

    const TestImage image = work16(kFmtRgb48, 30, 20);
    ASSERT_TRUE(pass(stage, image).ok());
    const Histogram first = published();
    EXPECT_EQ(pixCount(), 600);

    // Disabled: lines unchanged, nothing counted or published.
    board.set(kIMhistogramEnable, 0);
    // Its 11 x 13 = 143 pixels would show in pixCount() if this pass were counted.
    const TestImage other = work16(kFmtGray16, 11, 13);
    const ChainRun off = pass(stage, other);
    ASSERT_TRUE(off.ok());
    EXPECT_TRUE(off.bytes == other.bytes);
    EXPECT_TRUE(published() == first);
    board.set(kIMhistogramEnable, 1);

    // An input that ends early, and a cancelled pass, publish nothing.
    TestSource shortSource(board.hub(), other, 3);
    // Delivers 9 of the 13 lines. The chain still ends without error, so a good return alone must
    // not be enough to publish.
    shortSource.setDeliverLines(9);
    ASSERT_EQ(stage.configure(0), kErrNone);
    ASSERT_EQ(stage.setSource(&shortSource), kErrNone);
    EXPECT_TRUE(test::runChain(stage, 4).ok());
    TestSource cancelled(board.hub(), other, 3);
    cancelled.cancelAtPull(2);
    ASSERT_EQ(stage.setSource(&cancelled), kErrNone);
    EXPECT_EQ(test::runChain(stage, 4).pull, kErrCancelled);
    // The cancel level is cleared and the stage detached from its source, because the sources were
    // declared after the stage and are destroyed before it.
    board.set(kIMcancelLevel, 0);
    (void)stage.setSource(nullptr);
    EXPECT_TRUE(published() == first);
    EXPECT_EQ(pixCount(), 600);
    // The single post belongs to the 600-pixel pass.
    EXPECT_EQ(board.postCount(kIMhistogramData), 1);
}

TEST_F(ThistoTranStage, TheStageWithdrawsItsValuesWhenItGoes)
{
    {
        ThistoTran stage(board.hub(), kImage);
        ASSERT_TRUE(pass(stage, work16(kFmtRgb48, 8, 8)).ok());
        // Shows that the pointer was there while the stage lived, so the null below means it was
        // withdrawn.
        EXPECT_NE(board.CoGetPointerKeyed(kIMhistogramDataBlue, kId.key()), nullptr);
    }
    EXPECT_EQ(board.CoGetPointerKeyed(kIMhistogramDataBlue, kId.key()), nullptr);
    // With the stage gone the answer is 0, unlike the 1 that a stage gives before its first pass.
    EXPECT_EQ(pixCount(), 0);
}

} // namespace
} // namespace vortal
