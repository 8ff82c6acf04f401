// The jobs on the media pipes' real chains, as the pipes' completeness list has them: a job whose chain is
// complete runs through the worker with the scanner model over the simulated device, ends well and writes
// only its own buffers; one whose chain still lacks a stage fails at its start with 23 and writes nothing.
// A stage that completes a chain brings its jobs into the first group without a new test.

#include "../pipes/PipeTestSupport.h"
#include "ScanModelJobs.h"
#include "pipeline/files/bitmap/TVortalWindow.h"
#include "pipeline/jobs/TConvertInPlaceSequencer.h"
#include "pipeline/jobs/TConvertToStdFmtSequencer.h"
#include "pipeline/jobs/TDocImgAnalysisSequencer.h"
#include "pipeline/jobs/TDocRenderSequencer.h"
#include "pipeline/jobs/TRapidRenderSequencer.h"
#include "pipeline/jobs/TRenderSequencer.h"
#include "pipeline/jobs/TimageAnalysisSequencer.h"
#include "pipeline/jobs/TretinexSequencer.h"
#include "pipeline/jobs/TsourceScaleSequencer.h"
#include "support/WindowClient.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <optional>
#include <set>

namespace vortal::test {
namespace {

constexpr int32_t kDocumentMode = 1;

/// One job of the sequence each pipe runs, in order: each reads what the ones before it stored.
struct JobStep
{
    const char* name;
    ChainBuilder builder;
    /// The record slots the job writes (the rest stay as they were).
    std::set<size_t> writes;
    /// True when the job delivers an image to the client.
    bool delivers = false;
    /// A slot that keeps its content byte for byte unless the job ends well (a conversion's buffer).
    std::optional<size_t> keptOnFailure;
};

/// Puts the cancel level when the worker publishes the job's progress for the n-th time.
class CancelAtProgressPut : public cCollaborator
{
public:
    CancelAtProgressPut(CollaboratorHub* hub, int atPut) : cCollaborator(hub), m_atPut(atPut)
    {
        CoSubscribeQuiet(kIMprogress);
    }
    void CoReceiveMessage(int32_t id) override
    {
        if (id == kIMprogress && ++m_puts == m_atPut)
            (void)CoPutValue(kIMcancelLevel, 1);
    }

private:
    int m_atPut;
    int m_puts = 0;
};

class CompleteChainJobs : public DeviceJobs
{
public:
    void SetUp() override
    {
        DeviceJobs::SetUp();
        m_hub.publishPointer(kIMrenderRect, &m_renderRect);
        m_hub.publish(kIMactualCaptureResolution, 150); // the source scale halves the final scan
    }
    std::unique_ptr<Tsequencer> make(const JobStep& step, bool document)
    {
        Tpipe* const pipe = m_jobPipe;
        std::unique_ptr<Tsequencer> job;
        switch (step.builder) {
        case ChainBuilder::kPreview:
            return ScanModelJobs::make(Scan::kPreview, kModelScanBytesPerLine);
        case ChainBuilder::kFinalScan:
            return ScanModelJobs::make(Scan::kFinal, kModelScanBytesPerLine);
        case ChainBuilder::kStdFormat:
            job = std::make_unique<TConvertToStdFmtSequencer>(m_hub.hub(), m_image, pipe, kImageBuffer, kHighRes,
                                                              true);
            break;
        case ChainBuilder::kConvertInPlace:
            job = std::make_unique<TConvertInPlaceSequencer>(m_hub.hub(), m_image, pipe, kImageBuffer, kHighRes,
                                                             true);
            break;
        case ChainBuilder::kSourceScale:
            job = std::make_unique<TsourceScaleSequencer>(m_hub.hub(), m_image, pipe, kHighRes, kFullRes);
            break;
        case ChainBuilder::kRender:
            if (document)
                job = std::make_unique<TDocRenderSequencer>(m_hub.hub(), m_image, pipe, kFullRes, &m_target, 0);
            else
                job = std::make_unique<TRenderSequencer>(m_hub.hub(), m_image, pipe, kFullRes, &m_target, 0);
            break;
        case ChainBuilder::kRapidRender:
            job = std::make_unique<TRapidRenderSequencer>(m_hub.hub(), m_image, pipe, &m_target);
            break;
        case ChainBuilder::kAnalysis:
            if (document)
                job = std::make_unique<TDocImgAnalysisSequencer>(m_hub.hub(), m_image, pipe, kScreenRes);
            else
                job = std::make_unique<TimageAnalysisSequencer>(m_hub.hub(), m_image, pipe, kFullRes);
            break;
        case ChainBuilder::kRetinex:
            job = std::make_unique<TretinexSequencer>(m_hub.hub(), m_image, pipe, kFullRes);
            break;
        default:
            break;
        }
        if (job)
            job->setErrorMessage(kIMprogressiveScanError);
        return job;
    }

    TpixelRect m_target{0, 0, 40, 30};
    TpixelRect m_renderRect{0, 0, 40, 30};
};

TEST_F(CompleteChainJobs, EveryJobOnEveryMediaPipeAsItsChainIsCompleteOrNot)
{
    const std::vector<JobStep> steps = {
        {"preview", ChainBuilder::kPreview, {slot(kImageBuffer, kScreenRes)}, false, std::nullopt},
        {"final scan", ChainBuilder::kFinalScan, {slot(kImageBuffer, kHighRes)}, false, std::nullopt},
        {"standard format", ChainBuilder::kStdFormat, {slot(kImageBuffer, kHighRes), slot(kImageBuffer, kTempRes)},
         false, slot(kImageBuffer, kHighRes)},
        {"convert in place", ChainBuilder::kConvertInPlace,
         {slot(kImageBuffer, kHighRes), slot(kImageBuffer, kTempRes)}, false, slot(kImageBuffer, kHighRes)},
        {"source scale", ChainBuilder::kSourceScale, {slot(kImageBuffer, kFullRes)}, false, std::nullopt},
        {"render", ChainBuilder::kRender, {}, true, std::nullopt},
        {"rapid render", ChainBuilder::kRapidRender, {}, true, std::nullopt},
        {"analysis", ChainBuilder::kAnalysis, {slot(kRetinexBuffer, kFullRes), slot(kRetinexBuffer, kScreenRes)}, false,
         std::nullopt},
        {"retinex", ChainBuilder::kRetinex, {slot(kRetinexBuffer, kFullRes)}, false, std::nullopt},
    };
    int complete = 0;
    int incomplete = 0;
    int cancelled = 0;
    for (const PipeClass pipeClass : kPipeClasses) {
        const bool document = pipeClass == PipeClass::kDocument;
        m_hub.set(kIMpipelineMode, document ? kDocumentMode : 0);
        std::unique_ptr<cScannerPipe> pipe = makePipe(pipeClass, m_hub.hub(), m_image);
        m_jobPipe = pipe.get();
        for (const JobStep& step : steps) {
            SCOPED_TRACE(::testing::Message() << pipeClassName(pipeClass) << " " << step.name);
            if (!pipe->hasBuilder(step.builder))
                continue; // the class has no such chain (a document retinex chain: the analysis tests)
            const bool isComplete = missingText(*pipe, step.builder) == "complete";
            if (isComplete) {
                // First cancelled after its start: it either still ended well, or it left nothing half
                // done; progress says which.
                SCOPED_TRACE("cancelled after its start");
                m_hub.set(kIMcancelLevel, 0);
                const std::vector<BufferState> before = snapshot();
                const size_t seen = m_progress.seen.size();
                WindowClient client(m_hub.hub());
                {
                    CancelAtProgressPut cancel(m_hub.hub(), 3);
                    runThroughWorker(make(step, document));
                }
                const std::vector<int32_t> progress(m_progress.seen.begin() + static_cast<std::ptrdiff_t>(seen),
                                                    m_progress.seen.end());
                EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
                const bool endedWell = std::count(progress.begin(), progress.end(), 100) == 1;
                const std::vector<BufferState> after = snapshot();
                for (size_t i = 0; i < after.size(); ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_EQ(after[i].readers, 0);
                    if (step.writes.count(i) == 0 || (!endedWell && step.keptOnFailure == i)) {
                        EXPECT_EQ(after[i], before[i]);
                    } else if (!endedWell && !(after[i] == before[i])) {
                        EXPECT_TRUE(after[i].empty) << "a partial image never passes for a whole one";
                    }
                }
                if (step.delivers) {
                    EXPECT_EQ(std::count(client.m_messages.begin(), client.m_messages.end(), kIMwindowImage),
                              endedWell ? 1 : 0);
                }
                EXPECT_FALSE(m_sleep->held);
                EXPECT_EQ(pipe->input(), nullptr);
                cancelled += endedWell ? 0 : 1;
            }
            m_hub.set(kIMerrorCode, 0);
            m_hub.set(kIMcancelLevel, 0);
            const std::vector<BufferState> before = snapshot();
            const size_t seen = m_progress.seen.size();
            WindowClient client(m_hub.hub());
            runThroughWorker(make(step, document));

            const std::vector<BufferState> after = snapshot();
            for (size_t i = 0; i < after.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(after[i].readers, 0);
                if (!isComplete || step.writes.count(i) == 0) {
                    EXPECT_EQ(after[i], before[i]);
                }
            }
            EXPECT_FALSE(m_sleep->held);
            EXPECT_EQ(pipe->input(), nullptr) << "the job lets its source go";
            if (isComplete) {
                ++complete;
                EXPECT_EQ(m_hub.value(kIMerrorCode), 0) << "a complete chain runs";
                expectProgress(seen, true);
                if (step.builder == ChainBuilder::kPreview || step.builder == ChainBuilder::kFinalScan) {
                    EXPECT_FALSE(after[*step.writes.begin()].empty);
                }
                if (step.delivers) {
                    EXPECT_EQ(std::count(client.m_messages.begin(), client.m_messages.end(), kIMwindowImage), 1);
                }
            } else {
                ++incomplete;
                EXPECT_EQ(m_hub.value(kIMerrorCode), kErrNotSupported) << "stage not available";
            }
        }
        m_jobPipe = m_pipe.get();
        pipe.reset();
        TearDown();
        SetUp();
    }
    EXPECT_GT(complete, 0);
    EXPECT_GT(cancelled, 0);
    RecordProperty("cancelled", cancelled);
    RecordProperty("complete", complete);
    RecordProperty("incomplete", incomplete);
}

} // namespace
} // namespace vortal::test
