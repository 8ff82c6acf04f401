#pragma once

// The job rig with the scanner model as the engine's scan source, over the simulated device.

#include "JobTestSupport.h"
#include "core/base/TinchRect.h"
#include "device/scanner/TScannerModelOska.h"
#include "pipeline/jobs/TfinalScanSequencer.h"
#include "pipeline/jobs/TprogressiveScanSequencer.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/SimulatedScanner.h"
#include "support/ScannerModelRig.h"

#include <gtest/gtest.h>

namespace vortal::test {

/// The scan window the simulated device scans, in pixels at 300 dpi.
constexpr int32_t kModelScanWidth = 48;
constexpr int32_t kModelScanHeight = 80;
constexpr int32_t kModelScanBytesPerLine = kModelScanWidth * 6;

enum class Scan
{
    kPreview,
    kFinal,
};

/// The job rig with what the scanner model reads of the engine's other objects, and outdated content in
/// the buffers the scans write beside neighbours that must stay as they are.
class ScanModelJobs : public JobRig
{
public:
    void SetUp() override
    {
        JobRig::SetUp();
        m_jobPipe = m_pipe.get();
        publishScannerReads(m_hub, m_image, 1);
        m_windowValues = std::make_unique<ScanWindowValues>(m_hub.hub(), m_image, &m_window, &m_resolution);
        fill(kImageBuffer, kScreenRes, work16(11, 7));
        fill(kImageBuffer, kFullRes, work16(9, 9));
        fill(kImageBuffer, kHighRes, work16(13, 5));
    }
    void TearDown() override
    {
        services().scanSource.reset();
        m_windowValues.reset();
        JobRig::TearDown();
    }

    std::unique_ptr<Tsequencer> make(Scan scan, int32_t bytesPerLine)
    {
        if (scan == Scan::kPreview) {
            auto job = std::make_unique<TprogressiveScanSequencer>(m_hub.hub(), m_image, m_jobPipe,
                                                                   kScreenRes, &record());
            job->setErrorMessage(kIMprogressiveScanError);
            job->setBudget(4096);
            return job;
        }
        auto job = std::make_unique<TfinalScanSequencer>(m_hub.hub(), m_image, m_jobPipe, kFullRes,
                                                         &buffer(kImageBuffer, kHighRes));
        job->setErrorMessage(kIMprogressiveScanError);
        job->setBudget(16 * bytesPerLine);
        return job;
    }
    static size_t written(Scan scan) { return slot(kImageBuffer, scan == Scan::kPreview ? kScreenRes : kHighRes); }
    /// Runs the scan through the worker: it ends well, its buffer holds `expected`, every other as before.
    void expectScanStores(Scan scan, int32_t bytesPerLine, const std::vector<uint8_t>& expected)
    {
        const std::vector<BufferState> before = snapshot();
        const size_t seen = m_progress.seen.size();
        runThroughWorker(make(scan, bytesPerLine));
        expectProgress(seen, true);
        const std::vector<BufferState> after = snapshot();
        for (size_t i = 0; i < after.size(); ++i) {
            if (i == written(scan)) {
                EXPECT_FALSE(after[i].empty);
                EXPECT_EQ(after[i].bytes.size(), expected.size());
                EXPECT_TRUE(after[i].bytes == expected) << "the record holds the device's lines";
            } else {
                EXPECT_EQ(after[i], before[i]) << i;
            }
        }
        EXPECT_EQ(m_hub.value(kIMerrorCode), 0);
        EXPECT_FALSE(m_sleep->held);
    }

    TinchRect m_window{0, 0, kModelScanWidth, kModelScanHeight, 300.0};
    int32_t m_resolution = 300;
    std::unique_ptr<ScanWindowValues> m_windowValues;
    DriverFactory m_drivers;
    /// The pipe the jobs build their chains on (the fixture pipe unless a case sets another).
    Tpipe* m_jobPipe = nullptr;
};

/// Over the simulated device.
class DeviceJobs : public ScanModelJobs
{
public:
    void SetUp() override
    {
        ScanModelJobs::SetUp();
        m_scanner = std::make_shared<SimulatedScanner>(ScannerModelRig::defaultConfig());
        std::shared_ptr<ScannerDevice> device = m_scanner;
        m_drivers.registerDevice(kSimulatedScannerClassId, [device] { return device; });
        auto model = std::make_shared<TScannerModelOska>(m_hub.hub(), ScannerModelRig::defaultInfo(),
                                                         kSimulatedScannerClassId, m_drivers);
        ASSERT_EQ(model->openDevice(), kErrNone);
        model->setStageImage(ImageId(m_image)); // the scans pulled by hand are of the jobs' image
        m_scannerModel = model.get();
        services().scanSource = model;
    }
    void TearDown() override
    {
        ScanModelJobs::TearDown();
        m_scanner.reset();
    }
    std::unique_ptr<Tsequencer> make(Scan scan) { return ScanModelJobs::make(scan, kModelScanBytesPerLine); }

    /// What the scanner model delivers for the window, pulled by hand.
    std::vector<uint8_t> scannedByHand()
    {
        const ChainRun run = pullChain(*m_scannerModel, 16);
        EXPECT_TRUE(run.ok());
        EXPECT_EQ(run.lines, kModelScanHeight);
        EXPECT_EQ(run.mapAfterInit.bytesPerLine(), kModelScanBytesPerLine);
        return run.bytes;
    }

    std::shared_ptr<SimulatedScanner> m_scanner;
    TScannerModelOska* m_scannerModel = nullptr;
};

} // namespace vortal::test
