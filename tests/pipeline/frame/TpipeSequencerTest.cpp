/*
 * Checks the job that pulls an image through a chain of stages in chunks of lines, and the
 * container job that hands those chunks to a window client. The first run call does init; unless
 * the job runs to completion in one call, each later call pulls one chunk until the job has
 * finished. Tests end the job's chain with a source whose samples follow a formula, then drive the
 * job by run or runJob. Settings, progress and window messages go through one hub, shared by the
 * job, the fixture's settings and the listening clients.
 */
#include "pipeline/frame/TpipeSequencer.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/TpixelRect.h"
#include "pipeline/files/bitmap/TVortalWindow.h"
#include "pipeline/jobs/TcontainerSequencer.h"
#include "support/JobRunner.h"
#include "support/TestSource.h"
#include "support/WindowClient.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace vortal {
namespace {

using test::JobValues;
using test::runJob;
using test::sampleAt;
using test::SourceJob;
using test::TestSource;

class PipeJob : public ::testing::Test
{
protected:
    CollaboratorHub m_hub;
    JobValues m_settings{&m_hub};
};

TEST_F(PipeJob, ChunkLinesFollowTheBudget)
{
    // Chunk lines are the budget divided by the bytes per line, with a floor of 2. The first row
    // bounds the default budget: 5 lines of 6,000 bytes mean 30,000 to 35,999 bytes, so a
    // 20,000-byte line fits once and the floor makes it 2.
    const struct
    {
        uint32_t format;
        int32_t width;
        int32_t budget;
        bool wholeImage;
        int32_t lines;
    } cases[] = {
        {kFmtRgb24, 2000, TpipeSequencer::kDefaultBudget, false, 5}, // 6,000-byte lines
        {kFmtGray8, 20000, TpipeSequencer::kDefaultBudget, false, 2},
        {kFmtGray8, 100000, TpipeSequencer::kDefaultBudget, false, 2}, // at least 2
        {kFmtGray8, 100, 0, false, 300},                               // no budget: whole image
        {kFmtGray8, 100, 4096, true, 300},
        {kFmtGray8, 0, TpipeSequencer::kDefaultBudget, false, 300}, // no bytes per line: no division
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        TestSource source(&m_hub, test::testMap(c.format, c.width, 300), test::sampleAt);
        SourceJob<TpipeSequencer> job(&m_hub, &source);
        job.setBudget(c.budget);
        job.setWholeImage(c.wholeImage);
        ASSERT_EQ(job.run(), kErrNone); // init
        EXPECT_EQ(job.chunkLines(), c.lines);
        const auto [status, steps] = runJob(job);
        EXPECT_EQ(status, kErrNone);
        // Rounded up: 300 lines in chunks of 5 take 60 pulls, and a whole-image chunk takes 1.
        // There is no extra empty pull, because the job ends at the announced height.
        EXPECT_EQ(source.pulls(), (300 + c.lines - 1) / c.lines);
    }
}

TEST_F(PipeJob, NoChainFailsInitWith22AndReturnsToReady)
{
    SourceJob<TpipeSequencer> job(&m_hub, nullptr);
    EXPECT_EQ(job.run(), kErrInvalid);
    // A failed init returns the job to kReady, whereas a job cancelled while working ends in
    // kFinishedWorking, as the run-to-completion test shows.
    EXPECT_EQ(job.getState(), Tsequencer::kReady);
}

TEST_F(PipeJob, ShortSourceFinishesAtTheEmptyChunk)
{
    TestSource source(&m_hub, test::testMap(kFmtGray8, 100, 100), test::sampleAt);
    // The source announces 100 lines and delivers 60, at most 25 a pull, so only an empty chunk
    // tells the job that the image is over.
    source.setDeliverLines(60);
    source.setStripHeight(25);
    SourceJob<TpipeSequencer> job(&m_hub, &source);
    job.setBudget(3000); // 30 lines asked
    const auto [status, steps] = runJob(job);
    EXPECT_EQ(status, kErrNone);
    EXPECT_EQ(steps, 1 + 4) << "init, chunks of 25, 25 and 10 lines, the empty one";
}

TEST_F(PipeJob, RunToCompletionDoesAllInOneCallAndStopsAtACancel)
{
    TestSource source(&m_hub, test::testMap(kFmtGray8, 100, 100), test::sampleAt);
    SourceJob<TpipeSequencer> job(&m_hub, &source);
    job.setBudget(1000);
    job.setRunToCompletion(true);
    EXPECT_EQ(job.run(), kErrNone);
    EXPECT_EQ(job.getState(), Tsequencer::kFinishedWorking);
    EXPECT_EQ(source.pulls(), 10);

    TestSource second(&m_hub, test::testMap(kFmtGray8, 100, 100), test::sampleAt);
    // The hook raises the level inside pull 3. That chunk is still completed, but the job sees the
    // level before it pulls a fourth, and run answers kErrCancelled.
    second.atPull(3, [this] { (void)m_settings.CoPutValue(kIMcancelLevel, 2); });
    SourceJob<TpipeSequencer> cancelled(&m_hub, &second);
    cancelled.setBudget(1000);
    cancelled.setRunToCompletion(true);
    EXPECT_EQ(cancelled.run(), kErrCancelled);
    EXPECT_EQ(second.pulls(), 3) << "ends after the chunk during which the level was set";
    EXPECT_EQ(cancelled.getState(), Tsequencer::kFinishedWorking);
}

TEST_F(PipeJob, ProgressMapsLinesAndAveragesTheDeviceEvent)
{
    TestSource source(&m_hub, test::testMap(kFmtGray8, 100, 200), test::sampleAt);
    SourceJob<TpipeSequencer> job(&m_hub, &source);
    job.setBudget(50 * 100);
    job.setProgressMessage(kIMthermProgress);
    ASSERT_EQ(job.run(), kErrNone);
    ASSERT_EQ(job.run(), kErrNone); // 50 of 200 lines
    EXPECT_EQ(job.getProgress(), 25);
    EXPECT_EQ(m_settings.CoGetValue(kIMthermProgress), 25) << "the job answers its progress message";
    m_settings.set(kIMdeviceEvent, 2);
    m_settings.set(kIMdeviceEventProgress, 60);
    // The mean of line and device progress: (25 + 60) / 2 = 42, and (25 + 100) / 2 = 62 below,
    // both rounded down.
    EXPECT_EQ(job.getProgress(), 42);
    m_settings.set(kIMdeviceEventProgress, 100);
    EXPECT_EQ(job.getProgress(), 62);
    // Once the device has reported 100, reading the progress also moves the event value from 2 to
    // 1.
    EXPECT_EQ(m_settings.value(kIMdeviceEvent), 1);
    job.setProgressRange(20, 60);
    m_settings.set(kIMdeviceEvent, 0);
    // 25 percent of the way through the range 20 to 60 is 20 + 25 * 40 / 100 = 30. That is below
    // the 62 answered before, so a new range does not keep the old mark.
    EXPECT_EQ(job.getProgress(), 30);
}

/// Reads the job's progress whenever it posts its progress message.
class ProgressReader : public cCollaborator
{
public:
    ProgressReader(CollaboratorHub* hub, Tsequencer& job) : cCollaborator(hub), m_job(job)
    {
        CoSubscribeQuiet(kIMthermProgress);
    }
    // getProgress is called from inside the post, so the list holds what a listener sees at that
    // moment and not what the caller reads after run.
    void CoReceiveMessage(int32_t) override { seen.push_back(m_job.getProgress()); }
    std::vector<int32_t> seen;

private:
    Tsequencer& m_job;
};

// Progress never goes back (a device event with a low device progress, the lines reset at term) and
// reaches the end only once the job has ended well, posted once more then.
TEST_F(PipeJob, ProgressIsMonotonicAndReachesTheEndOnlyOnSuccess)
{
    const struct
    {
        const char* what;
        Status endsWith; ///< what pull 3 answers
    } cases[] = {{"success", kErrNone}, {"failure at pull 3", kErrDeviceFailure}, {"cancel at pull 3", kErrCancelled}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSource source(&m_hub, test::testMap(kFmtGray8, 100, 200), test::sampleAt);
        if (c.endsWith != kErrNone)
            source.failAtPull(3, c.endsWith);
        // The device event starts low while the lines are already at a quarter.
        source.atPull(2, [this] {
            // At chunk 2 half the lines are done, and with a device progress of 0 the mean is (50
            // + 0) / 2 = 25, level with what chunk 1 reported.
            m_settings.set(kIMdeviceEvent, 2);
            m_settings.set(kIMdeviceEventProgress, 0);
        });
        SourceJob<TpipeSequencer> job(&m_hub, &source);
        job.setBudget(50 * 100);
        job.setProgressMessage(kIMthermProgress);
        ProgressReader reader(&m_hub, job);
        std::vector<int32_t> stepped;
        Status status = kErrNone;
        // The bound of 20 steps turns a job that does not end into a failed check and not a hang.
        for (int step = 0; step < 20 && status == kErrNone && job.getState() != Tsequencer::kFinishedWorking;
             ++step) {
            if (step == 3)
                m_settings.set(kIMdeviceEvent, 0); // the event ends after chunk 2
            status = job.run();
            stepped.push_back(job.getProgress());
        }
        m_settings.set(kIMdeviceEvent, 0);
        stepped.push_back(job.getProgress());
        std::vector<int32_t> all = reader.seen;
        all.insert(all.end(), stepped.begin(), stepped.end());
        EXPECT_TRUE(std::is_sorted(reader.seen.begin(), reader.seen.end())) << ::testing::PrintToString(reader.seen);
        EXPECT_TRUE(std::is_sorted(stepped.begin(), stepped.end())) << ::testing::PrintToString(stepped);
        const auto hundreds = std::count(all.begin(), all.end(), 100);
        if (c.endsWith == kErrNone) {
            EXPECT_EQ(status, kErrNone);
            EXPECT_EQ(stepped.back(), 100);
            EXPECT_EQ(reader.seen, (std::vector<int32_t>{0, 25, 25, 75, 99, 100}))
                << "published at the start; a low device progress holds the mark; the last chunk is not yet "
                   "the end; the end once more";
        } else {
            EXPECT_EQ(status, c.endsWith);
            EXPECT_EQ(hundreds, 0);
            EXPECT_GE(stepped.back(), 25) << "the mark stays after term";
        }
    }
}

using test::WindowClient;

TEST_F(PipeJob, WindowDeliversBeginOneStripPerChunkAndEndRebuildingTheImage)
{
    constexpr int32_t kWidth = 13;
    constexpr int32_t kHeight = 237;
    const struct
    {
        uint32_t format;
        int32_t chunk;
    } cases[] = {{kFmtRgb24, 100}, {kFmtRgb24, 2}, {kFmtRgb24, 37}, {kFmtGray8, 237}, {kFmtGray8, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        TestSource source(&m_hub, test::testMap(c.format, kWidth, kHeight), test::sampleAt);
        WindowClient client(&m_hub);
        SourceJob<TcontainerSequencer> job(&m_hub, &source);
        EXPECT_EQ(job.window()->getFormatFamily(), kFamilyDib);
        const int64_t bytesPerLine = c.format == kFmtRgb24 ? kWidth * 3 : kWidth;
        // The budget is chosen to give exactly c.chunk lines, counted without row padding: an RGB
        // line of 13 pixels is 39 bytes, so 100 lines need 3,900.
        job.setBudget(static_cast<int32_t>(bytesPerLine * c.chunk));
        const auto [status, steps] = runJob(job);
        ASSERT_EQ(status, kErrNone);

        const int32_t strips = (kHeight + c.chunk - 1) / c.chunk;
        std::vector<int32_t> expected = {kIMwindowBegin};
        expected.insert(expected.end(), strips, kIMwindowStrip);
        expected.push_back(kIMwindowEnd);
        EXPECT_EQ(client.m_messages, expected);
        EXPECT_EQ(client.m_width, kWidth);
        EXPECT_TRUE(client.m_secondReadNull);
        for (size_t i = 0; i < client.m_rects.size(); ++i) {
            const TpixelRect& r = client.m_rects[i];
            EXPECT_EQ(r.top, static_cast<int32_t>(i) * c.chunk);
            // bottom and right lie one past the last line and pixel. With chunks of 100 the last
            // strip runs from 200 to 237 and holds 37 lines.
            EXPECT_EQ(r.bottom, std::min(r.top + c.chunk, kHeight));
            EXPECT_EQ(r.left, 0);
            EXPECT_EQ(r.right, kWidth);
        }
        ASSERT_EQ(client.m_rows.size(), static_cast<size_t>(kHeight));
        const int32_t samples = c.format == kFmtRgb24 ? 3 : 1;
        // Mismatches are counted and checked once, so a wrong image gives one failure and not
        // thousands; at() throws on a row that is too short.
        int mismatches = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                for (int32_t s = 0; s < samples; ++s)
                    mismatches += client.m_rows[y].at(x * samples + s) != sampleAt(x, y, s);
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(PipeJob, QuietWindowHandsOverTheWholeImageOnce)
{
    TestSource source(&m_hub, test::testMap(kFmtRgb24, 9, 40), test::sampleAt);
    WindowClient client(&m_hub);
    SourceJob<TcontainerSequencer> job(&m_hub, &source);
    // With the whole image as one chunk the window goes quiet: one kIMwindowImage message takes
    // the place of begin, strips and end.
    job.setWholeImage(true);
    ASSERT_EQ(runJob(job).first, kErrNone);
    EXPECT_EQ(client.m_messages, std::vector<int32_t>{kIMwindowImage});
    ASSERT_EQ(client.m_rows.size(), 40u);
    EXPECT_EQ(client.m_rows[39][8 * 3 + 2], sampleAt(8, 39, 2));

    // Without any line a quiet window posts nothing at all.
    TestSource empty(&m_hub, test::testMap(kFmtRgb24, 9, 40), test::sampleAt);
    empty.setDeliverLines(0);
    WindowClient quietClient(&m_hub);
    SourceJob<TcontainerSequencer> emptyJob(&m_hub, &empty);
    emptyJob.setWholeImage(true);
    ASSERT_EQ(runJob(emptyJob).first, kErrNone);
    EXPECT_EQ(empty.pulls(), 1);
    EXPECT_TRUE(quietClient.m_messages.empty());
}

TEST_F(PipeJob, WindowIsABitmapDestinationWhoseBitmapIsItsHeader)
{
    TestSource source(&m_hub, test::testMap(kFmtRgb24, 11, 6), test::sampleAt);
    SourceJob<TcontainerSequencer> job(&m_hub, &source);
    TDibDest* const dest = job.window();
    EXPECT_EQ(dest->getName(), "TVortalWindow");
    ASSERT_EQ(runJob(job).first, kErrNone);
    CDibBase* const dib = dest->getDib();
    ASSERT_NE(dib, nullptr);
    // The destination's bitmap must be the very object the hub answers for kIMwindowHeader, so
    // both ways of asking lead to one description.
    EXPECT_EQ(dib, static_cast<CDibHeader*>(m_settings.CoGetPointer(kIMwindowHeader)));
    EXPECT_EQ(dib->width(), 11);
    EXPECT_EQ(dib->height(), 6);
    EXPECT_EQ(dib->bits(), nullptr) << "a description without rows: strips carry the pixels";
}

// The image, with the pipe and its stages, may be deleted once its job has ended but before the job is
// (a scan error handled on the worker deletes the scan image while the failed job is still current).
TEST_F(PipeJob, EndedContainerJobLeavesNoLinkToItsWindowAndOutlivesThePipe)
{
    const struct
    {
        const char* what;
        int32_t failAtPull;
    } cases[] = {{"ended well", -1}, {"failed while working", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_unique<TestSource>(&m_hub, test::testMap(kFmtGray8, 4, 4), test::sampleAt);
        source->setStripHeight(1);
        // Pull -1 does not occur, so the first case runs to its end; in the second, pull 2 fails
        // after one of four lines has been delivered.
        source->failAtPull(c.failAtPull, kErrInvalid);
        auto job = std::make_unique<SourceJob<TcontainerSequencer>>(&m_hub, source.get());
        (void)runJob(*job);
        // Both ends of the link must be cut when the job ends. The source is deleted first below,
        // and a link left in the window would then point at a deleted stage.
        EXPECT_EQ(source->downstream(), nullptr);
        EXPECT_EQ(job->window()->upstream(), nullptr);
        source.reset();
        job.reset(); // touches no stage of the deleted pipe
    }
}

} // namespace
} // namespace vortal
