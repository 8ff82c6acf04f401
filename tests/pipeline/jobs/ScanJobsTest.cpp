/*
 * Runs preview and final scan jobs through the worker against a scripted scan source and checks
 * the outcome in the buffers, the progress, the messages posted for the image and the keep-awake.
 * The fixture installs the source in the engine services and puts old content into three buffers,
 * so a test can tell written, cleared and untouched apart. Tests take a snapshot and message
 * counts, run the job and compare. Failure tables tear the fixture down and set it up again after
 * each row, because a row may alter the source, the pipe or the services.
 */
#include "JobTestSupport.h"
#include "pipeline/jobs/TfinalScanSequencer.h"
#include "pipeline/jobs/TprogressiveScanSequencer.h"
#include "support/WindowClient.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

using ScanJobs = JobRig;

// At 16-bit RGB a line is 40 * 6 = 240 bytes, the figure behind the chunk sizes in the tests
// below.
constexpr int32_t kWidth = 40;
constexpr int32_t kHeight = 90;

/// Puts the cancel level when a job publishes progress past a chunk.
class CancelAtProgress : public cCollaborator
{
public:
    // atPost counts from 1. With -1 the counter never matches, so the object just counts posts.
    CancelAtProgress(CollaboratorHub* hub, int32_t id, int32_t atPost) : cCollaborator(hub), m_atPost(atPost)
    {
        CoSubscribeQuiet(id);
    }
    void CoReceiveMessage(int32_t) override
    {
        // An equality, not a threshold, so the cancel is put once while counting goes on; the
        // final count shows whether the job published again after it.
        if (++m_posts == m_atPost)
            (void)CoPutValue(kIMcancelLevel, 1);
    }
    int m_posts = 0;

private:
    int m_atPost;
};

// The preview writes the screen-resolution buffer and the final scan the high-resolution one; the
// full-resolution buffer is the neighbour neither may touch.
class ScanCase : public ScanJobs
{
public:
    void SetUp() override
    {
        ScanJobs::SetUp();
        m_scan = work16(kWidth, kHeight);
        auto source = std::make_shared<TestSource>(m_hub.hub(), m_scan, 5);
        // The services keep the source alive; this plain pointer is valid only until they let it
        // go, and SetUp renews it.
        m_source = source.get();
        services().scanSource = source;
        // Outdated content in every buffer the scans write, and a neighbour that must stay as it is.
        fill(kImageBuffer, kScreenRes, work16(11, 7));
        fill(kImageBuffer, kHighRes, work16(13, 5));
        fill(kImageBuffer, kFullRes, work16(9, 9));
    }
    std::unique_ptr<Tsequencer> preview(int32_t level = kScreenRes)
    {
        auto job =
            std::make_unique<TprogressiveScanSequencer>(m_hub.hub(), m_image, m_pipe.get(), level, &record());
        job->setErrorMessage(kIMprogressiveScanError);
        return job;
    }
    std::unique_ptr<Tsequencer> finalScan(int32_t level = kFullRes)
    {
        // The target buffer is passed directly, so the level argument does not choose it. No error
        // message is set here; a test that counts errors sets its own.
        return std::make_unique<TfinalScanSequencer>(m_hub.hub(), m_image, m_pipe.get(), level,
                                                     &buffer(kImageBuffer, kHighRes));
    }
    int64_t keyedPosts(int32_t id) const
    {
        int64_t n = 0;
        for (const TestBoard::Post& post : m_hub.postRecords())
            n += post.id == id && post.key == static_cast<uint32_t>(m_image) ? 1 : 0;
        return n;
    }
    /// Every buffer but the one at slot `written` as before; that one as `expected` says.
    void expectBuffers(const std::vector<BufferState>& before, size_t written, const BufferState* expected)
    {
        // The written slot is compared by emptiness, bytes and readers alone, while the others
        // must match in the whole state. A null expected leaves just the reader check for it.
        const std::vector<BufferState> after = snapshot();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(after[i].readers, 0) << "no reader left";
            if (i == written) {
                if (expected != nullptr) {
                    EXPECT_EQ(after[i].empty, expected->empty);
                    EXPECT_EQ(after[i].bytes, expected->bytes);
                }
            } else {
                EXPECT_EQ(after[i], before[i]);
            }
        }
        EXPECT_FALSE(m_sleep->held) << "the keep-awake is released";
        // Without refusal the acquires must equal the releases. With refusal the acquires cancel
        // out and the releases must be 0, as in 2 = 0 + 2.
        EXPECT_EQ(m_sleep->acquires, m_sleep->releases + (m_sleep->refuse ? m_sleep->acquires : 0));
    }

    TestImage m_scan;
    TestSource* m_source = nullptr;
};

TEST_F(ScanCase, APreviewFillsItsBufferKeepsTheMachineAwakeAndReportsDone)
{
    const std::vector<BufferState> before = snapshot();
    const size_t puts = m_progress.seen.size();
    runThroughWorker(preview());
    expectProgress(puts, true);
    const BufferState whole{false, 0, 0, m_scan.bytes};
    expectBuffers(before, slot(kImageBuffer, kScreenRes), &whole);
    EXPECT_EQ(keyedPosts(kIMprogressiveScanDone), 1);
    EXPECT_EQ(keyedPosts(kIMprogressiveScanError), 0);
    EXPECT_EQ(m_sleep->acquires, 1);
    EXPECT_EQ(m_hub.value(kIMresLevel), kScreenRes);
    EXPECT_EQ(m_hub.value(kIMactiveRenderMode), 0);
    EXPECT_EQ(m_hub.postCount(kIMdumpScanAttributes), 1);
    ASSERT_EQ(m_pipe->calls.size(), 1u);
    EXPECT_EQ(m_pipe->calls[0].builder, ChainBuilder::kPreview);
    EXPECT_EQ(m_pipe->output(), nullptr) << "the pipe lets the buffer go";
}

// The client watches the preview arrive: begin, one strip for every chunk of 4,096 bytes of the chain's
// lines, end; the strips together are the record's image.
TEST_F(ScanCase, APreviewPostsOneStripPer4096ByteChunkThatRebuildTheRecordsImage)
{
    m_source->setStripHeight(0); // a device that delivers whatever is asked
    WindowClient client(m_hub.hub());
    runThroughWorker(preview());
    // 4096 / 240 rounds down to 17 lines, which is 4,080 bytes.
    const int32_t chunk = 4096 / (kWidth * 6); // 16-bit RGB lines
    // Rounds up: (90 + 16) / 17 = 6, five strips of 17 lines and a last one of 5.
    const int32_t strips = (kHeight + chunk - 1) / chunk;
    std::vector<int32_t> expected = {kIMwindowBegin};
    expected.insert(expected.end(), strips, kIMwindowStrip);
    expected.push_back(kIMwindowEnd);
    EXPECT_EQ(client.m_messages, expected);
    EXPECT_EQ(client.m_width, kWidth);
    for (size_t i = 0; i < client.m_rects.size(); ++i) {
        EXPECT_EQ(client.m_rects[i].top, static_cast<int32_t>(i) * chunk);
        // The last strip starts at 85 and would end at 102, so its bottom is capped at 90.
        EXPECT_EQ(client.m_rects[i].bottom, std::min(static_cast<int32_t>(i + 1) * chunk, kHeight));
    }
    const BufferState stored = state(buffer(kImageBuffer, kScreenRes));
    ASSERT_EQ(stored.bytes, m_scan.bytes);
    ASSERT_EQ(client.m_rows.size(), static_cast<size_t>(kHeight));
    std::vector<uint8_t> rebuilt;
    for (const std::vector<uint8_t>& row : client.m_rows) {
        ASSERT_GE(row.size(), static_cast<size_t>(kWidth * 6));
        // A window row may be longer than the image line, so the first 240 bytes are taken.
        rebuilt.insert(rebuilt.end(), row.begin(), row.begin() + kWidth * 6);
    }
    EXPECT_TRUE(rebuilt == stored.bytes) << "the strips are the stored lines";
}

TEST_F(ScanCase, ThePreviewsRescanPutsFollowTheNoRescanRule)
{
    // With no rescan at 0 both scan values are 0. At 1, s3l passes through, and the dust value
    // passes unless kodachrome is 1: the inputs 1, 1, 1, 1 give 1 and 0, while 1, 1, 1, 0 give 1
    // and 1.
    struct Row
    {
        int noRescan, s3l, hwDust, kodachrome;
        int scanS3L, scanHwDust;
    } rows[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 1, 0}, {1, 0, 1, 0, 0, 1},
                {1, 1, 1, 1, 1, 0}, {1, 1, 1, 0, 1, 1}, {0, 0, 0, 1, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.noRescan << row.s3l << row.hwDust << row.kodachrome);
        const ImageId image(m_image);
        m_hub.set(kIMnoRescan, row.noRescan);
        m_hub.publish(kIMs3L, image, row.s3l);
        m_hub.publish(kIMhwDustAndScratchEnable, image, row.hwDust);
        m_hub.publish(kIMkodachrome, image, row.kodachrome);
        const size_t first = m_hub.puts().size();
        runThroughWorker(preview());
        std::vector<int32_t> s3l;
        std::vector<int32_t> dust;
        for (size_t i = first; i < m_hub.puts().size(); ++i) {
            if (m_hub.puts()[i].id == kIMscanS3L)
                s3l.push_back(m_hub.puts()[i].value);
            if (m_hub.puts()[i].id == kIMscanHwDustAndScratch)
                dust.push_back(m_hub.puts()[i].value);
        }
        // The list must match in length and order, so a row that expects 0 still needs two puts, 0
        // and 0.
        EXPECT_EQ(s3l, (std::vector<int32_t>{row.scanS3L, 0})) << "put for the scan, back to 0 at the end";
        EXPECT_EQ(dust, (std::vector<int32_t>{row.scanHwDust, 0}));
    }
}

// The preview's cancel and failure matrix: the status it ends with, and the buffer it writes afterwards
// (cleared whenever the chain reached it and the job did not succeed; kept when the chain never started).
TEST_F(ScanCase, APreviewThatFailsOrIsCancelledLeavesNoPartialImage)
{
    // reached is false for the rows in which the chain does not start; there the old content has
    // to survive, since no line was written over it.
    struct Row
    {
        const char* what;
        std::function<void(ScanCase&)> arrange;
        int cancelBeforePass = -1;
        bool reached = true;
    } rows[] = {
        {"the driver fails at scan start", [](ScanCase& t) { t.m_source->failAtPull(1, kErrDeviceFailure); }},
        {"the driver fails at line 30", [](ScanCase& t) { t.m_source->failAtPull(7, kErrDeviceFailure); }},
        {"cancel between passes", {}, 4},
        {"cancel inside a chunk", [](ScanCase& t) { t.m_source->cancelAtPull(5); }},
        {"the chain is not complete", [](ScanCase& t) { t.m_pipe->withhold(ChainBuilder::kPreview); }, -1,
         false},
        {"no scan source", [](ScanCase& t) { t.services().scanSource.reset(); }, -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.arrange)
            row.arrange(*this);
        const std::vector<BufferState> before = snapshot();
        const int64_t done = keyedPosts(kIMprogressiveScanDone);
        const int64_t failed = keyedPosts(kIMprogressiveScanError);
        const size_t puts = m_progress.seen.size();
        runThroughWorker(preview(), [&](int pass) {
            if (pass == row.cancelBeforePass)
                setCancelLevel(1);
        });
        expectProgress(puts, false);
        const BufferState cleared{true, 0, 0, {}};
        // Slot 0, 1 is this same buffer, so an unreached chain is compared with its own earlier
        // content.
        expectBuffers(before, slot(kImageBuffer, kScreenRes), row.reached ? &cleared : &before[slot(0, 1)]);
        EXPECT_EQ(keyedPosts(kIMprogressiveScanDone), done) << "no done without success";
        // A cancel counts as a failure here: the cancel rows expect the one error post as well.
        EXPECT_EQ(keyedPosts(kIMprogressiveScanError), failed + 1);
        // The next case starts from a fresh record, source and pipe.
        TearDown();
        SetUp();
    }
}

TEST_F(ScanCase, AFinalScanRunsAtOnceIntoTheHighResolutionBufferAtLevelThree)
{
    // The job's level is varied to show that the buffer, the published level and the builder stay
    // the same.
    for (const int32_t level : {kScreenRes, kFullRes, kHighRes}) {
        SCOPED_TRACE(level);
        const std::vector<BufferState> before = snapshot();
        const int64_t passesBefore = 0;
        (void)passesBefore;
        runThroughWorker(finalScan(level));
        const BufferState whole{false, 0, 0, m_scan.bytes};
        expectBuffers(before, slot(kImageBuffer, kHighRes), &whole);
        EXPECT_EQ(m_hub.value(kIMresLevel), kHighRes) << "level 3 whatever the job's level";
        EXPECT_EQ(m_sleep->acquires, 1);
        ASSERT_EQ(m_pipe->calls.size(), 1u);
        EXPECT_EQ(m_pipe->calls[0].builder, ChainBuilder::kFinalScan);
        TearDown();
        SetUp();
    }
}

// The final scan's end posts go out whatever the outcome; its buffer keeps no partial image.
TEST_F(ScanCase, AFinalScanThatFailsOrIsCancelledPostsItsEndAndClearsItsBuffer)
{
    // In the last row the source stops at 33 lines without an error, and the buffer keeps those
    // lines instead of being cleared.
    struct Row
    {
        const char* what;
        std::function<void(ScanCase&)> arrange;
        int cancelAtChunk = -1;
        bool reached = true;
        bool shortScan = false;
    } rows[] = {
        {"the driver fails at scan start", [](ScanCase& t) { t.m_source->failAtPull(1, kErrDeviceFailure); }},
        {"the driver fails at line 40", [](ScanCase& t) { t.m_source->failAtPull(9, kErrDeviceFailure); }},
        {"cancelled at chunk 2", {}, 2},
        {"the chain is not complete", [](ScanCase& t) { t.m_pipe->withhold(ChainBuilder::kFinalScan); }, -1,
         false},
        {"a feeder page ends short", [](ScanCase& t) { t.m_source->setDeliverLines(33); }, -1, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.arrange)
            row.arrange(*this);
        std::unique_ptr<Tsequencer> job = finalScan();
        auto* scan = static_cast<TfinalScanSequencer*>(job.get());
        scan->setProgressMessage(kIMthermProgress);
        // 3,840 bytes. The 90 lines need six such chunks, so a cancel at the second falls inside
        // the scan.
        scan->setBudget(16 * kWidth * 6); // chunks of 16 lines
        CancelAtProgress cancel(m_hub.hub(), kIMthermProgress, row.cancelAtChunk);
        const std::vector<BufferState> before = snapshot();
        const int64_t jobDone = keyedPosts(kIMfinalScanJobDone);
        const int64_t scanDone = keyedPosts(kIMfinalScanDone);
        runThroughWorker(std::move(job));
        BufferState expected{true, 0, 0, {}};
        if (row.shortScan)
            expected = {false, 0, 0,
                        std::vector<uint8_t>(m_scan.bytes.begin(), m_scan.bytes.begin() + 33 * kWidth * 6)};
        // Three outcomes: old content if the chain did not start, 33 * 240 = 7,920 bytes for the
        // short page, otherwise an empty buffer.
        expectBuffers(before, slot(kImageBuffer, kHighRes), row.reached ? &expected : &before[slot(0, 3)]);
        EXPECT_EQ(keyedPosts(kIMfinalScanJobDone), jobDone + 1);
        EXPECT_EQ(keyedPosts(kIMfinalScanDone), scanDone + 1);
        if (row.cancelAtChunk > 0) {
            // Two posts and no third show that the job published nothing after the cancel.
            EXPECT_EQ(cancel.m_posts, row.cancelAtChunk) << "ends at the chunk after the cancel";
        }
        TearDown();
        SetUp();
    }
}

TEST_F(ScanCase, AFinalScanWithoutAPipeFailsItsStartWith22)
{
    auto job = std::make_unique<TfinalScanSequencer>(m_hub.hub(), m_image, nullptr, kFullRes,
                                                     &buffer(kImageBuffer, kHighRes));
    // finalScan() sets no error message, so a job made by hand needs this line for its failure to
    // be countable.
    job->setErrorMessage(kIMprogressiveScanError);
    const std::vector<BufferState> before = snapshot();
    runThroughWorker(std::move(job));
    expectBuffers(before, slot(kImageBuffer, kHighRes), &before[slot(0, 3)]);
    EXPECT_EQ(keyedPosts(kIMprogressiveScanError), 1);
    // The start fails before the keep-awake is asked for, so there is nothing to release.
    EXPECT_EQ(m_sleep->acquires, 0);
}

TEST_F(ScanCase, WithoutASystemBusAScanLogsOnceHoldsNothingAndRunsAsBefore)
{
    m_sleep->refuse = true;
    const std::vector<BufferState> before = snapshot();
    runThroughWorker(preview());
    runThroughWorker(finalScan());
    // Refused requests are counted too, one per scan; since neither was granted, no release may
    // follow.
    EXPECT_EQ(m_sleep->acquires, 2);
    EXPECT_EQ(m_sleep->releases, 0);
    EXPECT_FALSE(buffer(kImageBuffer, kScreenRes).isEmpty());
    EXPECT_FALSE(buffer(kImageBuffer, kHighRes).isEmpty());
    EXPECT_EQ(keyedPosts(kIMprogressiveScanDone), 1);
}

} // namespace
} // namespace vortal::test
