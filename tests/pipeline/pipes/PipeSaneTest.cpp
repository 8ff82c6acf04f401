// A preview through a photo pipe fed by SANE's test backend, against what SANE's own scanimage scans with
// the same settings. Runs as its own CTest entry (tests/CMakeLists.txt), whose SANE_CONFIG_DIR names a
// folder that the case fills: a dll.conf saying "test" and a test.conf choosing the "Grid" picture.

#include "PipeTestSupport.h"
#include "core/base/EngineServices.h"
#include "device/scanner/TScannerModelOska.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "platform/driver/EngineDrivers.h"
#include "support/LogScratch.h"
#include "support/ScannerModelRig.h"
#include "support/SaneScanimage.h"
#include "support/StageHarness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sstream>

namespace vortal::test {
namespace {

constexpr int32_t kWidthMm = 40;
constexpr int32_t kHeightMm = 30;
// 254 dpi is exactly 10 pixels per millimetre (254 / 25.4), so 40 x 30 mm comes to 400 x 300
// pixels with no fraction to round.
constexpr int32_t kDpi = 254;

class PipeSane : public LogScratch
{
protected:
    // The scan source and the model go first because their code may still call into the backend
    // library, which dlclose can unmap. The handle stays null when the test skips before loading,
    // hence the check.
    ~PipeSane() override
    {
        rig.hub()->Services().scanSource.reset();
        rig.model.reset();
        if (m_backend != nullptr)
            ::dlclose(m_backend);
    }
    ScannerModelRig rig;
    void* m_backend = nullptr;
};

TEST_F(PipeSane, APreviewFedByTheTestBackendStoresWhatScanimageScans)
{
    const char* folder = std::getenv("SANE_CONFIG_DIR");
    if (folder == nullptr)
        GTEST_SKIP() << "runs as its own CTest entry, which sets SANE_CONFIG_DIR";
    m_backend = loadSaneTestBackend(folder);
    ASSERT_NE(m_backend, nullptr) << ::dlerror();

    int32_t width = 0;
    int32_t height = 0;
    // The reference scan is finished before the pipe's own scan is set up. Its width and height
    // are the ones the stored record is measured against later.
    const std::vector<uint8_t> expected = ppm16Samples(runScanimage(kWidthMm, kHeightMm, kDpi), &width, &height);
    if (expected.empty())
        GTEST_SKIP() << "scanimage gave no 16-bit picture";

    registerEngineDrivers(rig.drivers);
    // The window is given in 300ths of an inch, whatever the scan resolution: 40 mm gives 472
    // (472.44 rounded) and 30 mm gives 354 (354.33 rounded).
    rig.setWindow(static_cast<int32_t>(kWidthMm * 300 / 25.4 + 0.5),
                  static_cast<int32_t>(kHeightMm * 300 / 25.4 + 0.5), kDpi);
    rig.values.set(kIMuserInterface, 1); // colour
    rig.values.set(kIMscanDeepPixel, 1);
    std::filesystem::path temp = m_scratch.path();
    rig.values.publishPointer(kIMtempDirName, &temp);
    TpixelRect window(0, 0, 60, 80);
    rig.values.publishPointer(kIMrenderRect, &window);
    Status error = kErrInvalid;
    ErrorEntry record;
    TscanSrc creator(rig.hub(), rig.drivers);
    std::unique_ptr<TScannerModelOska> model = creator.createScanner(&error, &record, L"test:0");
    ASSERT_NE(model, nullptr) << error;
    // The move leaves model empty and makes the hub's services the owner, so the scanner outlives
    // this test body and is released in the fixture's destructor.
    rig.hub()->Services().scanSource = std::shared_ptr<Tsource>(std::move(model));

    // Declared before the pipe, which is handed its bare address, so that it is destroyed after
    // the pipe.
    TImageRecDest out(rig.hub(), ScannerModelRig::kImage, kFullRes);
    const std::unique_ptr<cScannerPipe> pipe =
        makePipe(PipeClass::kNegative, rig.hub(), ScannerModelRig::kImage);
    pipe->setOutput(&out);
    const ChainBuild built = pipe->buildPreviewChain();
    ASSERT_TRUE(built.ok()) << built.status;
    const ChainRun preview = runChain(*built.last, 37);
    ASSERT_TRUE(preview.ok()) << preview.init << " " << preview.pull << " " << preview.term;

    std::unique_ptr<TfullImageSource> replay = out.makeSource();
    ASSERT_NE(replay, nullptr);
    const ChainRun stored = runChain(*replay, 64);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.mapAfterTerm.width(), width);
    EXPECT_EQ(stored.lines, height);
    // The comparison is byte for byte, so both sides must hold their 16-bit samples in the same
    // byte order and without row padding on one side only.
    EXPECT_TRUE(stored.bytes == expected) << "the record holds what scanimage scanned";
}

} // namespace
} // namespace vortal::test
