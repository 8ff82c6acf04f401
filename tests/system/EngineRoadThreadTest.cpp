// The road of a client through the exported interface: a preview of the bed scene, an image on it,
// renders and the final save, in photo (print) and document mode; the saves read back with libtiff.

#include "SystemFixture.h"

#include <vortal/MessageLoop.h>

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vortal::test {
namespace {

constexpr long kPhotoMode = 0;
constexpr long kDocumentMode = 1;
constexpr long kTiffFileType = 0;

struct RoadClient
{
    explicit RoadClient(long pipelineMode)
    {
        engine.ConnectEvents(&sink, &cookie);
        engine.PutPropStr(tDeviceName, L"simulated");
        engine.Startup();
        engine.PutPropLong(tPipelineMode, pipelineMode);
        engine.PutPropEnable(tUserInterface, 1);
        engine.Capture();
        // Page analysis made one image per rectangle of the bed scene; the first is selected.
        regions = engine.NumberOfImages();
        image = engine.GetImageID(0);
        engine.PutCurrentImageID(image);
        engine.Synchronize();
    }
    ~RoadClient()
    {
        engine.Shutdown();
        engine.DisconnectEvents(cookie);
    }

    /// Pumps this thread's messages until the count of whole images reaches n or the time runs out.
    void pumpUntilImages(std::size_t n, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (wholeImages() < n && std::chrono::steady_clock::now() < end) {
            if (MessageLoop::wait(std::chrono::milliseconds(100)))
                (void)MessageLoop::pump();
        }
    }
    std::size_t wholeImages() const
    {
        const std::vector<long> uses = imageUses(sink);
        return static_cast<std::size_t>(std::count(uses.begin(), uses.end(), 1L));
    }

    RecordingSink sink;
    CIVortalExpress engine;
    long cookie = 0;
    long image = 0;
    long regions = 0;
};

/// Width and height of a TIFF file as libtiff reads it; {0, 0} when it cannot.
std::pair<uint32_t, uint32_t> tiffSize(const std::filesystem::path& file)
{
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    if (tiff == nullptr)
        return {0, 0};
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tiff);
    return {width, height};
}

class EngineRoadThread : public SystemTest, public ::testing::WithParamInterface<long>
{
protected:
    EngineRoadThread() { writeSettings("SimulatedPicture=1\n"); }
};

TEST_P(EngineRoadThread, ARenderDeliversTheScreenImageAtOnceAndTheFinalSavesAFileOfTheImagesSize)
{
    RoadClient client(GetParam());
    EXPECT_EQ(client.regions, 3);
    ASSERT_GT(client.image, 0);
    if (GetParam() == kPhotoMode) {
        // A background render first, so that the image's analysis is complete when mode 0 asks.
        client.sink.clear();
        client.engine.RenderImage(client.image, 1, 320, 240);
        client.pumpUntilImages(1, std::chrono::seconds(60));
        ASSERT_GE(client.wholeImages(), 1u);
    }
    client.sink.clear();
    client.engine.RenderImage(client.image, 0, 320, 240);
    EXPECT_GE(client.wholeImages(), 1u) << "the screen image comes before RenderImage returns";
    if (GetParam() == kPhotoMode) {
        client.pumpUntilImages(2, std::chrono::seconds(60));
        EXPECT_GE(client.wholeImages(), 2u) << "the full-resolution image comes while the client pumps";
    }

    const std::filesystem::path file = scratch() / "final.tif";
    client.sink.clear();
    client.engine.PutPropLong(tFinalDestination, 1);
    client.engine.PutPropLong(tFinalFileType, kTiffFileType);
    client.engine.PutPropStr(tFinalFileName, file.wstring());
    client.engine.Final();
    const std::vector<long> progress = client.sink.codes("progress");
    // The final's start and end around its percentages (background work of the earlier render may report
    // its own percentages around them).
    const auto begin = std::find(progress.begin(), progress.end(), 1L);
    const auto end = std::find(progress.begin(), progress.end(), 2L);
    ASSERT_NE(begin, progress.end());
    ASSERT_NE(end, progress.end());
    EXPECT_LT(begin, end);
    EXPECT_NE(std::find(begin, end, 3L), end);
    EXPECT_EQ(client.engine.LastError().code, 0);
    const sRect size = client.engine.GetPropRect(tFinalSize);
    const auto [width, height] = tiffSize(file);
    EXPECT_GT(width, 0u);
    EXPECT_NEAR(width, size.width, 1.0);
    EXPECT_NEAR(height, size.height, 1.0);
}

TEST_P(EngineRoadThread, ACancelFromProgressLeavesNoFile)
{
    writeSettings("SimulatedPicture=1\nSimulatedReadDelay=5\n");
    RoadClient client(GetParam());
    const std::filesystem::path file = scratch() / "cancelled.tif";
    // Cancel at the first percentage once the final has begun.
    client.sink.clear();
    client.sink.onProgress = [&](long code) {
        if (code == 1)
            client.sink.cancelOnProgress = true;
    };
    client.engine.PutPropLong(tFinalDestination, 1);
    client.engine.PutPropLong(tFinalFileType, kTiffFileType);
    client.engine.PutPropStr(tFinalFileName, file.wstring());
    client.engine.Final();
    EXPECT_FALSE(std::filesystem::exists(file));
    const std::vector<long> progress = client.sink.codes("progress");
    const auto begin = std::find(progress.begin(), progress.end(), 1L);
    ASSERT_NE(begin, progress.end());
    EXPECT_NE(std::find(begin, progress.end(), 3L), progress.end());
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineRoadThread, ::testing::Values(kPhotoMode, kDocumentMode),
                         [](const ::testing::TestParamInfo<long>& info) {
                             return info.param == kPhotoMode ? std::string("Photo") : std::string("Document");
                         });

} // namespace
} // namespace vortal::test
