#include "core/base/HubPointers.h"
#include "core/images/CImageBase.h"
#include "core/model/ModelFixture.h"
#include "pipeline/pipes/cScannerDocPipe.h"
#include "pipeline/pipes/cScannerNegativePipe.h"
#include "pipeline/pipes/cScannerPrintPipe.h"
#include "pipeline/pipes/cScannerTranspPipe.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

using Queue = CImageModelBase::Queue;

/// A model stepped by hand, with nothing scanned.
class ImageModel : public ModelFixture
{
protected:
    ImageModel() { makeModel(); }
};

TEST_F(ImageModel, StartsWithNoImageAndItsPublishedDefaults)
{
    EXPECT_EQ(get(kIMcurrentImageID), 0);
    EXPECT_EQ(get(kIMactiveRenderMode), 1);
    EXPECT_EQ(get(kIMfinalFileType), 3);
    EXPECT_EQ(get(kIMrenderMode), 0);
    EXPECT_EQ(m_model->CurrentLevel(), kFullRes);
    put(kIMpipelineMode, 1);
    EXPECT_EQ(m_model->CurrentLevel(), kScreenRes);
    put(kIMpipelineMode, 0);
    EXPECT_EQ(m_model->CurrentLevel(), kFullRes);
}

TEST_F(ImageModel, PipeFactoryChoosesByPipelineModeAndMediaType)
{
    enum Kind { kNone, kNeg, kTransp, kPrint, kDoc };
    const auto kindOf = [](const cScannerPipe* pipe) {
        if (pipe == nullptr)
            return kNone;
        if (dynamic_cast<const cScannerDocPipe*>(pipe) != nullptr)
            return kDoc;
        if (dynamic_cast<const cScannerNegativePipe*>(pipe) != nullptr)
            return kNeg;
        if (dynamic_cast<const cScannerTranspPipe*>(pipe) != nullptr)
            return kTransp;
        if (dynamic_cast<const cScannerPrintPipe*>(pipe) != nullptr)
            return kPrint;
        return kNone;
    };
    // The photo table, media type -1 to 29.
    const Kind photo[] = {kNone,   kNeg,    kNeg,    kNeg,    kNeg,   kTransp, kTransp, kTransp,
                          kNeg,    kTransp, kNeg,    kTransp, kTransp, kTransp, kTransp, kTransp,
                          kNeg,    kNeg,    kPrint,  kPrint,  kPrint, kPrint,  kNone,   kNone,
                          kNone,   kNone,   kNone,   kTransp, kNeg,   kPrint,  kNone};
    std::scoped_lock guard(m_hub.Services().lock);
    m_engine.publish(kIMmediaType, 0); // the scanner model's value
    const auto image = static_cast<int32_t>(m_model->Images().newImage());
    for (const int32_t mode : {0, 1}) {
        (void)m_engine.CoPutValue(kIMpipelineMode, mode);
        for (int32_t media = -1; media <= 29; ++media) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " media " << media);
            (void)m_engine.CoPutValue(kIMmediaType, media);
            const auto pipe = m_model->CreatePipe(image);
            EXPECT_EQ(kindOf(pipe.get()), mode == 1 ? kDoc : photo[media + 1]);
        }
    }
}

TEST_F(ImageModel, DocumentPipeSetsTheGammaTo18)
{
    std::scoped_lock guard(m_hub.Services().lock);
    const auto image = static_cast<int32_t>(m_model->Images().newImage());
    (void)m_engine.CoPutValue(kIMpipelineMode, 1);
    for (const double gamma : {2.2, 1.805}) {
        SCOPED_TRACE(gamma);
        (void)m_engine.CoPutDouble(kIMdefGamma, gamma);
        const auto pipe = m_model->CreatePipe(image); // its gamma stage publishes the image's gamma
        EXPECT_NEAR(m_engine.CoGetDouble(kIMdefGamma), gamma == 2.2 ? 1.8 : 1.805, 1e-4);
        EXPECT_NEAR(m_engine.CoGetDoubleKeyed(kIMgamma, static_cast<uint32_t>(image)), 1.8, 1e-4);
    }
}

} // namespace
} // namespace vortal::test

namespace vortal::test {
namespace {

/// A job as the tables name it: its class (the first word of its name) and its level.
struct Job
{
    std::string name;
    int32_t level;
    friend bool operator==(const Job&, const Job&) = default;
};

std::ostream& operator<<(std::ostream& out, const Job& job)
{
    return out << job.name << "@" << job.level;
}

/// One row of the render table: the request and the jobs it queues in each queue.
struct RenderCase
{
    int32_t mode;
    bool complete; // the image's analysis
    std::vector<Job> foreground;
    std::vector<Job> background;
};

/// The image the cut images come from: a preview of the simulated scanner's bed, then one image added
/// for a rectangle of it and brought up to date; both queues empty.
class CapturedModel : public ModelFixture
{
protected:
    static constexpr int32_t kBed = 1;
    /// The added image (page analysis may have made others before it).
    int32_t kCut = 0;

    void capture(int32_t pipelineMode)
    {
        makeModel();
        put(kIMpipelineMode, pipelineMode);
        openScanner();
        post(kIMcapture);
        runUntilIdle();
        ASSERT_TRUE(bufferValid(kBed, kFullRes));
        TinchRect rect(100, 100, 700, 500, 300.0);
        {
            std::scoped_lock guard(m_hub.Services().lock);
            kCut = m_model->AddImage(&rect, 0);
            ASSERT_GT(kCut, kBed);
        }
        runUntilIdle();
        ASSERT_TRUE(bufferValid(kCut, pipelineMode == 1 ? kScreenRes : kFullRes));
    }
    std::vector<Job> queued(Queue queue) const
    {
        std::vector<Job> jobs;
        for (const auto& job : m_model->QueuedJobs(queue))
            jobs.push_back({job.name.substr(0, job.name.find(' ')), job.level});
        return jobs;
    }
    void flushBoth()
    {
        m_model->FlushQueue(Queue::kForeground, 0);
        m_model->FlushQueue(Queue::kBackground, 0);
    }
    /// Each row with the user interface on, then again with it off (which queues nothing).
    void expectRenderTable(const std::vector<RenderCase>& cases)
    {
        for (const bool userInterface : {true, false}) {
            put(kIMuserInterface, userInterface ? 1 : 0);
            for (const RenderCase& c : cases) {
                SCOPED_TRACE(testing::Message() << "mode " << c.mode << " complete " << c.complete << " ui "
                                                << userInterface);
                putKeyed(kIManalysisComplete, c.complete ? 1 : 0, kCut);
                {
                    std::scoped_lock guard(m_hub.Services().lock);
                    m_model->RenderImage(kCut, static_cast<RenderMode>(c.mode), TpixelRect(0, 0, 200, 300));
                }
                EXPECT_EQ(queued(Queue::kForeground), userInterface ? c.foreground : std::vector<Job>{});
                EXPECT_EQ(queued(Queue::kBackground), userInterface ? c.background : std::vector<Job>{});
                flushBoth();
            }
        }
    }
};

TEST_F(CapturedModel, SelectionRefusesUnknownIdsAndIgnoresZero)
{
    capture(0);
    startLog(0);
    m_engine.CoSubscribeQuiet(kIMimageDeselected);
    EXPECT_EQ(get(kIMcurrentImageID), kCut);
    put(kIMcurrentImageID, 99);
    EXPECT_EQ(get(kIMcurrentImageID), kCut);
    put(kIMcurrentImageID, 0);
    EXPECT_EQ(get(kIMcurrentImageID), kCut);
    put(kIMcurrentImageID, kBed);
    EXPECT_EQ(get(kIMcurrentImageID), kBed);
    const std::vector<std::string> interface = linesOf(LogCategory::Interface);
    const std::vector<std::string> expected = {"PutValue/SelectImage(cVMB)   99", "PutValue/SelectImage(cVMB)    0",
                                               "PutValue/SelectImage(cVMB)    1", "selectImage(cVMB)    1"};
    std::vector<std::string> selections;
    int invalid = 0;
    for (const std::string& line : interface) {
        if (line.find("SelectImage") != std::string::npos || line.find("selectImage") != std::string::npos)
            selections.push_back(line);
        if (line.starts_with("ERROR  22  Invalid ImageID"))
            ++invalid;
    }
    EXPECT_EQ(selections, expected);
    EXPECT_EQ(invalid, 1);
    ASSERT_FALSE(m_engine.postRecords().empty());
    EXPECT_EQ(m_engine.postRecords().back().id, kIMimageDeselected);
    EXPECT_EQ(m_engine.postRecords().back().key, static_cast<uint32_t>(kCut));
}

} // namespace
} // namespace vortal::test

namespace vortal::test {
namespace {

TEST_F(CapturedModel, RenderModesQueueTheirJobsInPhotoMode)
{
    capture(0);
    const Job screen{"TRenderSequencer", kScreenRes};
    const Job full{"TRenderSequencer", kFullRes};
    const Job thumb{"TRenderSequencer", kThumbRes};
    const Job rapid{"TRapidRenderSequencer", kFullRes};
    const Job cut{"TGeometrySequencer", kFullRes};
    const Job temp{"TRenderSequencer", kTempRes};
    expectRenderTable({
        {0, true, {screen}, {full}},
        {0, false, {}, {full}},
        {1, true, {}, {full, thumb}},
        {1, false, {}, {full, thumb}},
        {2, true, {rapid}, {}},
        {3, true, {cut, temp}, {}},
        {4, true, {cut, temp}, {}},
        {4, false, {cut, temp}, {}},
        {5, true, {}, {}},
        {-1, true, {}, {}},
    });
}

TEST_F(CapturedModel, RenderModesQueueTheirJobsInDocumentMode)
{
    capture(1);
    const Job screen{"TDocRenderSequencer", kScreenRes};
    const Job thumb{"TDocRenderSequencer", kThumbRes};
    const Job rapid{"TRapidRenderSequencer", kFullRes};
    const Job cut{"TGeometrySequencer", kFullRes};
    const Job temp{"TDocRenderSequencer", kTempRes};
    expectRenderTable({
        {0, true, {screen}, {}},
        {0, false, {screen}, {}},
        {1, true, {screen, thumb}, {}},
        {2, true, {rapid}, {}},
        {3, true, {cut, temp}, {}},
        {4, false, {cut, temp}, {}},
        {5, true, {}, {}},
    });
}

} // namespace
} // namespace vortal::test

namespace vortal::test {
namespace {

// The cut image is 600 x 400 pixels at 300 dpi with its centre at (400, 300) pixels (1.3333 x 1.0 inch)
// on a bed of 2550 x 3508 pixels. Each expected rectangle is worked out by hand from the fitting rules:
// the result takes the target's shape by a new resolution, then is moved into the bed.
TEST_F(CapturedModel, ComputeTargetRectAgainstHandComputedRectangles)
{
    capture(0);
    struct Case
    {
        const char* name;
        int32_t mode;
        double border;
        int32_t width, height; // requested, pixels
        Status status;
        double resolution, widthPx, heightPx, centerX, centerY; // expected, centre in hundredths
    } cases[] = {
        {"same shape", 4, 0.0, 300, 200, kErrNone, 150.0, 300, 200, 133.333, 100.0},
        {"wider: moved right into the bed", 4, 0.0, 300, 100, kErrNone, 75.0, 300, 100, 200.0, 100.0},
        {"taller: moved down into the bed", 4, 0.0, 100, 300, kErrNone, 50.0, 100, 300, 133.333, 300.0},
        {"border clipped at the bed's left edge", 4, 0.25, 300, 200, kErrNone, 100.0, 300, 200, 150.0, 100.0},
        {"source rectangle: the bed", 3, 0.0, 300, 200, kErrNone, 300.0, 2550, 3508, 425.0, 584.667},
        {"no width", 4, 0.0, 0, 200, kErrInvalid, 0, 0, 0, 0, 0},
        {"no height", 3, 0.0, 300, 0, kErrInvalid, 0, 0, 0, 0, 0},
        {"inverted", 4, 0.0, -300, 200, kErrInvalid, 0, 0, 0, 0, 0},
    };
    std::scoped_lock guard(m_hub.Services().lock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)m_engine.CoPutDouble(kIMborderSize, c.border);
        TinchRect marker(0, 0, 7, 7, 300.0);
        (void)m_engine.CoPutPointerKeyed(kIMreferenceRect, &marker, kCut);
        ASSERT_EQ(m_model->ComputeTargetRect(kCut, c.mode, TpixelRect(0, 0, c.height, c.width)), c.status);
        const TinchRect* const result = ReadInchRect(m_engine, kIMreferenceRect, kCut);
        ASSERT_NE(result, nullptr);
        if (c.status != kErrNone) {
            EXPECT_EQ(result->pixelWidth(), 7) << "nothing put";
            continue;
        }
        EXPECT_NEAR(result->resolution(), c.resolution, 1e-6);
        EXPECT_NEAR(result->widthPixels(), c.widthPx, 0.5);
        EXPECT_NEAR(result->heightPixels(), c.heightPx, 0.5);
        EXPECT_NEAR(result->centerX(), c.centerX, 0.01);
        EXPECT_NEAR(result->centerY(), c.centerY, 0.01);
    }
}

TEST_F(CapturedModel, ComputeTargetRectSwapsTheRequestForAQuarterTurn)
{
    capture(0);
    std::scoped_lock guard(m_hub.Services().lock);
    for (const int32_t orientation : {1, 3}) {
        SCOPED_TRACE(orientation);
        (void)m_engine.CoPutValueKeyed(kIMorientation, orientation, kCut);
        ASSERT_EQ(m_model->ComputeTargetRect(kCut, 4, TpixelRect(0, 0, 300, 400)), kErrNone);
        const TinchRect* const result = ReadInchRect(m_engine, kIMreferenceRect, kCut);
        ASSERT_NE(result, nullptr);
        // Worked with 300 x 400: the result has the turned shape.
        EXPECT_NEAR(result->widthPixels() / result->heightPixels(), 300.0 / 400.0, 0.01);
    }
}

} // namespace
} // namespace vortal::test

#include "support/WindowClient.h"

namespace vortal::test {
namespace {

// The renders run: one bitmap per render job, each the requested target fitted by the image's shape (the
// cut image is 3:2, the bed 2550:3508).
TEST_F(CapturedModel, RendersDeliverBitmapsSizedAsTheTargetFitted)
{
    capture(0);
    WindowClient client(&m_hub);
    put(kIMuserInterface, 1);
    putKeyed(kIManalysisComplete, 1, kCut);
    struct Case
    {
        int32_t mode;
        int32_t width, height; // requested
        std::vector<std::pair<int32_t, int32_t>> delivered;
    } cases[] = {
        {0, 300, 200, {{300, 200}, {300, 200}}}, // screen resolution now, full resolution after it
        {0, 300, 100, {{150, 100}, {150, 100}}},
        {2, 300, 200, {{300, 200}}},
        {3, 300, 200, {{145, 200}}}, // the whole bed: 2550 x 200 / 3508 = 145.4
        {4, 300, 200, {{300, 200}}},
        {4, 300, 100, {{300, 100}}}, // the image and what surrounds it fill the target
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.width << " x " << c.height);
        client.m_rects.clear();
        {
            std::scoped_lock guard(m_hub.Services().lock);
            m_model->RenderImage(kCut, static_cast<RenderMode>(c.mode), TpixelRect(0, 0, c.height, c.width));
        }
        runUntilIdle();
        std::vector<std::pair<int32_t, int32_t>> delivered;
        for (const TpixelRect& rect : client.m_rects)
            delivered.emplace_back(rect.width(), rect.height());
        EXPECT_EQ(delivered, c.delivered);
    }
}

} // namespace
} // namespace vortal::test

namespace vortal::test {
namespace {

// The final's series by rescan and retinex. An output resolution above the one captured asks for one
// rescan pass.
TEST_F(CapturedModel, FinalQueuesTheSaveOrTheRescanSeries)
{
    capture(0);
    const Job save{"TSaveToFileSequencer", kFullRes};
    const Job scale{"TsourceScaleSequencer", kFullRes};
    const Job scan{"TFinalScanSequencer", kHighRes};
    const Job std{"TConvertToStdFmtSequencer", kHighRes};
    const Job convert{"TConvertInPlaceSequencer", kHighRes};
    const Job analysis{"TimageAnalysisSequencer", kHighRes};
    const Job retinex{"TretinexSequencer", kHighRes};
    const Job saveHigh{"TSaveToFileSequencer", kHighRes};
    struct Case
    {
        const char* name;
        int32_t passes;
        bool userInterface;
        bool retinexOn;
        double strength;
        bool needsAnalysis;
        std::vector<Job> queued;
    } cases[] = {
        {"no rescan", 0, true, false, 0.0, true, {save}},
        {"no rescan, no user interface", 0, false, false, 0.0, false, {scale, save}},
        // The analysis the image still waits for comes first at its level.
        {"no rescan, no user interface, analysis due", 0, false, false, 0.0, true,
         {scale, {"TimageAnalysisSequencer", kFullRes}, save}},
        {"rescan", 1, true, false, 0.0, false, {scan, std, std, std, convert, analysis, saveHigh}},
        {"rescan, retinex without strength", 1, true, true, 0.0, false,
         {scan, std, std, std, convert, convert, analysis, saveHigh}},
        {"rescan, retinex", 1, true, true, 0.5, false,
         {scan, std, std, std, convert, convert, analysis, retinex, saveHigh}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(kIMuserInterface, c.userInterface ? 1 : 0);
        const int32_t captured = get(kIMactualCaptureResolution);
        putKeyed(kIMfinalResolution, (c.passes + 1) * captured, kCut);
        ASSERT_EQ(getKeyed(kIMrescanPassesNeeded, kCut), c.passes);
        putKeyed(kIMretinex, c.retinexOn ? 1 : 0, kCut);
        putKeyed(kIMneedsAnalysis, c.needsAnalysis ? 1 : 0, kCut);
        {
            std::scoped_lock guard(m_hub.Services().lock);
            (void)m_engine.CoPutDoubleKeyed(kIMretinexStrength, c.strength, kCut);
        }
        put(kIMerrorCode, 0);
        post(kIMfinal);
        EXPECT_EQ(queued(Queue::kForeground), c.queued);
        EXPECT_TRUE(queued(Queue::kBackground).empty());
        EXPECT_EQ(m_engine.value(kIMerrorCode), 0);
        flushBoth();
    }
}

TEST_F(CapturedModel, FinalWithoutAnImagePutsError22)
{
    capture(0);
    {
        std::scoped_lock guard(m_hub.Services().lock);
        m_engine.CoPostMessageKeyed(kIMdeleteImage, kCut);
    }
    ASSERT_EQ(get(kIMcurrentImageID), 0) << "deleting the current image leaves none";
    EXPECT_FALSE(m_model->HasImage(kCut));
    EXPECT_TRUE(m_model->HasImage(kBed));
    post(kIMfinal);
    EXPECT_EQ(m_engine.value(kIMerrorCode), kErrInvalid);
    EXPECT_TRUE(queued(Queue::kForeground).empty());
}

// kIMrestoreAutoLevels asks for a fresh analysis at the full level but keeps the colour the user set: the
// three casts and the saturation read back as they were before, whatever the image's photo stage did
// with the same message.
TEST_F(CapturedModel, RestoreAutoLevelsReanalysesAndKeepsTheColour)
{
    capture(0);
    flushBoth();
    const auto key = static_cast<uint32_t>(kCut);
    const int32_t castIds[3] = {kIMhueHighlightXY, kIMhueMidtoneXY, kIMhueShadowXY};
    DoublePair wanted[3] = {{0.25, -0.125}, {-0.375, 0.0625}, {0.5, 0.75}};
    std::scoped_lock guard(m_hub.Services().lock);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PutColourCast(m_engine, castIds[i], wanted[i], ImageId(kCut)));
    ASSERT_TRUE(m_engine.CoPutDoubleKeyed(kIMsaturation, 1.5, key));
    m_engine.CoPostMessageKeyed(kIMrestoreAutoLevels, key);
    EXPECT_EQ(queued(Queue::kForeground), (std::vector<Job>{{"TimageAnalysisSequencer", kFullRes}}));
    EXPECT_TRUE(queued(Queue::kBackground).empty());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const DoublePair* const cast = ReadColourCast(m_engine, castIds[i], key);
        ASSERT_NE(cast, nullptr);
        EXPECT_DOUBLE_EQ(cast->x, wanted[i].x);
        EXPECT_DOUBLE_EQ(cast->y, wanted[i].y);
    }
    EXPECT_DOUBLE_EQ(m_engine.CoGetDoubleKeyed(kIMsaturation, key), 1.5);
}

// AddImage before the scan-bed image has its buffer: the new image cannot be cut yet, so error 22 is put
// and nothing is queued for it, but the image is made, kept and selected, and stays once the preview has
// run.
TEST_F(ImageModel, AddImageWhoseCutCannotBeQueuedKeepsTheImageAndPutsError22)
{
    openScanner();
    post(kIMcapture); // queued, not run: the scan bed has no buffer yet
    constexpr int32_t kBed = 1;
    ASSERT_TRUE(m_model->HasImage(kBed));
    ASSERT_FALSE(bufferValid(kBed, kFullRes));
    const size_t queuedBefore = m_model->QueueLength(Queue::kForeground);
    TinchRect rect(100, 100, 700, 500, 300.0);
    int32_t added = 0;
    {
        std::scoped_lock guard(m_hub.Services().lock);
        added = m_model->AddImage(&rect, 0);
    }
    ASSERT_GT(added, kBed);
    EXPECT_EQ(m_engine.value(kIMerrorCode), kErrInvalid);
    EXPECT_TRUE(m_model->HasImage(added));
    EXPECT_EQ(get(kIMcurrentImageID), added);
    EXPECT_EQ(m_model->QueueLength(Queue::kForeground), queuedBefore) << "no cut without its source";

    put(kIMerrorCode, 0);
    runUntilIdle();
    EXPECT_TRUE(bufferValid(kBed, kFullRes));
    EXPECT_TRUE(m_model->HasImage(added));
}

// Media types 21 to 25 have no photo pipe: the capture makes and selects the scan-bed image but schedules
// nothing, and says so; a final of that image fails the same way.
TEST_F(ImageModel, CaptureOnAMediaTypeWithoutAPipeKeepsTheImageAndPutsError22)
{
    startLog(0);
    m_engine.publish(kIMmediaType, 22); // the scanner model's value
    post(kIMcapture);
    EXPECT_EQ(m_engine.value(kIMerrorCode), kErrInvalid);
    EXPECT_EQ(get(kIMcurrentImageID), 1);
    EXPECT_TRUE(m_model->HasImage(1));
    EXPECT_EQ(m_model->QueueLength(Queue::kForeground), 0U);
    int errors = 0;
    for (const std::string& line : linesOf(LogCategory::Pipelines))
        errors += line.starts_with("ERROR  22") ? 1 : 0;
    EXPECT_EQ(errors, 1);
    put(kIMerrorCode, 0);
    post(kIMfinal);
    EXPECT_EQ(m_engine.value(kIMerrorCode), kErrInvalid);
    EXPECT_EQ(m_model->QueueLength(Queue::kForeground), 0U);
}

} // namespace
} // namespace vortal::test

namespace vortal::test {
namespace {

/// A model that has heard the start-up and opened the simulated scanner, nothing captured.
class StartedModel : public ModelFixture
{
protected:
    StartedModel()
    {
        makeModel();
        openScanner();
    }
    int64_t polls() const { return m_scanner->callLog().count(DriverCall::kLampOn); }
};

// The idle tick reaches the scan source only after more than 60 sixtieths of a second since the last
// poll, however often it comes; before the start-up it is not heard at all.
TEST_F(StartedModel, IdleTicksPollTheScanSourceAtMostOncePer61Sixtieths)
{
    using std::chrono::milliseconds;
    m_fakeClock.advance(milliseconds(1100));
    post(kIMidle);
    EXPECT_EQ(polls(), 1);
    m_fakeClock.advance(milliseconds(50));
    post(kIMidle);
    EXPECT_EQ(polls(), 1) << "50 ms later";
    for (int tick = 0; tick < 3; ++tick) {
        m_fakeClock.advance(milliseconds(1100));
        post(kIMidle);
    }
    EXPECT_EQ(polls(), 4) << "every 1.1 s";
    m_fakeClock.advance(milliseconds(1000)); // exactly 60 ticks
    post(kIMidle);
    EXPECT_EQ(polls(), 4);
}

TEST_F(ModelFixture, NoIdleTickIsHeardBeforeTheStartup)
{
    {
        std::scoped_lock guard(m_hub.Services().lock);
        m_model = std::make_unique<cImageModel>(&m_hub, m_fixtureMode, &m_drivers);
    }
    openScanner();
    m_fakeClock.advance(std::chrono::seconds(2));
    post(kIMidle);
    EXPECT_EQ(m_scanner->callLog().count(DriverCall::kLampOn), 0);
    post(kIMcapture);
    EXPECT_EQ(get(kIMcurrentImageID), 0) << "nor a capture";
    post(kIMopenScanSource);
    EXPECT_TRUE(m_model->HasScanSourcePipe()) << "one pipe, opened once";
}

// The idle-time validation: the first flag set on the current image decides what is scheduled.
TEST_F(CapturedModel, IdleValidationHandlesTheFirstFlagSet)
{
    capture(0);
    ASSERT_TRUE(m_model->ScanBedImagesReady());
    put(kIMuserInterface, 1);
    {
        std::scoped_lock guard(m_hub.Services().lock);
        TpixelRect view(0, 0, 200, 300);
        (void)m_engine.CoPutPointer(kIMrenderRect, &view);
    }
    m_engine.CoSubscribeQuiet(kIMclearAllBuffers);
    const Job thumb{"TRenderSequencer", kThumbRes};
    const Job screen{"TRenderSequencer", kScreenRes};
    const Job full{"TRenderSequencer", kFullRes};
    const Job convert{"TConvertInPlaceSequencer", kFullRes};
    const Job scaleFull{"TsourceScaleSequencer", kFullRes};
    const Job scaleScreen{"TsourceScaleSequencer", kScreenRes};
    const Job analysis{"TimageAnalysisSequencer", kFullRes};
    const Job analysisScreen{"TimageAnalysisSequencer", kScreenRes};
    const Job analysisThumb{"TimageAnalysisSequencer", kThumbRes};
    const Job retinex{"TretinexSequencer", kFullRes};
    const Job retinexScreen{"TretinexSequencer", kScreenRes};
    const Job retinexThumb{"TretinexSequencer", kThumbRes};
    struct Case
    {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> flags; // set on the current image, in this order
        std::vector<Job> foreground;
        std::vector<Job> background;
        bool clearsBuffers;
    } cases[] = {
        {"nothing dirty", {}, {}, {}, false},
        {"render", {{kIMneedsRender, 1}}, {thumb, screen}, {full}, false},
        {"retinex off", {{kIMneedsRetinex, 1}}, {}, {}, false},
        {"retinex", {{kIMretinex, 1}, {kIMneedsRetinex, 1}},
         {retinex, retinexScreen, retinexThumb, thumb, screen}, {full}, false},
        {"analysis", {{kIMretinex, 0}, {kIMneedsRetinex, 1}, {kIMneedsAnalysis, 1}},
         {analysis, analysisScreen, analysisThumb, thumb, screen}, {full}, false},
        {"convert before analysis", {{kIMneedsAnalysis, 1}, {kIMneedsConvert, 1}},
         {convert, scaleFull, scaleScreen, thumb, screen}, {full}, false},
        // The buffers go, so the render first cuts the image again.
        {"geometry before convert", {{kIMneedsConvert, 1}, {kIMneedsGeometry, 1}},
         {{"TGeometrySequencer", kFullRes}, scaleFull, scaleScreen, thumb, screen}, {full}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int32_t flag : {kIMneedsGeometry, kIMneedsConvert, kIMneedsAnalysis, kIMneedsRetinex,
                                   kIMneedsRender})
            putKeyed(flag, 0, kCut);
        for (const auto& [flag, value] : c.flags)
            putKeyed(flag, value, kCut);
        const int64_t clearsBefore = m_engine.postCount(kIMclearAllBuffers);
        post(kIMidle);
        EXPECT_EQ(queued(Queue::kForeground), c.foreground);
        EXPECT_EQ(queued(Queue::kBackground), c.background);
        EXPECT_EQ(m_engine.postCount(kIMclearAllBuffers) - clearsBefore, c.clearsBuffers ? 1 : 0);
        flushBoth();
    }
    // A render mode other than 0 leaves the current image alone.
    put(kIMrenderMode, 1);
    putKeyed(kIMneedsRender, 1, kCut);
    post(kIMidle);
    EXPECT_TRUE(queued(Queue::kForeground).empty());
}

} // namespace
} // namespace vortal::test

#include "analysis/page/RegionList.h"

#include <limits>

namespace vortal::test {
namespace {

/// The scan-bed image after its preview, before page analysis: a test collaborator hands the model region
/// lists as the page-analysis job does (a put of `kIMpageRegionList`, then `kIMpageAnalysisDone`).
class RegionModel : public CapturedModel
{
protected:
    void SetUp() override
    {
        makeModel();
        openScanner();
        post(kIMcapture);
        // The preview alone: page analysis is this test's.
        for (int pass = 0; pass < 100000 && m_model->CurrentJob() == nullptr; ++pass)
            (void)m_model->RunWorkerPass();
        while (m_model->CurrentJob() != nullptr)
            (void)m_model->RunWorkerPass();
        m_model->FlushQueue(Queue::kForeground, 0);
        ASSERT_TRUE(bufferValid(kBed, kFullRes));
    }
    void hand(std::vector<RegionListItem> regions, bool post = true)
    {
        auto list = std::make_unique<RegionList>(static_cast<int32_t>(regions.size()));
        for (size_t i = 0; i < regions.size(); ++i)
            *list->item(static_cast<int32_t>(i)) = regions[i];
        std::scoped_lock guard(m_hub.Services().lock);
        ASSERT_TRUE(m_engine.CoPutPointer(kIMpageRegionList, list.release()));
        if (post)
            m_engine.CoPostMessageKeyed(kIMpageAnalysisDone, 0);
    }
    static RegionListItem region(double left, double top, double right, double bottom)
    {
        RegionListItem item;
        item.rect = TinchRect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom), 300.0);
        return item;
    }
};

TEST_F(RegionModel, HostileRegionsGiveUsableImagesOrNone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RegionListItem skewless = region(100, 100, 500, 400);
    skewless.skew = nan;
    RegionListItem turned = region(600, 100, 900, 400);
    turned.orientation = 7;
    turned.imageType = 9;
    RegionListItem offBed = region(10000, 10000, 10300, 10300);
    RegionListItem empty = region(100, 100, 100, 400);
    RegionListItem nowhere = region(100, 100, 500, 400);
    nowhere.rect = TinchRect(100, 100, 500, 400, nan);
    hand({skewless, empty, turned, nowhere, offBed});
    // Three images in list order; the first selected; the scan-bed image ready for the idle tick.
    EXPECT_TRUE(m_model->HasImage(2) && m_model->HasImage(3) && m_model->HasImage(4));
    EXPECT_FALSE(m_model->HasImage(5));
    EXPECT_EQ(get(kIMcurrentImageID), 2);
    EXPECT_TRUE(m_model->ScanBedImagesReady());
    EXPECT_EQ(queued(Queue::kForeground),
              (std::vector<Job>{{"TGeometrySequencer", kFullRes}, {"TGeometrySequencer", kFullRes},
                                {"TGeometrySequencer", kFullRes}}));
    {
        std::scoped_lock guard(m_hub.Services().lock);
        EXPECT_EQ(m_engine.CoGetDoubleKeyed(kIMskewAngle, 2), 0.0);
        EXPECT_EQ(m_engine.CoGetValueKeyed(kIMorientation, 3), 0);
        const TinchRect* const moved = ReadInchRect(m_engine, kIMsourceRect, 4);
        const TinchRect* const bed = ReadInchRect(m_engine, kIMimageRect, kBed);
        ASSERT_TRUE(moved != nullptr && bed != nullptr);
        EXPECT_GE(moved->left(), bed->left());
        EXPECT_LE(moved->right(), bed->right());
        EXPECT_GE(moved->top(), bed->top());
        EXPECT_LE(moved->bottom(), bed->bottom());
    }
    runUntilIdle();
    for (const int32_t image : {2, 3, 4})
        EXPECT_TRUE(bufferValid(image, kFullRes)) << image;
}

// A list put while another is held replaces it (the held one is deleted: the sanitizer build sees a leak
// otherwise); a null list or an empty one makes no image, and the scan-bed image stays current.
TEST_F(RegionModel, ANewListReplacesOneHeldAndNoRegionsMakeNoImage)
{
    hand({region(100, 100, 500, 400), region(600, 100, 900, 400)}, false);
    hand({region(1000, 1000, 1400, 1400)});
    EXPECT_TRUE(m_model->HasImage(2));
    EXPECT_FALSE(m_model->HasImage(3));

    post(kIMcapture);
    ASSERT_EQ(get(kIMcurrentImageID), 3);
    m_model->FlushQueue(Queue::kForeground, 0);
    hand({});
    EXPECT_EQ(get(kIMcurrentImageID), 3) << "nothing found: the scan-bed image stays current";
    EXPECT_FALSE(m_model->HasImage(4));
    {
        std::scoped_lock guard(m_hub.Services().lock);
        (void)m_engine.CoPutPointer(kIMpageRegionList, nullptr);
        m_engine.CoPostMessageKeyed(kIMpageAnalysisDone, 0);
    }
    EXPECT_FALSE(m_model->HasImage(4));
}

} // namespace
} // namespace vortal::test

namespace vortal::test {
namespace {

// In photo mode with infrared dust removal on, a media type with infrared (0) and retinex on, an in-place
// conversion at the full level converts the image, scales it down twice, then converts the infrared
// buffer and the retinex buffer at each level.
TEST_F(ImageModel, ConvertInPlaceOrderWithInfraredAndRetinex)
{
    std::scoped_lock guard(m_hub.Services().lock);
    m_engine.publish(kIMmediaType, 0);
    m_engine.publish(kIMhwDustAndScratchEnable, 1);
    const auto image = static_cast<int32_t>(m_model->Images().newImage());
    ASSERT_TRUE(m_model->Images().setPipe(m_model->CreatePipe(image), static_cast<uint32_t>(image)));
    (void)m_engine.CoPutValueKeyed(kIMretinex, 1, static_cast<uint32_t>(image));
    ASSERT_EQ(m_model->ScheduleConvertInPlace(image, kFullRes, false, false), kErrNone);
    std::vector<std::string> names;
    for (const auto& job : m_model->QueuedJobs(Queue::kForeground))
        names.push_back(job.name);
    const std::string id = "  <" + std::to_string(image) + ">";
    EXPECT_EQ(names, (std::vector<std::string>{
                         "TConvertInPlaceSequencer  kFullRes   kImageBuffer" + id,
                         "TsourceScaleSequencer  src kFullRes  dst kScreenRes <" + std::to_string(image) + ">",
                         "TsourceScaleSequencer  src kScreenRes  dst kThumbRes <" + std::to_string(image) + ">",
                         "TConvertInPlaceSequencer  kFullRes   kIRBuffer" + id,
                         "TConvertInPlaceSequencer  kFullRes   kRetinexBuffer" + id,
                         "TConvertInPlaceSequencer  kScreenRes   kRetinexBuffer" + id,
                         "TConvertInPlaceSequencer  kThumbRes   kRetinexBuffer" + id,
                     }));
}

} // namespace
} // namespace vortal::test
