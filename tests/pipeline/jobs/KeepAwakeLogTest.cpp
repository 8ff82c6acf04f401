#include "JobTestSupport.h"
#include "pipeline/jobs/TfinalScanSequencer.h"
#include "pipeline/jobs/TprogressiveScanSequencer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vortal::test {
namespace {

/// The scan jobs with a real log, over a keep-awake that no system bus answers.
class KeepAwakeLog : public JobRigOn<JobLogScratch>
{
public:
    void SetUp() override
    {
        JobRigOn<JobLogScratch>::SetUp();
        m_sleep->refuse = true;
        services().scanSource = std::make_shared<TestSource>(m_hub.hub(), m_scan, 5);
    }
    size_t keepAwakeLines() const
    {
        const std::vector<std::string> lines = linesOf(LogCategory::Pipelines);
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("Keep-awake not available (no system bus)");
        }));
    }

    TestImage m_scan = work16(24, 30);
};

TEST_F(KeepAwakeLog, ScansWithoutASystemBusLogOncePerEngineHoldNothingAndRunAsBefore)
{
    startLog(0);
    for (int scan = 0; scan < 2; ++scan) {
        runThroughWorker(std::make_unique<TprogressiveScanSequencer>(m_hub.hub(), m_image, m_pipe.get(),
                                                                     kScreenRes, &record()));
        runThroughWorker(std::make_unique<TfinalScanSequencer>(m_hub.hub(), m_image, m_pipe.get(), kFullRes,
                                                               &buffer(kImageBuffer, kHighRes)));
    }
    EXPECT_EQ(m_sleep->acquires, 4);
    EXPECT_FALSE(m_sleep->held);
    EXPECT_EQ(keepAwakeLines(), 1u);
    EXPECT_EQ(state(buffer(kImageBuffer, kScreenRes)).bytes, m_scan.bytes);
    EXPECT_EQ(state(buffer(kImageBuffer, kHighRes)).bytes, m_scan.bytes);

    // A second engine reports it once more.
    m_sleep = std::make_shared<SleepLedger>();
    m_sleep->refuse = true;
    services().sleepInhibitor = std::make_unique<FakeSleepInhibitor>(m_sleep);
    runThroughWorker(std::make_unique<TprogressiveScanSequencer>(m_hub.hub(), m_image, m_pipe.get(),
                                                                 kScreenRes, &record()));
    EXPECT_EQ(keepAwakeLines(), 2u);
}

// The real logind layer: on a machine without a system bus (as in CI) it holds nothing and says why; with
// one it holds and lets go.
TEST(LogindInhibitor, HoldsOrSaysWhyNotAndReleasesCleanly)
{
    std::unique_ptr<SleepInhibitor> inhibitor = makeLogindInhibitor();
    std::string whyNot;
    const bool held = inhibitor->acquire("VortalExpress", "test", whyNot);
    EXPECT_EQ(held, whyNot.empty()) << whyNot;
    inhibitor->release();
    inhibitor->release();
    EXPECT_TRUE(inhibitor->firstFailure());
    EXPECT_FALSE(inhibitor->firstFailure());
}

} // namespace
} // namespace vortal::test
