// Scans as jobs through the worker with the scanner model over the simulated device: what the device does
// wrong (a failing start, a failure at a line, its cancel button) reaches the job, the record keeps no
// partial image and the rest of it stays as it was.

#include "ScanModelJobs.h"
#include "core/base/TinchRect.h"
#include "device/scanner/TScannerModelOska.h"
#include "pipeline/jobs/TfinalScanSequencer.h"
#include "pipeline/jobs/TprogressiveScanSequencer.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/SimulatedScanner.h"
#include "platform/driver/EngineDrivers.h"
#include "support/SaneScanimage.h"
#include "support/ScannerModelRig.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

TEST_F(DeviceJobs, ScansStoreWhatTheScannerModelDelivers)
{
    // The reference is scanned once without a job. Both scan kinds must store these same bytes,
    // though they write to different buffers.
    const std::vector<uint8_t> expected = scannedByHand();
    for (const Scan scan : {Scan::kPreview, Scan::kFinal}) {
        SCOPED_TRACE(static_cast<int>(scan));
        expectScanStores(scan, kModelScanBytesPerLine, expected);
    }
}

TEST_F(DeviceJobs, DeviceFailuresAndItsCancelButtonLeaveNoPartialImage)
{
    const struct
    {
        const char* what;
        Scan scan;
        std::function<void(SimulatedScanner&)> arrange;
        // Selects the checks below: kErrCancelled expects a raised cancel level and no engine
        // error, any other value expects an engine error.
        Status ends;
    } rows[] = {
        {"preview, the device fails its start", Scan::kPreview,
         [](SimulatedScanner& s) { s.failCall(DriverCall::kFinalScanInit, deviceFailure(0x0B)); }, kErrDeviceFailure},
        {"preview, the device fails at line 30", Scan::kPreview,
         [](SimulatedScanner& s) { s.scriptFailureAtLine(30, deviceFailure(0x0B)); }, kErrDeviceFailure},
        {"preview, the cancel button at line 30", Scan::kPreview,
         [](SimulatedScanner& s) { s.scriptFailureAtLine(30, kDrvCancelPressed); }, kErrCancelled},
        {"final scan, the device fails its start", Scan::kFinal,
         [](SimulatedScanner& s) { s.failCall(DriverCall::kFinalScanInit, deviceFailure(0x0B)); }, kErrDeviceFailure},
        {"final scan, the device fails at line 30", Scan::kFinal,
         [](SimulatedScanner& s) { s.scriptFailureAtLine(30, deviceFailure(0x0B)); }, kErrDeviceFailure},
        {"final scan, the cancel button at line 30", Scan::kFinal,
         [](SimulatedScanner& s) { s.scriptFailureAtLine(30, kDrvCancelPressed); }, kErrCancelled},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Both values are compared or acted on as they stand, not as differences, so neither may
        // carry over from an earlier run.
        m_hub.set(kIMerrorCode, 0);
        m_hub.set(kIMcancelLevel, 0);
        const std::vector<BufferState> before = snapshot();
        const int64_t errors = m_hub.postCount(kIMprogressiveScanError);
        const int64_t done = m_hub.postCount(kIMprogressiveScanDone);
        const int64_t jobDone = m_hub.postCount(kIMfinalScanJobDone);
        const size_t seen = m_progress.seen.size();
        // Remembers where this row's hub puts begin, so that an earlier put of the cancel level is
        // not taken for this one.
        const size_t puts = m_hub.puts().size();
        row.arrange(*m_scanner);
        runThroughWorker(make(row.scan));
        expectProgress(seen, false);

        if (row.ends == kErrCancelled) {
            bool raised = false;
            // Searches the history of puts instead of reading the level at the end, so the check
            // holds even if the level is changed again afterwards.
            for (size_t i = puts; i < m_hub.puts().size(); ++i)
                raised = raised || (m_hub.puts()[i].id == kIMcancelLevel && m_hub.puts()[i].value == 3);
            EXPECT_TRUE(raised) << "the device's cancel raises the level to 3";
            EXPECT_EQ(m_hub.value(kIMerrorCode), 0) << "a cancel is no engine error";
        } else {
            EXPECT_NE(m_hub.value(kIMerrorCode), 0);
        }
        // A cancel posts the job's error message just as a device failure does; the two differ in
        // the error code, not in this post.
        EXPECT_EQ(m_hub.postCount(kIMprogressiveScanError), errors + 1);
        EXPECT_EQ(m_hub.postCount(kIMprogressiveScanDone), done);
        // The final scan announces the end of its job even when it fails, whereas the done message
        // above stays unposted.
        EXPECT_EQ(m_hub.postCount(kIMfinalScanJobDone), jobDone + (row.scan == Scan::kFinal ? 1 : 0));
        expectNothingHalfDone(before, written(row.scan));
        TearDown();
        SetUp();
    }
}

/// Over SANE's test backend. Runs as its own CTest entry (tests/CMakeLists.txt), whose SANE_CONFIG_DIR
/// names a folder that the case fills: a dll.conf saying "test" and a test.conf choosing the "Grid" picture.
class SaneJobs : public ScanModelJobs
{
public:
    // The base hook runs first, while the backend library is still loaded; closing the library
    // earlier would unmap code that objects released there may still call. The handle stays null
    // when the test skips before loading, and it is cleared after closing so that a second call
    // does nothing.
    void TearDown() override
    {
        ScanModelJobs::TearDown();
        if (m_backend != nullptr)
            ::dlclose(m_backend);
        m_backend = nullptr;
    }
    void* m_backend = nullptr;
};

TEST_F(SaneJobs, APreviewAndAFinalScanThroughTheTestBackendStoreWhatScanimageScans)
{
    // 254 dpi is exactly ten dots per millimetre, so 40 by 30 mm comes to 400 by 300 pixels with
    // no rounding.
    constexpr int32_t kWidthMm = 40;
    constexpr int32_t kHeightMm = 30;
    constexpr int32_t kDpi = 254;
    const char* folder = std::getenv("SANE_CONFIG_DIR");
    if (folder == nullptr)
        GTEST_SKIP() << "runs as its own CTest entry, which sets SANE_CONFIG_DIR";
    m_backend = loadSaneTestBackend(folder);
    ASSERT_NE(m_backend, nullptr) << ::dlerror();
    int32_t width = 0;
    int32_t height = 0;
    // The width and height come from the picture that scanimage delivers, not from the constants
    // above, so the line length used below matches the reference bytes.
    const std::vector<uint8_t> expected = ppm16Samples(runScanimage(kWidthMm, kHeightMm, kDpi), &width, &height);
    if (expected.empty())
        GTEST_SKIP() << "scanimage gave no 16-bit picture";

    registerEngineDrivers(m_drivers);
    // The window is given in units of 1/300 inch whatever the scan resolution. 40 mm gives 472.44
    // and 30 mm gives 354.33; adding 0.5 before the cast rounds to the nearest unit, here 472 by
    // 354.
    m_window = TinchRect(0, 0, static_cast<int32_t>(kWidthMm * 300 / 25.4 + 0.5),
                         static_cast<int32_t>(kHeightMm * 300 / 25.4 + 0.5), 300.0);
    m_resolution = kDpi;
    // Starts as an error, so the message below does not report success if creation fails without
    // setting it.
    Status error = kErrInvalid;
    ErrorEntry entry;
    TscanSrc creator(m_hub.hub(), m_drivers);
    std::unique_ptr<TScannerModelOska> model = creator.createScanner(&error, &entry, L"test:0");
    ASSERT_NE(model, nullptr) << error;
    // Ownership moves to the services, so the model outlives this block's local pointer and serves
    // both scans.
    services().scanSource = std::shared_ptr<Tsource>(std::move(model));

    for (const Scan scan : {Scan::kPreview, Scan::kFinal}) {
        SCOPED_TRACE(static_cast<int>(scan));
        // Six bytes per pixel, three samples of 16 bits each.
        expectScanStores(scan, width * 6, expected);
    }
}

} // namespace
} // namespace vortal::test
