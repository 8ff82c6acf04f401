/*
 * Runs the photo analysis, document analysis and retinex jobs through the worker over a small
 * stored image and checks how each one ends. The fixture stores that image at three levels, make()
 * builds the job a case asks for, and complete() reads back the completion value kept per image on
 * the hub. One test sets job kind, level and cancel against the expected value; the other provokes
 * failures with an emptied source buffer and with a document pipe.
 */
#include "JobTestSupport.h"
#include "pipeline/jobs/TDocImgAnalysisSequencer.h"
#include "pipeline/jobs/TimageAnalysisSequencer.h"
#include "pipeline/jobs/TretinexSequencer.h"
#include "pipeline/pipes/cScannerDocPipe.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

enum class Job
{
    kPhoto,
    kDocument,
    kRetinex,
};

class AnalysisJobs : public JobRig
{
public:
    void SetUp() override
    {
        JobRig::SetUp();
        for (const uint32_t level : {uint32_t{kScreenRes}, uint32_t{kFullRes}, uint32_t{kHighRes}})
            fill(kImageBuffer, level, work16(9, 6));
    }
    std::unique_ptr<Tsequencer> make(Job job, int32_t level, Tpipe* pipe = nullptr)
    {
        // Without a pipe argument the job runs on the rig's own pipe, whose recorded calls the
        // first test inspects.
        pipe = pipe != nullptr ? pipe : m_pipe.get();
        switch (job) {
        case Job::kPhoto:
            return std::make_unique<TimageAnalysisSequencer>(m_hub.hub(), m_image, pipe, level);
        case Job::kDocument:
            return std::make_unique<TDocImgAnalysisSequencer>(m_hub.hub(), m_image, pipe, level);
        case Job::kRetinex:
            return std::make_unique<TretinexSequencer>(m_hub.hub(), m_image, pipe, level);
        }
        return nullptr;
    }
    int32_t complete() const
    {
        return m_probe.CoGetValueKeyed(kIManalysisComplete, static_cast<uint32_t>(m_image));
    }
};

TEST_F(AnalysisJobs, CompletionByLevelAndJobKindOnlyOnSuccess)
{
    struct Row
    {
        Job job;
        int32_t level;
        bool cancel;
        // A photo job completes at kFullRes alone, a document job at kScreenRes or kFullRes, and a
        // retinex job not even at kFullRes. A cancel leaves 0 at a level that would otherwise give
        // 1.
        int32_t complete;
    } rows[] = {
        {Job::kPhoto, kFullRes, false, 1},     {Job::kPhoto, kScreenRes, false, 0},
        {Job::kPhoto, kHighRes, false, 0},     {Job::kDocument, kScreenRes, false, 1},
        {Job::kDocument, kFullRes, false, 1},  {Job::kDocument, kHighRes, false, 0},
        {Job::kRetinex, kFullRes, false, 0},   {Job::kPhoto, kFullRes, true, 0},
        {Job::kDocument, kScreenRes, true, 0},
    };
    // The rows share one hub, so the value goes back to 0 before each run; otherwise the 1 from
    // the first row would still be there when the second expects 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(row.job) << " " << row.level << " " << row.cancel);
        (void)m_probe.CoPutValueKeyed(kIManalysisComplete, 0, static_cast<uint32_t>(m_image));
        const std::vector<BufferState> before = snapshot();
        runThroughWorker(make(row.job, row.level), [&](int pass) {
            if (row.cancel && pass == 2)
                setCancelLevel(1);
        });
        EXPECT_EQ(complete(), row.complete);
        EXPECT_EQ(snapshot(), before) << "an analysis writes no buffer";
        EXPECT_EQ(m_pipe->input(), nullptr);
        ASSERT_FALSE(m_pipe->calls.empty());
        // The recorded calls pile up over the rows, so the last one belongs to this row's job.
        EXPECT_EQ(m_pipe->calls.back().builder,
                  row.job == Job::kRetinex ? ChainBuilder::kRetinex : ChainBuilder::kAnalysis);
    }
}

TEST_F(AnalysisJobs, MissingSourcesAndARetinexJobOnADocumentPipeFail)
{
    // Only kFullRes is emptied. The kScreenRes image stays, so the document pipe case below has a
    // source and must fail for another reason.
    buffer(kImageBuffer, kFullRes).clearBuffer();
    for (const Job job : {Job::kPhoto, Job::kDocument, Job::kRetinex}) {
        auto made = make(job, kFullRes);
        made->setErrorMessage(kIMprogressiveScanError);
        const int64_t errors = m_hub.postCount(kIMprogressiveScanError);
        runThroughWorker(std::move(made));
        EXPECT_EQ(m_hub.postCount(kIMprogressiveScanError), errors + 1);
        EXPECT_EQ(complete(), 0);
    }
    cScannerDocPipe document(m_hub.hub(), m_image, false);
    auto retinex = make(Job::kRetinex, kScreenRes, &document);
    retinex->setErrorMessage(kIMprogressiveScanError);
    const int64_t errors = m_hub.postCount(kIMprogressiveScanError);
    runThroughWorker(std::move(retinex));
    EXPECT_EQ(m_hub.postCount(kIMprogressiveScanError), errors + 1) << "documents have no retinex chain";
    EXPECT_EQ(document.input(), nullptr);
}

} // namespace
} // namespace vortal::test
