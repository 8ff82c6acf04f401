// Nothing lost: a cancel or a driver failure in the preview, in page analysis, in the final scan and in
// the save leaves every earlier image, buffer and file as it was, and the next request succeeds.

#include "core/base/HubPointers.h"
#include "core/model/ModelFixture.h"
#include "platform/imaging/KitOracles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace vortal::test {
namespace {

using Queue = CImageModelBase::Queue;

constexpr int32_t kBed = 1;

class ModelLoss : public ModelFixture
{
protected:
    void SetUp() override
    {
        makeModel();
        openScanner();
        put(kIMcancelLevel, 0);
    }
    /// Worker passes until a job whose name starts with the text is current (bounded); false if none came.
    bool runUntilCurrent(const std::string& name)
    {
        for (int pass = 0; pass < 200000; ++pass) {
            const Tsequencer* job = m_model->CurrentJob();
            if (job != nullptr && job->getName().starts_with(name))
                return true;
            if (m_model->RunWorkerPass() == CImageModelBase::Pass::kIdle &&
                m_model->QueueLength(Queue::kForeground) == 0 && m_model->QueueLength(Queue::kBackground) == 0)
                return false;
        }
        return false;
    }
    void captureAll()
    {
        post(kIMcapture);
        runUntilIdle();
    }
    std::vector<int32_t> ids()
    {
        std::scoped_lock guard(m_hub.Services().lock);
        const ImageIdList* const list = ReadImageIdList(m_engine);
        return list != nullptr ? *list : ImageIdList{};
    }
    int32_t errorCode()
    {
        std::scoped_lock guard(m_hub.Services().lock);
        return m_engine.value(kIMerrorCode);
    }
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
    static std::string contents(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    /// The files of the folder but the given one.
    static std::vector<std::string> others(const std::filesystem::path& folder, const std::string& keep)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename() != keep)
                names.push_back(entry.path().filename().string());
        return names;
    }
};

// A second preview that fails at line 100 of the driver, or is cancelled by the user: the failed
// scan-bed image goes, every earlier image keeps its buffer, the current image moves down to the nearest
// one below, and a third capture succeeds.
TEST_F(ModelLoss, APreviewThatFailsOrIsCancelledTakesOnlyItsOwnImage)
{
    captureAll();
    const std::vector<int32_t> before = ids();
    ASSERT_EQ(before, (std::vector<int32_t>{1, 2, 3, 4}));
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "driver failure");
        put(kIMerrorCode, 0);
        if (!cancel)
            m_scanner->scriptFailureAtLine(100, kDrvFail);
        post(kIMcapture);
        const int32_t failed = get(kIMcurrentImageID);
        ASSERT_GT(failed, 4);
        ASSERT_TRUE(runUntilCurrent("TprogressiveScanSequencer"));
        if (cancel) {
            while (m_scanner->recorded().linesDelivered < 100)
                ASSERT_EQ(m_model->RunWorkerPass(), CImageModelBase::Pass::kStepped);
            put(kIMcancelLevel, kCancelUser);
        }
        runUntilIdle();
        EXPECT_EQ(ids(), before);
        EXPECT_EQ(get(kIMcurrentImageID), 4);
        EXPECT_TRUE(m_model->ScanBedImagesReady());
        if (!cancel) {
            EXPECT_NE(errorCode(), 0);
        }
        for (const int32_t image : before)
            EXPECT_TRUE(bufferValid(image, kFullRes)) << image;
    }
    captureAll();
    EXPECT_EQ(ids().size(), 8U) << "the next capture makes its scan-bed image and three regions";
}

TEST_F(ModelLoss, AFailedPreviewOfTheOnlyImageLeavesNone)
{
    m_scanner->scriptFailureAtLine(10, kDrvFail);
    captureAll();
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(get(kIMcurrentImageID), 0);
    EXPECT_FALSE(m_model->ScanBedImagesReady());
}

// Page analysis cancelled: no region images, the scan-bed image stays with its buffer, and AddImage still
// cuts from it.
TEST_F(ModelLoss, ACancelledPageAnalysisKeepsTheScanBedImage)
{
    post(kIMcapture);
    ASSERT_TRUE(runUntilCurrent("TMerrinSequencer"));
    put(kIMcancelLevel, kCancelUser);
    runUntilIdle();
    EXPECT_EQ(ids(), std::vector<int32_t>{kBed});
    EXPECT_TRUE(bufferValid(kBed, kFullRes));
    TinchRect rect(100, 100, 700, 500, 300.0);
    int32_t added = 0;
    {
        std::scoped_lock guard(m_hub.Services().lock);
        added = m_model->AddImage(&rect, 0);
    }
    EXPECT_EQ(added, 2);
    runUntilIdle();
    EXPECT_TRUE(bufferValid(added, kFullRes));
}

// A final scan that fails at line 50, and a save that is cancelled: no output, an earlier file of that
// name intact, no temporary file left beside it, every buffer kept; the next final succeeds.
TEST_F(ModelLoss, AFailedFinalScanOrSaveLeavesTheFileAndTheBuffers)
{
    captureAll();
    const int32_t region = 2;
    const int32_t captured = get(kIMactualCaptureResolution);
    const std::filesystem::path folder = m_scratch.path() / "out";
    std::filesystem::create_directory(folder);
    const std::filesystem::path file = folder / "region.tif";
    m_scratch.replaceFile(file, "an earlier file");
    for (const char* stage : {"TFinalScanSequencer", "TSaveToFileSequencer"}) {
        SCOPED_TRACE(stage);
        put(kIMerrorCode, 0);
        const bool scan = std::string(stage) == "TFinalScanSequencer";
        if (scan)
            m_scanner->scriptFailureAtLine(50, kDrvFail);
        final(region, file, 2 * captured);
        ASSERT_TRUE(runUntilCurrent(stage));
        if (!scan)
            put(kIMcancelLevel, kCancelUser);
        runUntilIdle();
        EXPECT_EQ(contents(file), "an earlier file");
        EXPECT_TRUE(others(folder, "region.tif").empty());
        for (const int32_t image : ids())
            EXPECT_TRUE(bufferValid(image, kFullRes)) << image;
        if (scan) {
            EXPECT_NE(errorCode(), 0);
        }
    }
    put(kIMerrorCode, 0);
    final(region, file, 2 * captured);
    runUntilIdle();
    EXPECT_EQ(errorCode(), 0);
    const auto decoded = oracle::readTiff(file);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_GT(decoded->width, 0);
    EXPECT_TRUE(others(folder, "region.tif").empty());
}

// Deleting a document image deletes the scan-bed image it came from as well; deleting all images leaves
// none, also while jobs wait.
TEST_F(ModelLoss, DeletingImagesDeletesTheirRecordsPipesAndJobs)
{
    put(kIMpipelineMode, 1);
    captureAll();
    ASSERT_EQ(ids(), (std::vector<int32_t>{1, 2, 3, 4}));
    {
        std::scoped_lock guard(m_hub.Services().lock);
        m_engine.CoPostMessageKeyed(kIMdeleteImage, 2);
    }
    EXPECT_EQ(ids(), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(get(kIMcurrentImageID), 0);
    post(kIMcapture);
    ASSERT_GT(m_model->QueueLength(Queue::kForeground), 0U);
    post(kIMdeleteAllImages);
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(get(kIMcurrentImageID), 0);
    EXPECT_EQ(m_model->QueueLength(Queue::kForeground), 0U);
}

} // namespace
} // namespace vortal::test
