/*
 * Runs scan, conversion and render jobs while the files under the record fail in a chosen way, and
 * checks that the failure is reported and no partial image stays behind. For each row the test
 * takes a snapshot, arms one fault in the file layer, runs the job through the worker and heals
 * the layer before it compares the buffers. make() and written() belong together: the second names
 * the slot that the job from the first may touch. The order of arm, run and heal matters, because
 * the same file layer also serves the test's own buffers.
 */
#include "JobTestSupport.h"
#include "pipeline/jobs/TConvertToStdFmtSequencer.h"
#include "pipeline/jobs/TRenderSequencer.h"
#include "pipeline/jobs/TfinalScanSequencer.h"
#include "pipeline/jobs/TprogressiveScanSequencer.h"
#include "support/WindowClient.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <gtest/gtest.h>

namespace vortal::test {
namespace {

constexpr int32_t kScanWidth = 40;
constexpr int32_t kScanHeight = 90;
constexpr int32_t kStoredWidth = 17;
constexpr int32_t kStoredHeight = 23;
constexpr int64_t kPixelBytes = 6;

enum class Job
{
    kPreview,
    kFinalScan,
    kConversion,
    kRender,
};

enum class Fault
{
    kDiskFills,  ///< the disk under the record's files fills up ten lines into the job's output
    kCloseFails, ///< the system reports an error when the written file is closed
    kShortRead,  ///< replaying a stored buffer finds its file five lines long
};

/// The record's files fail under a running job: whatever the job, its output buffer keeps no partial
/// image, every other buffer stays byte for byte as it was, no reader is left and the failure is reported.
class FileFaultJobs : public JobRig
{
public:
    void SetUp() override
    {
        JobRig::SetUp();
        m_scan = work16(kScanWidth, kScanHeight);
        services().scanSource = std::make_shared<TestSource>(m_hub.hub(), m_scan, 5);
        // Each level gets an image of a different size, so content that lands in the wrong slot
        // shows up in the comparison. The slots that the jobs write are filled as well, so a job
        // starts over an older image and not over an empty buffer.
        fill(kImageBuffer, kScreenRes, work16(11, 7));
        fill(kImageBuffer, kFullRes, work16(kStoredWidth, kStoredHeight));
        fill(kImageBuffer, kHighRes, work16(13, 5));
        fill(kImageBuffer, kTempRes, work16(5, 5));
    }

    std::unique_ptr<Tsequencer> make(Job job)
    {
        switch (job) {
        case Job::kPreview: {
            auto scan = std::make_unique<TprogressiveScanSequencer>(m_hub.hub(), m_image, m_pipe.get(),
                                                                    kScreenRes, &record());
            scan->setErrorMessage(kIMprogressiveScanError);
            // Holds 17 whole scan lines of 240 bytes, so the 90 lines do not fit into one budget
            // and the fault at ten lines strikes within the first.
            scan->setBudget(4096);
            return scan;
        }
        case Job::kFinalScan: {
            // The destination is the kHighRes buffer passed last, which is why written() names
            // that slot although the level argument is kFullRes.
            auto scan = std::make_unique<TfinalScanSequencer>(m_hub.hub(), m_image, m_pipe.get(), kFullRes,
                                                              &buffer(kImageBuffer, kHighRes));
            scan->setErrorMessage(kIMprogressiveScanError);
            // 16 lines of 240 bytes, 3840 in all.
            scan->setBudget(16 * kScanWidth * kPixelBytes);
            return scan;
        }
        case Job::kConversion: {
            auto convert = std::make_unique<TConvertToStdFmtSequencer>(m_hub.hub(), m_image, m_pipe.get(),
                                                                       kImageBuffer, kFullRes, true);
            convert->setErrorMessage(kIMprogressiveScanError);
            // Four lines of 102 bytes, 408 in all. Together with whole-image mode switched off
            // this makes the conversion work in pieces, so a fault after five or ten lines falls
            // in the middle of the job.
            convert->setBudget(4 * kStoredWidth * kPixelBytes);
            convert->setWholeImage(false);
            return convert;
        }
        case Job::kRender: {
            auto render = std::make_unique<TRenderSequencer>(m_hub.hub(), m_image, m_pipe.get(), kFullRes,
                                                             &m_target, 0);
            render->setErrorMessage(kIMprogressiveScanError);
            return render;
        }
        }
        return nullptr;
    }
    /// The slot the job writes (the render none).
    static std::optional<size_t> written(Job job)
    {
        switch (job) {
        case Job::kPreview:
            return slot(kImageBuffer, kScreenRes);
        case Job::kFinalScan:
            return slot(kImageBuffer, kHighRes);
        case Job::kConversion:
            // A failed conversion swaps nothing, so the temporary slot is the one it may have
            // touched. Its source, kFullRes, counts among the buffers that must stay as they were.
            return slot(kImageBuffer, kTempRes);
        case Job::kRender:
            return std::nullopt;
        }
        return std::nullopt;
    }
    void arm(Fault fault, int64_t bytesPerLine)
    {
        switch (fault) {
        case Fault::kDiskFills:
            // Room for ten lines: 2400 of a scan's 21600 bytes, or 1020 bytes for a conversion of
            // 102-byte lines. The job therefore gets some output written before the disk is full.
            m_files.diskSpaceLeft = static_cast<uint64_t>(10 * bytesPerLine);
            break;
        case Fault::kCloseFails:
            m_files.closeError = EIO;
            break;
        case Fault::kShortRead:
            // The end lies after five lines, 510 of the 2346 bytes in the stored 17 by 23 image,
            // so the replay begins normally and then runs short.
            m_files.readEndsAt = static_cast<uint64_t>(5 * bytesPerLine);
            break;
        }
    }
    // Resets every setting whichever fault was armed, so the caller need not know which one to
    // undo.
    void heal()
    {
        m_files.diskSpaceLeft = FaultyFileLayer::kUnlimited;
        m_files.closeError = 0;
        m_files.readEndsAt = FaultyFileLayer::kUnlimited;
    }

    TestImage m_scan;
    TpixelRect m_target{0, 0, kStoredHeight, kStoredWidth};
};

TEST_F(FileFaultJobs, AFailingFileLeavesNoPartialImageAndEveryOtherBufferAsItWas)
{
    // The scans get write faults only, as they take their input from the test source. The render
    // writes no slot and so gets the short read only. The conversion both reads and writes the
    // record and meets all three.
    const struct
    {
        const char* what;
        Job job;
        Fault fault;
    } rows[] = {
        {"preview, disk fills", Job::kPreview, Fault::kDiskFills},
        {"preview, close fails", Job::kPreview, Fault::kCloseFails},
        {"final scan, disk fills", Job::kFinalScan, Fault::kDiskFills},
        {"final scan, close fails", Job::kFinalScan, Fault::kCloseFails},
        {"conversion, disk fills", Job::kConversion, Fault::kDiskFills},
        {"conversion, close fails", Job::kConversion, Fault::kCloseFails},
        {"conversion, short read on replay", Job::kConversion, Fault::kShortRead},
        {"render, short read on replay", Job::kRender, Fault::kShortRead},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Taken before the fault is armed, since reading the buffers under a fault could spoil the
        // reference.
        const std::vector<BufferState> before = snapshot();
        const bool scan = row.job == Job::kPreview || row.job == Job::kFinalScan;
        // Has to exist before the job runs, so that an image message sent during the run would be
        // recorded.
        WindowClient client(m_hub.hub());
        m_hub.set(kIMerrorCode, 0);
        const int64_t errors = m_hub.postCount(kIMprogressiveScanError);
        const int64_t done = m_hub.postCount(kIMprogressiveScanDone);
        const int64_t jobDone = m_hub.postCount(kIMfinalScanJobDone);
        const int64_t scanDone = m_hub.postCount(kIMfinalScanDone);
        // The fault limits are counted in lines, so the line length must fit the image the job
        // handles: 240 bytes for the scans, 102 for jobs on the stored image.
        arm(row.fault, (scan ? kScanWidth : kStoredWidth) * kPixelBytes);
        const size_t puts = m_progress.seen.size();
        runThroughWorker(make(row.job));
        // The file layer must work again before the buffers are compared, or the check itself
        // would run into the fault.
        heal();
        expectProgress(puts, false);

        EXPECT_NE(m_hub.value(kIMerrorCode), 0) << "the failure reaches the engine";
        EXPECT_EQ(m_hub.postCount(kIMprogressiveScanError), errors + 1);
        EXPECT_EQ(m_hub.postCount(kIMprogressiveScanDone), done);
        if (row.job == Job::kFinalScan) {
            EXPECT_EQ(m_hub.postCount(kIMfinalScanJobDone), jobDone + 1) << "its end posts whatever the outcome";
            EXPECT_EQ(m_hub.postCount(kIMfinalScanDone), scanDone + 1);
        }
        if (row.job == Job::kRender) {
            EXPECT_EQ(std::count(client.m_messages.begin(), client.m_messages.end(), kIMwindowImage), 0)
                << "no image from a buffer that could not be read";
        }
        expectNothingHalfDone(before, written(row.job));
        // Gives the next row freshly filled buffers, since this row's job may have emptied the one
        // it writes.
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace vortal::test
