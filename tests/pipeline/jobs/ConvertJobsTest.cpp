/*
 * Tests the two conversion jobs, which convert a stored buffer by way of the record's temporary
 * buffer. On success the converted image takes the buffer's place and the previous content ends up
 * in the temporary slot; on failure or cancel the buffer keeps its bytes. convert() builds a job
 * for the worker, while byHand() pulls the same chain directly to get the bytes to expect.
 * Comparing snapshots of the record's slots before and after a run shows that no other buffer
 * changed.
 */
#include "JobTestSupport.h"
#include "pipeline/jobs/TConvertInPlaceSequencer.h"
#include "pipeline/jobs/TConvertToStdFmtSequencer.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

enum class Kind
{
    kStdFormat,
    kInPlace,
};

class ConvertJobs : public JobRig
{
public:
    // With reportMissing false an empty buffer ends the job without an error post; with true it
    // posts one. The error message is set here for both kinds, since errorPosts() counts exactly
    // that message.
    std::unique_ptr<TpipeSequencer> convert(Kind kind, int32_t level, bool reportMissing = true)
    {
        std::unique_ptr<TpipeSequencer> job;
        if (kind == Kind::kStdFormat)
            job = std::make_unique<TConvertToStdFmtSequencer>(m_hub.hub(), m_image, m_pipe.get(),
                                                              kImageBuffer, level, reportMissing);
        else
            job = std::make_unique<TConvertInPlaceSequencer>(m_hub.hub(), m_image, m_pipe.get(), kImageBuffer,
                                                             level, reportMissing);
        job->setErrorMessage(kIMprogressiveScanError);
        return job;
    }
    /// The conversion's chain over the buffer, run by hand into a buffer of its own.
    std::vector<uint8_t> byHand(Kind kind, uint32_t level)
    {
        // Reads the stored buffer but writes to a local destination, so the record is unchanged
        // and the job can then be run on the same input.
        std::unique_ptr<TfullImageSource> source = buffer(kImageBuffer, level).makeSource();
        TImageRecDest out(m_hub.hub(), m_image, static_cast<int32_t>(level));
        m_pipe->setInput(source.get());
        m_pipe->setOutput(&out);
        const ChainBuild built =
            kind == Kind::kStdFormat ? m_pipe->buildStdFormatChain() : m_pipe->buildConvertInPlaceChain();
        EXPECT_TRUE(built.ok());
        EXPECT_TRUE(pullChain(*built.last, 7).ok());
        // The source and the destination are locals, so the pipe has to drop both pointers before
        // they go out of scope.
        m_pipe->setInput(nullptr);
        m_pipe->setOutput(nullptr);
        // Forgets the chain built here, so that a later look at the calls sees only what a job
        // asked for.
        m_pipe->calls.clear();
        return state(out).bytes;
    }
    int64_t errorPosts() const { return m_hub.postCount(kIMprogressiveScanError); }
};

TEST_F(ConvertJobs, ASuccessfulConversionSwapsTheConvertedImageInAndKeepsThePreviousAsTemporary)
{
    for (const Kind kind : {Kind::kStdFormat, Kind::kInPlace}) {
        for (const uint32_t level : {uint32_t{kFullRes}, uint32_t{kHighRes}}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(kind) << " " << level);
            fill(kImageBuffer, level, work16(17, 23));
            // Has to come before the job runs: afterwards the slot holds the converted image, and
            // the chain would be applied to it a second time.
            const std::vector<uint8_t> converted = byHand(kind, level);
            const std::vector<BufferState> before = snapshot();
            runThroughWorker(convert(kind, static_cast<int32_t>(level)));
            const std::vector<BufferState> after = snapshot();
            for (size_t i = 0; i < after.size(); ++i) {
                // Two slots may change, the converted level and kTempRes; every other slot must
                // compare equal.
                if (i != slot(kImageBuffer, level) && i != slot(kImageBuffer, kTempRes)) {
                    EXPECT_EQ(after[i], before[i]) << i;
                }
            }
            EXPECT_EQ(after[slot(kImageBuffer, level)].bytes, converted);
            // The job swaps instead of copying over, so the bytes from before the conversion are
            // still available in the temporary slot.
            EXPECT_EQ(after[slot(kImageBuffer, kTempRes)].bytes, before[slot(kImageBuffer, level)].bytes);
            EXPECT_EQ(errorPosts(), 0);
            // Rebuilds the fixture by hand, because the framework runs these hooks once per test
            // and not once per loop turn.
            TearDown();
            SetUp();
        }
    }
}

// A conversion that fails or is cancelled swaps nothing: the buffer keeps its content byte for byte and
// the partial temporary buffer is cleared.
TEST_F(ConvertJobs, AFailedOrCancelledConversionKeepsTheBufferAndClearsTheTemporary)
{
    struct Row
    {
        const char* what;
        Kind kind;
        int32_t level;
        // A value of -1 matches no pass, so such a row runs without a cancel.
        int cancelBeforePass = -1;
        bool withhold = false;
    } rows[] = {
        {"standard format, chain not complete", Kind::kStdFormat, kFullRes, -1, true},
        {"in place, chain not complete", Kind::kInPlace, kFullRes, -1, true},
        {"standard format, cancel before the first chunk", Kind::kStdFormat, kFullRes, 2},
        {"in place, cancel between chunks", Kind::kInPlace, kHighRes, 3},
        {"standard format, cancel between chunks", Kind::kStdFormat, kHighRes, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fill(kImageBuffer, static_cast<uint32_t>(row.level), work16(17, 23));
        fill(kImageBuffer, kTempRes, work16(5, 5)); // an older temporary
        // A withheld builder makes the job fail for lack of a complete chain, before there is a
        // converted image to swap in.
        if (row.withhold)
            m_pipe->withhold(row.kind == Kind::kStdFormat ? ChainBuilder::kStdFormat
                                                          : ChainBuilder::kConvertInPlace);
        const std::vector<BufferState> before = snapshot();
        const int64_t errors = errorPosts();
        std::unique_ptr<TpipeSequencer> job = convert(row.kind, row.level);
        // One line is 17 pixels of 6 bytes, 102 bytes, so the budget is 408 bytes. The 23 lines
        // then need six chunks, and a cancel at pass 3 comes while lines are still outstanding.
        // Whole-image mode is switched off because the budget would not split the work there.
        job->setBudget(4 * 17 * 6); // four lines a chunk where the job is not whole-image
        job->setWholeImage(false);
        runThroughWorker(std::move(job), [&](int pass) {
            if (pass == row.cancelBeforePass)
                setCancelLevel(1);
        });
        const std::vector<BufferState> after = snapshot();
        for (size_t i = 0; i < after.size(); ++i) {
            if (i != slot(kImageBuffer, kTempRes)) {
                EXPECT_EQ(after[i], before[i]) << i;
            }
        }
        // Only the cancelled rows must leave the temporary empty. For a withheld chain the state
        // of the older temporary is left open.
        if (!row.withhold) {
            EXPECT_TRUE(after[slot(kImageBuffer, kTempRes)].empty);
        }
        EXPECT_EQ(errorPosts(), errors + 1);
        TearDown();
        SetUp();
    }
}

TEST_F(ConvertJobs, AnEmptyBufferIsQuietNoOpWithoutReportMissingAndError46WithIt)
{
    // Nothing is filled in this test, and no run may change a slot, so the four combinations can
    // share one fixture.
    for (const Kind kind : {Kind::kStdFormat, Kind::kInPlace}) {
        for (const bool report : {false, true}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(kind) << report);
            const std::vector<BufferState> before = snapshot();
            const int64_t errors = errorPosts();
            runThroughWorker(convert(kind, kFullRes, report));
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(errorPosts(), errors + (report ? 1 : 0));
            // The job gives up before it asks the pipe for a chain, whether or not it reports the
            // missing image.
            EXPECT_TRUE(m_pipe->calls.empty());
            EXPECT_EQ(m_pipe->input(), nullptr);
        }
    }
}

TEST_F(ConvertJobs, TheInPlaceNameAndTheStandardFormatBuilder)
{
    fill(kImageBuffer, kFullRes, work16(4, 4));
    // This job is built for its name alone and is not run, so the single recorded call below comes
    // from the standard format job. The name gives the level before the buffer, the reverse of the
    // constructor's order, and its spacing is part of the comparison.
    TConvertInPlaceSequencer full(m_hub.hub(), m_image, m_pipe.get(), kImageBuffer, kFullRes, true);
    EXPECT_EQ(full.getName(),
              "TConvertInPlaceSequencer  kFullRes   kImageBuffer  <" + std::to_string(m_image) + ">");
    runThroughWorker(std::make_unique<TConvertToStdFmtSequencer>(m_hub.hub(), m_image, m_pipe.get(),
                                                                 kImageBuffer, kFullRes, true));
    EXPECT_EQ(m_pipe->calls.size(), 1u);
    EXPECT_EQ(m_pipe->calls[0].builder, ChainBuilder::kStdFormat);
}

} // namespace
} // namespace vortal::test
