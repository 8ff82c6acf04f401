// The model on its own worker thread, driven through the hub as the engine object drives it: a capture
// of the simulated scanner's bed scene becomes a scan-bed image and one image per rectangle, each saved
// by a final scan. Real components: the scanner model over the simulated scanner, page analysis over
// Leptonica, the save kit over libtiff.

#include "core/base/HubPointers.h"
#include "core/model/ModelFixture.h"
#include "device/scanner/TScannerModelOska.h"
#include "platform/driver/SimulatedImage.h"
#include "platform/imaging/KitOracles.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

namespace vortal::test {
namespace {

using Queue = CImageModelBase::Queue;

constexpr int32_t kBed = 1;

class ImageModelThread : public ModelFixture
{
protected:
    ImageModelThread() : ModelFixture(CImageModelBase::WorkerMode::kThread) {}

    /// A capture of the bed scene in the pipeline mode (at the resolution given, else the one the
    /// engine computes); the foreground queue done.
    void capture(int32_t pipelineMode, int32_t resolution = 0)
    {
        makeModel();
        put(kIMpipelineMode, pipelineMode);
        if (resolution != 0) {
            put(kIMcaptureResMode, 1);
            put(kIMcaptureResolution, resolution);
        }
        openScanner();
        ASSERT_EQ(m_model->ScanSourceStatus(), kErrNone);
        post(kIMcapture);
        ASSERT_TRUE(m_sync.synchronize());
    }
    std::vector<int32_t> imageIds()
    {
        std::scoped_lock guard(m_hub.Services().lock);
        const ImageIdList* const ids = ReadImageIdList(m_engine);
        return ids != nullptr ? *ids : ImageIdList{};
    }
    TinchRect rectOf(int32_t id, int32_t image)
    {
        std::scoped_lock guard(m_hub.Services().lock);
        const TinchRect* const rect = ReadInchRect(m_engine, id, static_cast<uint32_t>(image));
        return rect != nullptr ? *rect : TinchRect();
    }
    double doubleKeyed(int32_t id, int32_t image)
    {
        std::scoped_lock guard(m_hub.Services().lock);
        return m_engine.CoGetDoubleKeyed(id, static_cast<uint32_t>(image));
    }
    int32_t boardValue(int32_t id)
    {
        std::scoped_lock guard(m_hub.Services().lock);
        return m_engine.value(id);
    }
    /// A final of the image into the file, as kit format 3 (TIFF), with the output resolution given.
    void final(int32_t image, const std::filesystem::path& file, int32_t resolution)
    {
        put(kIMcurrentImageID, image);
        putKeyed(kIMfinalResolution, resolution, image);
        std::scoped_lock guard(m_hub.Services().lock);
        std::wstring name = file.wstring();
        (void)m_engine.CoPutPointer(kIMfinalFileName, &name);
        (void)m_engine.CoPutValue(kIMfinalFileType, 0);
        m_engine.CoPostMessage(kIMfinal);
    }

    Watchdog m_watchdog{std::chrono::seconds(100)};
};

// Page analysis finds the three rectangles of the bed: one image each, in list order (by their tops), the
// first selected, each one's source rectangle and skew within page analysis's accuracy, and each cut
// from the bed by its geometry job at the full level.
TEST_F(ImageModelThread, CaptureMakesOneImagePerRectangleOfTheBed)
{
    capture(0);
    const std::vector<int32_t> ids = imageIds();
    ASSERT_EQ(ids, (std::vector<int32_t>{kBed, 2, 3, 4}));
    EXPECT_EQ(get(kIMcurrentImageID), 2);
    EXPECT_TRUE(m_model->ScanBedImagesReady());
    const int32_t captured = get(kIMactualCaptureResolution);
    ASSERT_GT(captured, 0);
    for (size_t i = 0; i < SimulatedImage::kBedScene.size(); ++i) {
        const BedRectangle& want = SimulatedImage::kBedScene[i];
        const int32_t image = ids[i + 1];
        SCOPED_TRACE(image);
        const TinchRect source = rectOf(kIMsourceRect, image);
        const double k = source.resolution() / 300.0; // the rectangle's pixels per bed unit
        EXPECT_NEAR(source.centerXPixels() / k, want.centreX, 3.0);
        EXPECT_NEAR(source.centerYPixels() / k, want.centreY, 3.0);
        EXPECT_NEAR(source.widthPixels() / k, want.width, 3.0);
        EXPECT_NEAR(source.heightPixels() / k, want.height, 3.0);
        EXPECT_NEAR(doubleKeyed(kIMskewAngle, image), -want.degrees, 0.3);
        EXPECT_EQ(getKeyed(kIMscanbedID, image), kBed);
        EXPECT_TRUE(bufferValid(image, kFullRes));
    }
}

TEST_F(ImageModelThread, DocumentModeCutsTheRegionsAtScreenResolution)
{
    capture(1);
    const std::vector<int32_t> ids = imageIds();
    ASSERT_EQ(ids.size(), 4U);
    for (size_t i = 1; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_TRUE(bufferValid(ids[i], kScreenRes));
        EXPECT_FALSE(bufferValid(ids[i], kFullRes));
    }
}

// A final scan of each region at twice the capture resolution: the scanner is sent the region's window
// (its box on the bed), and libtiff reads a file of the region's size at that resolution. Without a
// rescan the save comes from the full-resolution buffer.
TEST_F(ImageModelThread, FinalScansAndSavesEachRegion)
{
    capture(0, 75); // the final scans at 150 dpi, quick enough for the sanitizer builds
    ASSERT_EQ(get(kIMactualCaptureResolution), 75);
    const std::vector<int32_t> ids = imageIds();
    ASSERT_EQ(ids.size(), 4U);
    const int32_t captured = get(kIMactualCaptureResolution);
    for (size_t i = 1; i < ids.size(); ++i) {
        const int32_t image = ids[i];
        SCOPED_TRACE(image);
        const std::filesystem::path file = m_scratch.path() / ("region" + std::to_string(image) + ".tif");
        final(image, file, 2 * captured);
        ASSERT_TRUE(m_sync.synchronize());
        EXPECT_EQ(boardValue(kIMerrorCode), 0);
        const auto geometry = m_scanner->recorded().geometryRequests;
        ASSERT_FALSE(geometry.empty());
        const TinchRect box = rectOf(kIMrotatedImageRect, image);
        const double k = box.resolution() / 300.0;
        EXPECT_NEAR(geometry.back().left, box.left() / k, 2.0);
        EXPECT_NEAR(geometry.back().top, box.top() / k, 2.0);
        EXPECT_NEAR(geometry.back().width, box.pixelWidth() / k, 2.0);
        EXPECT_NEAR(geometry.back().height, box.pixelHeight() / k, 2.0);
        EXPECT_EQ(geometry.back().xResolution, 2 * captured);

        const auto decoded = oracle::readTiff(file);
        ASSERT_TRUE(decoded.has_value());
        const TinchRect source = rectOf(kIMsourceRect, image);
        const double scale = 2.0 * captured / source.resolution();
        // A straight region comes out at its size. A turned one is scanned as its box in whole lines and
        // deskewed to the largest upright rectangle inside, less a line at each edge; the save scales that
        // back to the final width, so the file is never larger and at most 2 lines short.
        const bool turned = doubleKeyed(kIMskewAngle, image) != 0.0;
        for (const auto& [got, want] : {std::pair{decoded->width, source.widthPixels() * scale},
                                        std::pair{decoded->height, source.heightPixels() * scale}}) {
            EXPECT_LE(got, want + 1.0);
            EXPECT_GE(got, want - (turned ? 2.0 : 1.0));
        }
    }

    // No rescan: the image as it is at the full level.
    const std::filesystem::path file = m_scratch.path() / "norescan.tif";
    const size_t scans = m_scanner->recorded().geometryRequests.size();
    final(ids[1], file, captured);
    ASSERT_TRUE(m_sync.synchronize());
    EXPECT_EQ(m_scanner->recorded().geometryRequests.size(), scans) << "no scan";
    const auto decoded = oracle::readTiff(file);
    ASSERT_TRUE(decoded.has_value());
    const TinchRect source = rectOf(kIMsourceRect, ids[1]);
    const double scale = captured / source.resolution();
    EXPECT_NEAR(decoded->width, source.widthPixels() * scale, 1.0);
    EXPECT_NEAR(decoded->height, source.heightPixels() * scale, 1.0);
}

// The scanner is sent the window of the image whose scan it is: a region selected by the client after
// the capture was asked for but before its preview starts (the lock is the client's until then) leaves
// the preview scanning the whole scan area for the new scan-bed image, not the region's box.
TEST_F(ImageModelThread, APreviewScansTheScanBedWindowWhateverTheClientSelects)
{
    capture(0);
    ASSERT_EQ(imageIds().size(), 4U);
    const TinchRect region = rectOf(kIMrotatedSourceRect, 2);
    size_t before = 0;
    TpixelRect area;
    {
        std::scoped_lock guard(m_hub.Services().lock);
        const TpixelRect* const scanArea = ReadScanArea(m_engine);
        ASSERT_NE(scanArea, nullptr);
        area = *scanArea;
        before = m_scanner->recorded().geometryRequests.size();
        m_engine.CoPostMessage(kIMcapture);
        (void)m_engine.CoPutValue(kIMcurrentImageID, 2);
    }
    ASSERT_TRUE(m_sync.synchronize());
    EXPECT_EQ(boardValue(kIMerrorCode), 0);
    const auto requests = m_scanner->recorded().geometryRequests;
    ASSERT_GT(requests.size(), before);
    ASSERT_GT(area.width(), 2.0 * region.widthPixels() * 300.0 / region.resolution())
        << "the region's box is not the bed's";
    for (size_t i = before; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].left, area.left);
        EXPECT_EQ(requests[i].top, area.top);
        EXPECT_EQ(requests[i].width, area.width());
        EXPECT_EQ(requests[i].height, area.height());
    }
    EXPECT_EQ(imageIds().size(), 8U) << "the second capture's scan-bed image and its three regions";
}

// The client's thread works with the images while the worker runs a preview: it selects, puts
// properties, deletes an image and renders; the preview still ends cleanly and makes its images.
TEST_F(ImageModelThread, TheClientWorksWithTheImagesDuringAPreview)
{
    capture(0);
    ASSERT_EQ(imageIds().size(), 4U);
    put(kIMuserInterface, 1);
    m_scanner->scriptPendingReads(200); // a preview of many steps, each handing the lock over
    const size_t windows = m_scanner->recorded().geometryRequests.size();
    post(kIMcapture);
    // The scanner takes its window from the image selected when the scan is set up: the client starts
    // once it has been sent (the watchdog bounds the wait).
    while (m_scanner->recorded().geometryRequests.size() == windows)
        std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
        put(kIMcurrentImageID, 2 + round % 3);
        putKeyed(kIMretinex, round % 2, 2);
        put(kIMborderSize, round);
        if (round == 50) {
            std::scoped_lock guard(m_hub.Services().lock);
            m_engine.CoPostMessageKeyed(kIMdeleteImage, 3);
        }
        if (round % 20 == 0) {
            std::scoped_lock guard(m_hub.Services().lock);
            m_model->RenderImage(4, kRenderBackground, TpixelRect(0, 0, 100, 150));
        }
    }
    ASSERT_TRUE(m_sync.synchronize());
    const std::vector<int32_t> ids = imageIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 3), 0);
    EXPECT_EQ(ids.size(), 7U) << "the second capture's scan-bed image and its three regions";
    post(kIMdeleteAllImages);
    EXPECT_TRUE(imageIds().empty());
}

} // namespace
} // namespace vortal::test
