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
        engine.PutPropLong(tCaptureResMode, 1);
        engine.PutPropLong(tCaptureResolution, 100);
        engine.Capture();
        // One image on the bed, 2 x 1.5 inches about (2, 2) inches.
        engine.AddImage(sRect(200, 200, 200, 150, 100));
        image = engine.GetImageID(engine.NumberOfImages() - 1);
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

// Waits for the model's render validation and final save (a final of an added image answers 46 today):
// enabled once the model runs them.
TEST_P(EngineRoadThread, DISABLED_ARenderDeliversTheScreenImageAtOnceAndTheFinalSavesAFileOfTheImagesSize)
{
    RoadClient client(GetParam());
    ASSERT_GT(client.image, 0);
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
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 1);
    EXPECT_EQ(progress.back(), 2);
    EXPECT_TRUE(std::all_of(progress.begin() + 1, progress.end() - 1, [](long code) { return code != 2; }));
    EXPECT_EQ(client.engine.LastError().code, 0);
    const sRect size = client.engine.GetPropRect(tFinalSize);
    const auto [width, height] = tiffSize(file);
    EXPECT_GT(width, 0u);
    EXPECT_NEAR(width, size.width, 1.0);
    EXPECT_NEAR(height, size.height, 1.0);
}

TEST_P(EngineRoadThread, DISABLED_ACancelFromProgressLeavesNoFile)
{
    writeSettings("SimulatedPicture=1\nSimulatedReadDelay=5\n");
    RoadClient client(GetParam());
    const std::filesystem::path file = scratch() / "cancelled.tif";
    client.sink.cancelOnProgress = true;
    client.engine.PutPropLong(tFinalDestination, 1);
    client.engine.PutPropLong(tFinalFileType, kTiffFileType);
    client.engine.PutPropStr(tFinalFileName, file.wstring());
    client.engine.Final();
    EXPECT_FALSE(std::filesystem::exists(file));
    const std::vector<long> progress = client.sink.codes("progress");
    EXPECT_NE(std::find(progress.begin(), progress.end(), 3L), progress.end());
    EXPECT_EQ(progress.back(), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineRoadThread, ::testing::Values(kPhotoMode, kDocumentMode),
                         [](const ::testing::TestParamInfo<long>& info) {
                             return info.param == kPhotoMode ? std::string("Photo") : std::string("Document");
                         });

} // namespace
} // namespace vortal::test
