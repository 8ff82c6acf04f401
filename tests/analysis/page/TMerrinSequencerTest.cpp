// The page-analysis job through the model's worker (manual mode), on a real record and a real print pipe:
// the simulated scanner's bed scene analysed by Leptonica gives one region per rectangle; the recording
// analyser shows how answers become the region list; cancels and failures put no list and post nothing.

#include "analysis/page/RegionList.h"
#include "analysis/page/TMerrinSequencer.h"

#include "BedSceneRig.h"
#include "analysis/stages/TpageAnalysis.h"
#include "pipeline/jobs/JobTestSupport.h"
#include "pipeline/pipes/cScannerPrintPipe.h"
#include "platform/driver/SimulatedImage.h"
#include "platform/page/RecordingPageAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vortal::test {
namespace {

class TMerrinSequencerTest : public JobRig
{
protected:
    void SetUp() override
    {
        JobRig::SetUp();
        publishPageAnalysisValues(m_hub);
        m_print = std::make_unique<cScannerPrintPipe>(m_hub.hub(), m_image, false);
    }
    void TearDown() override
    {
        delete taken();
        m_print.reset();
        JobRig::TearDown();
    }

    /// Runs one page analysis of the image through the worker.
    void analyse(PageAnalyserFactory factory = defaultPageAnalyserFactory(), Tpipe* pipe = nullptr,
                 const std::function<void(int)>& between = {})
    {
        runThroughWorker(std::make_unique<TMerrinSequencer>(m_hub.hub(), m_image, pipe != nullptr ? pipe : m_print.get(),
                                                            kFullRes, std::move(factory)),
                         between);
    }
    /// The list last put (owned by the test, as the model would own it).
    RegionList* taken() const { return static_cast<RegionList*>(m_hub.pointer(kIMpageRegionList)); }
    int64_t donePosts() const
    {
        return std::count_if(m_hub.postRecords().begin(), m_hub.postRecords().end(), [](const TestBoard::Post& p) {
            return p.id == kIMpageAnalysisDone && p.key == std::optional<uint32_t>(0);
        });
    }
    /// Nothing of the job is left on the pipe.
    void expectPipeLetGo()
    {
        EXPECT_EQ(m_print->input(), nullptr);
        for (const StageKind kind : {StageKind::kScaleBCX, StageKind::kScaleBCY})
            if (Transform* stage = m_print->stage(kind)) {
                EXPECT_EQ(dynamic_cast<TpageAnalysis*>(stage->downstream()), nullptr);
            }
    }

    std::unique_ptr<cScannerPrintPipe> m_print;
};

TEST_F(TMerrinSequencerTest, TheBedSceneGivesOneRegionPerRectangleWhereItLiesAndAsTurned)
{
    constexpr int32_t dpi = 75;
    fill(kImageBuffer, kFullRes, bedSceneCapture(dpi));
    analyse();

    RegionList* list = taken();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(donePosts(), 1);
    EXPECT_EQ(m_hub.value(kIMactivity), kActivityPageAnalysis);
    const auto& scene = SimulatedImage::kBedScene;
    ASSERT_EQ(list->count(), int32_t(scene.size()));
    const double unitsPerPixel = 300.0 / dpi; // 3 px at the capture's resolution
    std::vector<bool> matched(scene.size(), false);
    for (const BedRectangle& r : scene) {
        SCOPED_TRACE(::testing::Message() << "rectangle at " << r.centreX << ", " << r.centreY);
        // The region whose centre is nearest: its own rectangle at 300 dpi against the rectangle's.
        int32_t best = -1;
        double bestDistance = 1e300;
        for (int32_t i = 0; i < list->count(); ++i) {
            const TinchRect& box = list->item(i)->rect;
            const double d = std::hypot(0.5 * (box.left() + box.right()) - r.centreX,
                                        0.5 * (box.top() + box.bottom()) - r.centreY);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        ASSERT_GE(best, 0);
        EXPECT_FALSE(matched[size_t(best)]) << "two rectangles in one region";
        matched[size_t(best)] = true;
        const RegionListItem& region = *list->item(best);
        EXPECT_EQ(region.rect.resolution(), 300.0);
        EXPECT_NEAR(0.5 * (region.rect.left() + region.rect.right()), r.centreX, 3 * unitsPerPixel);
        EXPECT_NEAR(0.5 * (region.rect.top() + region.rect.bottom()), r.centreY, 3 * unitsPerPixel);
        EXPECT_NEAR(region.rect.pixelWidth(), r.width, 3 * unitsPerPixel);
        EXPECT_NEAR(region.rect.pixelHeight(), r.height, 3 * unitsPerPixel);
        EXPECT_NEAR(region.skew, -r.degrees, 0.3);
        // Its box on the bed, as the model's geometry derives it, covers the turned rectangle.
        const double a = r.degrees * std::numbers::pi / 180.0;
        TinchRect box = region.rect;
        box.rotatedBoundingBox(region.skew);
        EXPECT_NEAR(box.pixelWidth(), r.width * std::abs(std::cos(a)) + r.height * std::abs(std::sin(a)),
                    3 * unitsPerPixel);
        EXPECT_NEAR(box.pixelHeight(), r.width * std::abs(std::sin(a)) + r.height * std::abs(std::cos(a)),
                    3 * unitsPerPixel);
        EXPECT_EQ(region.imageType, kPageTypeColour);
        EXPECT_EQ(region.orientation, 0);
        EXPECT_EQ(region.blankPage, 0);
    }
    expectPipeLetGo();
    EXPECT_FALSE(buffer(kImageBuffer, kFullRes).isEmpty()) << "the capture stays";
}

/// The recording analyser's answers, through the stage, into the list.
TEST_F(TMerrinSequencerTest, AnswersBecomeTheListPutThenTheCompletionKeyedZero)
{
    struct Case
    {
        const char* what;
        PageAnswers answers;
        int32_t count;
        int32_t orientation;
        int32_t autoOrientation = 1;
    };
    const auto answers = [](int32_t orientation, int32_t blank, std::vector<PageRegion> regions) {
        PageAnswers a;
        a.orientation = orientation;
        a.blankPage = blank;
        a.regions = std::move(regions);
        return a;
    };
    const std::vector<Case> cases = {
        {"no region", answers(0, 0, {}), 0, 0},
        {"two regions, orientation 270",
         answers(270, 1, {{10, 20, 60, 50, -2.5, kPageTypeGrey}, {70, 5, 110, 45, 0.0, kPageTypeBiLevel}}), 2, 3},
        {"orientation 45 is none", answers(45, 0, {{0, 0, 40, 30, 0.0, kPageTypeColour}}), 1, 0},
        {"automatic orientation off", answers(270, 0, {{0, 0, 40, 30, 0.0, kPageTypeColour}}), 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delete taken();
        m_hub.publishPointer(kIMpageRegionList, nullptr);
        const int64_t postsBefore = donePosts();
        m_hub.set(kIMautoOrientation, c.autoOrientation);
        fill(kImageBuffer, kFullRes, work16(120, 60)); // 150 dpi
        auto record = std::make_shared<PageRecording>();
        record->answers = c.answers;
        analyse(recordingPageAnalyserFactory(record));

        RegionList* list = taken();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(donePosts(), postsBefore + 1);
        ASSERT_EQ(list->count(), c.count);
        EXPECT_EQ(list->item(c.count), nullptr);
        EXPECT_EQ(list->item(-1), nullptr);
        EXPECT_EQ(list->skew(c.count), nullptr);
        for (int32_t i = 0; i < c.count; ++i) {
            const PageRegion& found = c.answers.regions[size_t(i)];
            const RegionListItem& region = *list->item(i);
            // The region's own rectangle found at 150 dpi, given at 300 dpi: twice the pixels.
            EXPECT_EQ(region.rect.resolution(), 300.0);
            EXPECT_NEAR(region.rect.left(), 2 * found.left, 1);
            EXPECT_NEAR(region.rect.top(), 2 * found.top, 1);
            EXPECT_NEAR(region.rect.right(), 2 * found.right, 1);
            EXPECT_NEAR(region.rect.bottom(), 2 * found.bottom, 1);
            EXPECT_EQ(*list->skew(i), found.skew);
            EXPECT_EQ(list->imageType(i), found.imageType);
            EXPECT_EQ(list->orientation(i), c.orientation);
            EXPECT_EQ(list->blankPage(i), c.answers.blankPage);
        }
        EXPECT_EQ(record->count("analyse"), 1);
        EXPECT_EQ(record->analysersAlive, 0) << "the stage went with the job";
        expectPipeLetGo();
    }
}

/// A selection is the one region as it stands (clipped into the image), with the first region's skew and type.
TEST_F(TMerrinSequencerTest, ASelectionIsTheOneRegionClippedIntoTheImage)
{
    fill(kImageBuffer, kFullRes, work16(120, 60)); // 150 dpi
    TinchRect selection(30, 10, 200, 50, 150.0);    // reaches past the right edge
    m_hub.publishPointer(kIMselectionRect, ImageId(m_image), &selection);
    auto record = std::make_shared<PageRecording>();
    record->answers.regions = {{10, 10, 50, 40, 4.0, kPageTypeColour}, {60, 5, 90, 25, 0.0, kPageTypeGrey}};
    analyse(recordingPageAnalyserFactory(record));
    m_hub.publishPointer(kIMselectionRect, ImageId(m_image), nullptr);

    RegionList* list = taken();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    const RegionListItem& region = *list->item(0);
    EXPECT_EQ(region.rect.resolution(), 300.0);
    EXPECT_NEAR(region.rect.left(), 60, 1);
    EXPECT_NEAR(region.rect.top(), 20, 1);
    EXPECT_NEAR(region.rect.right(), 240, 1); // the image's right edge
    EXPECT_NEAR(region.rect.bottom(), 100, 1);
    EXPECT_EQ(region.skew, 4.0);
    EXPECT_EQ(region.imageType, kPageTypeColour);
    EXPECT_EQ(donePosts(), 1);
}

TEST_F(TMerrinSequencerTest, ACancelOrAFailurePutsNoListAndPostsNothing)
{
    struct Case
    {
        const char* what;
        bool fillBuffer;
        bool plainPipe;
        int32_t cancelBefore; ///< the cancel level set after the job's start
        bool cancelDuringAnalysis;
    };
    const Case cases[] = {
        {"cancelled before the first lines", true, false, 2, false},
        {"cancelled during the analysis", true, false, 0, true},
        {"no image in the buffer", false, false, 0, false},
        {"a pipe that is no scanner pipe", true, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record().buffer(kImageBuffer, kFullRes)->clearBuffer();
        if (c.fillBuffer)
            fill(kImageBuffer, kFullRes, work16(64, 48));
        const int64_t postsBefore = donePosts();
        // A list still held, which the job's null put replaces.
        RegionList held(1);
        m_hub.publishPointer(kIMpageRegionList, &held);
        auto recording = std::make_shared<PageRecording>();
        recording->answers.regions = {{1, 1, 20, 20, 0.0, kPageTypeGrey}};
        if (c.cancelDuringAnalysis)
            recording->answers.duringAnalyse = [this] { setCancelLevel(2); };
        Tpipe plain(m_hub.hub(), m_image);
        // Pass 0 starts the job, pass 1 runs it whole: a cancel between them comes before its first lines.
        analyse(recordingPageAnalyserFactory(recording), c.plainPipe ? &plain : nullptr, [&](int pass) {
            if (pass == 1 && c.cancelBefore != 0)
                setCancelLevel(c.cancelBefore);
        });
        setCancelLevel(0);

        RegionList* put = taken();
        m_hub.publishPointer(kIMpageRegionList, nullptr);
        EXPECT_EQ(put, nullptr) << "a null list was put";
        if (put != &held)
            delete put;
        EXPECT_EQ(donePosts(), postsBefore);
        EXPECT_EQ(recording->analysersAlive, 0);
        EXPECT_EQ(plain.input(), nullptr);
        expectPipeLetGo();
    }
}

TEST(RegionListTest, ItemsInsideTheCountOnly)
{
    RegionList none(-3);
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(none.item(0), nullptr);
    RegionList two(2);
    ASSERT_NE(two.item(1), nullptr);
    two.item(1)->imageType = 3;
    two.item(1)->orientation = 2;
    two.item(1)->skew = 1.5;
    EXPECT_EQ(two.imageType(1), 3);
    EXPECT_EQ(two.orientation(1), 2);
    EXPECT_EQ(*two.skew(1), 1.5);
    EXPECT_EQ(two.imageType(2), 0);
    EXPECT_EQ(two.item(2), nullptr);
}

} // namespace
} // namespace vortal::test
