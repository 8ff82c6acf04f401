// The page-analysis stage on the recording analyser: the setup it hands over per hub state, the regions of
// interest, the skip, how the analyser's answers are mapped and checked, the selection, and the strips
// the analyser receives.

#include "analysis/stages/TpageAnalysis.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "platform/driver/CalibrationRecords.h"
#include "platform/page/PageTestPages.h"
#include "platform/page/RecordingPageAnalyser.h"
#include "support/ChainRunner.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vortal {
namespace {

using test::TestHub;
using test::TestImage;
using test::TestSource;

constexpr ImageId kImage{7};
// The pattern image is 300 dpi, so a margin in 1/300 inch and a distance in pixels are the same
// number throughout these tests.
constexpr int32_t kWidth = 300;
constexpr int32_t kHeight = 200;

/// The device's region record with its eight margins.
RegionRecord regionRecord(bool valid, const std::vector<int32_t>& margins)
{
    // Margins that the list leaves out keep the record's default, and entries beyond the record's
    // size are ignored.
    RegionRecord record;
    record.valid = valid;
    for (size_t i = 0; i < margins.size() && i < record.values.size(); ++i)
        record.values[i] = margins[i];
    return record;
}

// One stage with its own hub and recording. The recording is shared with the analysers that the
// factory makes, so a test fills record->answers before the run and reads the calls, setup and
// samples afterwards, even once an analyser is gone.
struct StageRun
{
    // The first member, so it is destroyed last; the stage, declared last, goes while the hub and
    // the recording still exist.
    TestHub hub;
    std::shared_ptr<PageRecording> record = std::make_shared<PageRecording>();
    std::unique_ptr<TpageAnalysis> stage;

    explicit StageRun(const std::map<int32_t, int32_t>& values = {})
    {
        // Options on and one region an object, unless a case says otherwise.
        hub.publish(kIMautoStraighten, 1);
        hub.publish(kIMautoOrientation, 1);
        hub.publish(kIMautoRemoveBlankPages, 1);
        hub.publish(kIMautoFindGrouping, 1);
        hub.publish(kIMautoType, 1);
        hub.publish(kIMdefImageType, 2);
        hub.publish(kIMcancelLevel, 0);
        // A value that no case gives as an answer, so a test can tell whether the stage put a
        // template.
        hub.publish(kIMqumTemplate, -1);
        // Comes after the defaults, so that a case's value replaces the default of the same id.
        for (const auto& [id, value] : values)
            hub.publish(id, value);
        stage = std::make_unique<TpageAnalysis>(hub.hub(), recordingPageAnalyserFactory(record));
        stage->setStageImage(kImage);
    }

    /// Runs the stage over an image in strips and analyses.
    test::ChainRun run(const TestImage& image, int32_t strip = 16)
    {
        // The strips reach the analyser while the chain is pulled; analyse() is a separate step
        // that works on what was fed, so it has to follow the last pull.
        test::ChainRun chain = test::pullStage(*stage, image, strip, 16);
        // Expects success, so a test in which analyse() is to answer a cancel calls pullStage()
        // and analyse() itself.
        EXPECT_EQ(stage->analyse(), kErrNone);
        return chain;
    }
};

TestImage grey()
{
    return TestImage::pattern(kFmtGray16, kWidth, kHeight);
}

// Compares exactly, with no tolerance. A failure is reported at the lines below, so callers that
// loop set a SCOPED_TRACE to name their case.
void expectPixels(const TinchRect& rect, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    EXPECT_EQ(rect.left(), left);
    EXPECT_EQ(rect.top(), top);
    EXPECT_EQ(rect.right(), right);
    EXPECT_EQ(rect.bottom(), bottom);
}

TEST(TpageAnalysisSetup, SetupPerHubState)
{
    struct Case
    {
        const char* what;
        std::map<int32_t, int32_t> values;
        int32_t pageBackground, hwPageBackground, lid;
    };
    // The page background is handed on only when there is a feeder as well: 0x50 with a feeder
    // gives 0x50 and turns the lid from 200 into 240, while 0x50 without one gives 0 and leaves
    // the lid at 200. The hardware background is passed on either way.
    const Case cases[] = {
        {"lid only", {{kIMscannerLidColor, 200}}, 0, 0, 200},
        {"feeder with background 0x50",
         {{kIMscannerLidColor, 200}, {kIMadfAvailable, 1}, {kIMhwPageBackground, 0x50}},
         0x50, 0x50, 240},
        {"background without a feeder", {{kIMscannerLidColor, 200}, {kIMhwPageBackground, 0x50}}, 0, 0x50, 200},
        {"feeder, no background", {{kIMscannerLidColor, 90}, {kIMadfAvailable, 1}}, 0, 0, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StageRun run(c.values);
        ASSERT_TRUE(run.run(grey()).ok());
        const PageSetup& setup = run.record->setup;
        EXPECT_EQ(setup.pageBackground, c.pageBackground);   // 7
        EXPECT_EQ(setup.hwPageBackground, c.hwPageBackground); // 72
        EXPECT_EQ(setup.lidColour, c.lid);                   // 66
        EXPECT_EQ(setup.adfAvailable, c.values.count(kIMadfAvailable) ? 1 : 0);
    }

    // Every other field from its value, the records copied, the buffer up to its NUL and unchanged,
    // the model texts as UTF-8.
    StageRun run({{kIMautoFindAlgorithm, 4}, {kIMuseADF, 1}, {kIMuseADFDuplex, 1}, {kIMuseQUM, 1}, {kIMphotNeg, 1},
                  {kIMpageAnalysisParam70, 70}, {kIMareaHeightADF, 1400}, {kIMhasQUM, 1},
                  {kIMpageAnalysisParam73, 2}, {kIMpageAnalysisParam77Valid, 6}});
    PageRecord records[2] = {{1, {2, 3}, {4, 5}}, {6, {7, 8}, {9, 10}}};
    // The hub carries only the address; the length travels separately in kIMpageAnalysisParam73,
    // which is 2 here to match the array.
    run.hub.publishPointer(kIMpageAnalysisParam74, records);
    // Six bytes are declared valid, but the NUL at index 3 ends the copy earlier, so 'd' and 'e'
    // are not taken although they lie within the length.
    uint8_t buffer[8] = {'a', 'b', 'c', 0, 'd', 'e', 'f', 'g'};
    run.hub.publishPointer(kIMpageAnalysisParam77, buffer);
    std::wstring model = L"Lumaset \u00e9x" + std::wstring(200, L'\u20ac');
    run.hub.publishPointer(kIMhwModelString, model.data());
    ASSERT_TRUE(run.run(TestImage::pattern(kFmtRgb48, kWidth, kHeight)).ok());
    const PageSetup& setup = run.record->setup;
    EXPECT_EQ(setup.width, kWidth);
    EXPECT_EQ(setup.height, kHeight);
    // 24 although the image has 16 bits per channel: the depth is stated as three channels of 8
    // bits.
    EXPECT_EQ(setup.depth, 24);
    EXPECT_EQ(setup.resolution, 300);
    EXPECT_EQ(setup.grouping, 1);
    EXPECT_EQ(setup.algorithm, 4);
    EXPECT_EQ(setup.useAdf, 1);
    EXPECT_EQ(setup.useAdfDuplex, 1);
    EXPECT_EQ(setup.useTransparencyUnit, 1);
    EXPECT_EQ(setup.negative, 1);
    EXPECT_EQ(setup.one, 1);
    EXPECT_EQ(setup.deviceValue70, 70);
    EXPECT_EQ(setup.adfAreaHeight, 1400);
    EXPECT_EQ(setup.hasTransparencyUnit, 1);
    EXPECT_EQ(setup.pageRecordCount, 2);
    ASSERT_EQ(setup.pageRecords.size(), 2u);
    EXPECT_EQ(setup.pageRecords[1], (DevicePageRecord{6, {7, 8}, {9, 10}}));
    EXPECT_EQ(setup.deviceBytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    // Index 5 is the last of the six valid bytes, where a terminator written into the caller's
    // buffer would show.
    EXPECT_EQ(buffer[5], 'e');
    // One more euro sign would make 128 bytes, and cutting inside it would leave broken UTF-8.
    EXPECT_EQ(setup.modelText.size(), 125u); // 11 bytes and 38 characters of 3: whole characters only
    EXPECT_EQ(setup.modelText.substr(0, 10), "Lumaset \xc3\xa9");
    EXPECT_EQ(setup.modelName, "Unknown");
    EXPECT_EQ(run.record->calls.front(), "construct");
    EXPECT_EQ(run.record->calls[1], "begin");

    // Counts past the caps and a missing array give no records; a buffer length past its cap none.
    StageRun capped({{kIMpageAnalysisParam73, 4097}, {kIMpageAnalysisParam77Valid, (16 << 20) + 1}});
    capped.hub.publishPointer(kIMpageAnalysisParam74, records);
    capped.hub.publishPointer(kIMpageAnalysisParam77, buffer);
    ASSERT_TRUE(capped.run(grey()).ok());
    EXPECT_TRUE(capped.record->setup.pageRecords.empty());
    EXPECT_TRUE(capped.record->setup.deviceBytes.empty());
    StageRun none(std::map<int32_t, int32_t>{{kIMpageAnalysisParam73, 3}});
    ASSERT_TRUE(none.run(grey()).ok());
    EXPECT_TRUE(none.record->setup.pageRecords.empty());
}

TEST(TpageAnalysisSetup, RegionOfInterestFromTheDeviceMargins)
{
    // Margins in 1/300 inch: top A, top B, left A, left B, bottom A, bottom B, right A, right B; the image
    // is at 300 dpi, so they are pixels.
    struct Case
    {
        const char* what;
        bool valid;
        std::vector<int32_t> margins;
        std::map<int32_t, int32_t> values;
        std::optional<std::array<int32_t, 4>> rect; // left, top, right, bottom; none: no region of interest
    };
    // Grouping 3 is what brings the margins into play; the last case keeps the grouping of 1 from
    // StageRun and gets no region of interest from the same record.
    const std::map<int32_t, int32_t> wholePage = {{kIMautoFindGrouping, 3}};
    const std::map<int32_t, int32_t> wholePageWithBackground = {
        {kIMautoFindGrouping, 3}, {kIMadfAvailable, 1}, {kIMhwPageBackground, 0x50}};
    // Right and bottom margins count inwards from the far edges. Set A gives left 20, top 10,
    // right 300 - 40 = 260 and bottom 200 - 30 = 170. The smallest int as a right margin would
    // overflow a 32-bit subtraction, yet must end at 300. A top of 150 with a bottom at 200 - 60 =
    // 140 leaves nothing.
    const Case cases[] = {
        {"set A", true, {10, 11, 20, 21, 30, 31, 40, 41}, wholePage, std::array{20, 10, 260, 170}},
        {"set B with the page background", true, {10, 11, 20, 21, 30, 31, 40, 41}, wholePageWithBackground,
         std::array{21, 11, 259, 169}},
        {"negative margins clamp to the image", true, {-5, 0, -1000000, 0, 30, 0, -2147483647 - 1, 0}, wholePage,
         std::array{0, 0, 300, 170}},
        {"margins that leave nothing: none", true, {150, 0, 0, 0, 60, 0, 0, 0}, wholePage, std::nullopt},
        {"not valid", false, {10, 11, 20, 21, 30, 31, 40, 41}, wholePage, std::nullopt},
        {"another grouping", true, {10, 11, 20, 21, 30, 31, 40, 41}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StageRun run(c.values);
        RegionRecord record = regionRecord(c.valid, c.margins);
        run.hub.publishPointer(kIMpageAnalysisRegion, &record);
        // Two regions with different skews and types, so the checks can tell whether the single
        // region took its values from the first.
        run.record->answers.regions = {{5, 5, 50, 40, 1.0, 3}, {60, 60, 90, 90, 0.0, 2}};
        ASSERT_TRUE(run.run(grey()).ok());
        if (c.rect) {
            ASSERT_EQ(run.stage->regionCount(), 1);
            expectPixels(run.stage->regionRect(0), (*c.rect)[0], (*c.rect)[1], (*c.rect)[2], (*c.rect)[3]);
            EXPECT_EQ(run.stage->regionSkew(0), 1.0); // the first region's
            EXPECT_EQ(run.stage->regionImageType(0), 3);
        } else {
            // Without a region of interest, both regions found by the analyser come through.
            EXPECT_EQ(run.stage->regionCount(), 2);
        }
    }
}

TEST(TpageAnalysisSkip, OptionsOffOrAnImageItCannotAnalyseGiveTheWholeImage)
{
    struct Case
    {
        const char* what;
        uint32_t format;
        std::map<int32_t, int32_t> values;
        std::vector<std::string> calls;
    };
    const std::map<int32_t, int32_t> off = {{kIMautoStraighten, 0}, {kIMautoOrientation, 0},
                                            {kIMautoRemoveBlankPages, 0}, {kIMautoFindGrouping, 3}};
    // The calls show that a skipped page still gets an analyser and an endInput, but no begin, no
    // strips and no analyse, even though run() calls the stage's analyse().
    const Case cases[] = {
        {"all options off, the whole page", kFmtGray16, off, {"construct", "endInput"}},
        {"bi-level lines", kFmtLineArt1, {}, {"construct", "endInput"}},
        {"dithered lines", kFmtHalftone1, {}, {"construct", "endInput"}},
        {"8-bit grey", kFmtGray8, {}, {"construct", "endInput"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StageRun run(c.values);
        // Each answer that matters differs from what a skipped page must report, such as
        // orientation 90, blank 1 and a region with skew 4.0 and type 3, so one that leaked
        // through would fail a check below.
        run.record->answers = {90, 3, 1, 0.0, {{5, 5, 50, 40, 4.0, 3}}, PageStatus::kOk, {}};
        const test::ChainRun chain = run.run(TestImage::pattern(c.format, kWidth, kHeight));
        ASSERT_TRUE(chain.ok());
        EXPECT_EQ(chain.bytes, TestImage::pattern(c.format, kWidth, kHeight).bytes); // passed through
        EXPECT_EQ(run.record->calls, c.calls);
        EXPECT_TRUE(run.stage->isSkipped());
        ASSERT_EQ(run.stage->regionCount(), 1);
        expectPixels(run.stage->regionRect(0), 0, 0, kWidth, kHeight);
        EXPECT_EQ(run.stage->regionSkew(0), 0.0);
        // The default type, published as 2 by StageRun, and not the 3 in the analyser's answer.
        EXPECT_EQ(run.stage->regionImageType(0), 2);
        EXPECT_EQ(run.stage->orientation(), 0);
        EXPECT_EQ(run.stage->blankPageValue(), 0);
        EXPECT_EQ(run.hub.value(kIMqumTemplate), -1); // nothing put
    }

    // A page the analyser refuses at begin is skipped too.
    class Refusing : public PageAnalyser
    {
    public:
        // From here on the other calls answer kWrongOrder, and the getters claim 5 regions, a
        // quarter turn and a blank page. None of that may reach the stage's results.
        PageStatus begin(const PageSetup&) override { return PageStatus::kTooLarge; }
        PageStatus addStrip(const uint16_t*, int32_t, int64_t) override { return PageStatus::kWrongOrder; }
        PageStatus endInput() override { return PageStatus::kWrongOrder; }
        PageStatus analyse() override { return PageStatus::kWrongOrder; }
        int32_t regionCount() const override { return 5; }
        int32_t orientation() const override { return 90; }
        int32_t templateType() const override { return 0; }
        int32_t blankPage() const override { return 1; }
        double skew() const override { return 0.0; }
        std::optional<PageRegion> region(int32_t) const override { return std::nullopt; }
    };
    TestHub hub;
    hub.publish(kIMautoStraighten, 1);
    TpageAnalysis stage(hub.hub(), [] { return std::make_unique<Refusing>(); });
    ASSERT_TRUE(test::pullStage(stage, grey(), 16).ok());
    // A refusal is no error for the job: the lines pass, analyse() succeeds and the whole image is
    // the region.
    EXPECT_EQ(stage.analyse(), kErrNone);
    EXPECT_TRUE(stage.isSkipped());
    ASSERT_EQ(stage.regionCount(), 1);
    expectPixels(stage.regionRect(0), 0, 0, kWidth, kHeight);
}

TEST(TpageAnalysisAnswers, OrientationSkewTypeAndBlankAreMappedAndChecked)
{
    struct Case
    {
        const char* what;
        std::map<int32_t, int32_t> values;
        int32_t orientationDegrees;
        double skew;
        int32_t expectedOrientation;
        double expectedSkew;
        bool turned; // the rectangle is the turned region's bounding box
    };
    // The limit of 20 degrees is inclusive and holds for both signs; past it the skew becomes 0
    // and the rectangle is left unturned. NaN needs its own case, because every ordered comparison
    // with it is false and a plain "greater than 20" test would let it through.
    const Case cases[] = {
        {"90", {}, 90, 3.0, 1, 3.0, true},
        {"180", {}, 180, -3.0, 2, -3.0, true},
        {"270", {}, 270, 0.0, 3, 0.0, false},
        {"45 is no quarter turn", {}, 45, 0.0, 0, 0.0, false},
        {"-90 is no answer", {}, -90, 0.0, 0, 0.0, false},
        {"orientation off", {{kIMautoOrientation, 0}}, 270, 0.0, 0, 0.0, false},
        {"20.0 kept", {}, 0, 20.0, 0, 20.0, true},
        {"-20.0 kept", {}, 0, -20.0, 0, -20.0, true},
        {"20.1 unrotated", {}, 0, 20.1, 0, 0.0, false},
        {"25 unrotated", {}, 0, 25.0, 0, 0.0, false},
        {"straightening off", {{kIMautoStraighten, 0}}, 0, 7.0, 0, 0.0, false},
        {"not a number", {}, 0, std::numeric_limits<double>::quiet_NaN(), 0, 0.0, false},
        {"infinite", {}, 0, std::numeric_limits<double>::infinity(), 0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StageRun run(c.values);
        run.record->answers.orientation = c.orientationDegrees;
        // A region 100 wide and 60 high, well inside the image, so that clipping plays no part
        // even when it is turned by 20 degrees.
        run.record->answers.regions = {{100, 50, 200, 110, c.skew, 3}};
        ASSERT_TRUE(run.run(grey()).ok());
        EXPECT_EQ(run.stage->orientation(), c.expectedOrientation);
        ASSERT_EQ(run.stage->regionCount(), 1);
        EXPECT_EQ(run.stage->regionSkew(0), c.expectedSkew);
        // The region's own rectangle at 300 dpi, and its box on the bed after the turn.
        TinchRect expected(100, 50, 200, 110, 300.0);
        if (c.turned)
            expected.rotatedBoundingBox(c.expectedSkew);
        const TinchRect rect = run.stage->regionRect(0);
        expectPixels(rect, expected.left(), expected.top(), expected.right(), expected.bottom());
        if (c.turned && c.expectedSkew != 0.0) {
            // Works the width out from the angle, apart from rotatedBoundingBox(), which made the
            // expected rectangle above. At 20 degrees it is 100 * 0.940 + 60 * 0.342, about 114.5
            // pixels.
            const double a = std::abs(c.expectedSkew) * 3.14159265358979 / 180.0;
            EXPECT_NEAR(rect.widthPixels(), 100 * std::cos(a) + 60 * std::sin(a), 1e-6);
        }
    }

    // Types, blank value and the template, each with its option.
    StageRun run;
    run.record->answers = {0, 3, 1, 0.0, {{10, 10, 60, 60, 0.0, 0}, {100, 10, 160, 60, 0.0, 3}}, PageStatus::kOk, {}};
    ASSERT_TRUE(run.run(grey()).ok());
    // A type of 0 is an answer in its own right and is not replaced by the default 2.
    EXPECT_EQ(run.stage->regionImageType(0), 0);
    EXPECT_EQ(run.stage->regionImageType(1), 3);
    EXPECT_EQ(run.stage->blankPageValue(), 1);
    EXPECT_EQ(run.hub.value(kIMqumTemplate), 3);
    // The options change after the analysis and there is no second run: these two getters look at
    // the hub when they are called, so the same stored answers now read as the default type and
    // not blank.
    run.hub.set(kIMautoType, 0);
    run.hub.set(kIMautoRemoveBlankPages, 0);
    EXPECT_EQ(run.stage->regionImageType(1), 2);
    EXPECT_EQ(run.stage->blankPageValue(), 0);
}

TEST(TpageAnalysisAnswers, RegionsAreClippedEmptyOnesDroppedAndCountCapped)
{
    StageRun run;
    std::vector<PageRegion> regions = {
        {-20, -10, 50, 40, 0.0, 2},     // clipped to 0, 0
        {280, 150, 400, 260, 0.0, 2},   // clipped to the image's corner
        {310, 10, 400, 50, 0.0, 2},     // wholly outside: dropped
        {50, 50, 50, 90, 0.0, 2},       // empty: dropped
    };
    // Squares of 5 pixels. The modulo keeps the furthest right edge at 289 + 5 = 294, inside the
    // 300-pixel image, so none of these is clipped or dropped.
    for (int32_t i = 0; i < 300; ++i)
        regions.push_back({i % 290, 100, i % 290 + 5, 105, 0.0, 2});
    run.record->answers.regions = regions;
    ASSERT_TRUE(run.run(grey()).ok());
    // Of the first 256 answers two are dropped.
    ASSERT_EQ(run.stage->regionCount(), 254);
    expectPixels(run.stage->regionRect(0), 0, 0, 50, 40);
    expectPixels(run.stage->regionRect(1), 280, 150, 300, 200);
    // The two dropped regions leave no gap, so the first square moves up to index 2.
    expectPixels(run.stage->regionRect(2), 0, 100, 5, 105);
    EXPECT_EQ(run.record->count("region"), 256);
    // Outside the count: an empty rectangle, no skew, the default type.
    expectPixels(run.stage->regionRect(254), 0, 0, 0, 0);
    EXPECT_EQ(run.stage->regionSkew(-1), 0.0);
    EXPECT_EQ(run.stage->regionImageType(999), 2);

    // A failed analysis gives no region.
    StageRun failed;
    failed.record->answers.regions = regions;
    failed.record->answers.analyseStatus = PageStatus::kFailed;
    ASSERT_TRUE(failed.run(grey()).ok());
    // No region at all, unlike a skipped page, which gives the whole image; run() has also checked
    // that the stage's analyse() still returns kErrNone.
    EXPECT_EQ(failed.stage->regionCount(), 0);
}

TEST(TpageAnalysisSelection, ASelectionIsOneRegionClippedIntoTheImage)
{
    // A selection at 150 dpi half outside the image (which is at 300 dpi).
    StageRun run;
    TinchRect selection(100, 50, 200, 150, 150.0); // pixels 200..400 x 100..300 at 300 dpi
    run.hub.publishPointer(kIMselectionRect, &selection);
    run.record->answers.regions = {{10, 10, 60, 60, 4.0, 0}, {100, 10, 160, 60, 1.0, 3}};
    ASSERT_TRUE(run.run(grey()).ok());
    ASSERT_EQ(run.stage->regionCount(), 1);
    // The selection doubles to 200..400 x 100..300 at 300 dpi and is then cut at the image's 300 x
    // 200.
    expectPixels(run.stage->regionRect(0), 200, 100, 300, 200);
    // Given at the image's resolution, not at the 150 dpi of the selection.
    EXPECT_EQ(run.stage->regionRect(0).resolution(), 300.0);
    EXPECT_EQ(run.stage->regionSkew(0), 4.0);
    EXPECT_EQ(run.stage->regionImageType(0), 0);

    // No region found: no skew, the default type.
    StageRun empty;
    empty.hub.publishPointer(kIMselectionRect, &selection);
    ASSERT_TRUE(empty.run(grey()).ok());
    // The selection stands as a region even though the analyser found none.
    ASSERT_EQ(empty.stage->regionCount(), 1);
    EXPECT_EQ(empty.stage->regionSkew(0), 0.0);
    EXPECT_EQ(empty.stage->regionImageType(0), 2);
    EXPECT_EQ(empty.record->count("region"), 0);
}

TEST(TpageAnalysisStrips, TheAnalyserReceivesTheReplayedImageAtEveryStripHeight)
{
    for (const uint32_t format : {kFmtGray16, kFmtRgb48}) {
        const TestImage image = TestImage::pattern(format, kWidth, kHeight);
        // The 200 lines do not divide evenly by 3, 16 or 64, so those runs end in a shorter strip
        // of 2, 8 and 8 lines; the first and last heights are single lines and the whole image at
        // once.
        for (const int32_t strip : {1, 3, 16, 64, kHeight}) {
            SCOPED_TRACE(::testing::Message() << format << " in strips of " << strip);
            StageRun run;
            const test::ChainRun chain = run.run(image, strip);
            ASSERT_TRUE(chain.ok());
            EXPECT_EQ(chain.bytes, image.bytes); // passed through unchanged
            std::vector<uint16_t> expected(image.bytes.size() / 2);
            std::memcpy(expected.data(), image.bytes.data(), image.bytes.size());
            // The recording joins the samples of all strips, so a strip that was lost, repeated or
            // out of order would make the two differ.
            EXPECT_EQ(run.record->samples, expected);
            EXPECT_EQ(run.record->calls.back(), "analyse");
            EXPECT_EQ(run.record->count("endInput"), 1);
        }
    }
}

TEST(TpageAnalysisStrips, OnlyLinesOfSuccessfulPullsAreFedAndACancelStopsTheAnalysis)
{
    StageRun run;
    const TestImage image = grey();
    TestSource source(run.hub.hub(), image, 10);
    // Two pulls of 10 lines succeed before the third fails, and the lines of the failed pull must
    // not be fed.
    source.failAtPull(3, kErrFileAccess);
    ASSERT_EQ(run.stage->setSource(&source), kErrNone);
    const test::ChainRun chain = test::pullChain(*run.stage, 10);
    EXPECT_NE(chain.pull, kErrNone);
    EXPECT_EQ(run.record->stripLines, (std::vector<int32_t>{10, 10}));
    // The input is closed once even when the chain breaks off.
    EXPECT_EQ(run.record->count("endInput"), 1);

    // Lines cut short: only those delivered.
    StageRun shortRun;
    TestSource shortSource(shortRun.hub.hub(), image, 16);
    shortSource.setDeliverLines(50);
    ASSERT_EQ(shortRun.stage->setSource(&shortSource), kErrNone);
    ASSERT_TRUE(test::pullChain(*shortRun.stage, 16).ok());
    // 50 lines of 300 samples, 15000 in all, although the image has 200 lines.
    EXPECT_EQ(shortRun.record->samples.size(), size_t(50) * kWidth);

    // A cancel during the analysis: cancelled, whatever was found.
    StageRun cancelled;
    cancelled.record->answers.regions = {{10, 10, 60, 60, 0.0, 2}};
    // Raises the cancel level from inside the analyser's own analyse(), after the stage has begun
    // waiting for its answer.
    cancelled.record->answers.duringAnalyse = [&] { cancelled.hub.set(kIMcancelLevel, 2); };
    ASSERT_TRUE(test::pullStage(*cancelled.stage, image, 16).ok());
    EXPECT_EQ(cancelled.stage->analyse(), kErrCancelled);
}

TEST(TpageAnalysisStrips, TheAnalysisRunsWithTheEngineLockLetGo)
{
    StageRun run;
    EngineLock& lock = run.hub.hub()->Services().lock;
    // Starts as true, so the test also fails if the callback is never run.
    bool heldDuring = true;
    run.record->answers.duringAnalyse = [&] { heldDuring = lock.heldByThisThread(); };
    ASSERT_TRUE(test::pullStage(*run.stage, grey(), 16).ok());
    // Taken twice on purpose: letting go of one level would leave the lock held during the
    // analysis, so the stage has to release both and take both back.
    lock.lock();
    lock.lock();
    EXPECT_EQ(run.stage->analyse(), kErrNone);
    EXPECT_FALSE(heldDuring);
    EXPECT_TRUE(lock.heldByThisThread());
    lock.unlock();
    lock.unlock();
    // Free after exactly two unlocks, which shows that the stage restored the depth it found and
    // added no level.
    EXPECT_FALSE(lock.heldByThisThread());
}

TEST(TpageAnalysisStrips, ASecondJobGetsAnAnalyserOfItsOwn)
{
    StageRun run;
    ASSERT_TRUE(run.run(grey()).ok());
    ASSERT_TRUE(run.run(grey()).ok());
    // Each run makes a new analyser, and by the end of the second run the first is gone, so no
    // strips or answers carry over between jobs.
    EXPECT_EQ(run.record->analysersMade, 2);
    EXPECT_EQ(run.record->analysersAlive, 1);
    EXPECT_EQ(run.record->count("begin"), 2);
    // The stage owns the last analyser, which goes with it; the recording survives because the
    // test holds a share of it.
    run.stage.reset();
    EXPECT_EQ(run.record->analysersAlive, 0);
}

TEST(TpageAnalysisLeptonica, PhotosOnTheBedComeBackAsTheirBoxesOnTheBed)
{
    // The stage over the analyser on Leptonica: two photos on a 75-dpi bed, one turned.
    test::Page8 bed = test::blankPage(500, 400, 1, 75);
    // Centre, size and angle in pixels. Turned by 6 degrees, the second photo spans about 243 to
    // 437 across, clear of the first, which ends at 210, so the two can be found as separate
    // regions.
    const test::Photo photos[] = {{130, 120, 160, 110, 0.0, test::texturedGrey},
                                     {340, 260, 180, 150, 6.0, test::texturedGrey}};
    for (const test::Photo& photo : photos)
        test::drawPhoto(bed, photo);
    const std::vector<uint16_t> samples = test::to16(bed);
    TimageMap map = test::testMap(kFmtGray16, bed.width, bed.height);
    // Set before the image is made from the map, because the stage reports its rectangles at the
    // image's resolution and 75 is checked below.
    map.setXResolution(75);
    map.setYResolution(75);
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    const TestImage image = TestImage::of(map, bytes);

    TestHub hub;
    hub.publish(kIMautoStraighten, 1);
    hub.publish(kIMautoFindGrouping, 1);
    hub.publish(kIMscannerLidColor, 255);
    // No factory is passed, so the stage makes its default analyser instead of a recording one.
    TpageAnalysis stage(hub.hub());
    ASSERT_TRUE(test::pullStage(stage, image, 32).ok());
    ASSERT_EQ(stage.analyse(), kErrNone);
    ASSERT_EQ(stage.regionCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Relies on the regions coming in the order of the photos array.
        const test::Photo& photo = photos[i];
        const double a = photo.degrees * 3.14159265358979 / 180.0;
        const TinchRect rect = stage.regionRect(i);
        EXPECT_EQ(rect.resolution(), 75.0);
        EXPECT_NEAR(rect.centerXPixels(), photo.centreX, 3);
        EXPECT_NEAR(rect.centerYPixels(), photo.centreY, 3);
        // The box around the turned photo: 180 * cos 6 + 150 * sin 6 is about 194.7 wide for the
        // second one, and the plain 160 for the first.
        EXPECT_NEAR(rect.widthPixels(), photo.width * std::cos(a) + photo.height * std::sin(a), 4);
        EXPECT_NEAR(rect.heightPixels(), photo.width * std::sin(a) + photo.height * std::cos(a), 4);
        // The skew has the opposite sign to the drawn angle: a photo drawn at 6 degrees is
        // reported near -6.
        EXPECT_NEAR(stage.regionSkew(i), -photo.degrees, 0.3);
    }
}

} // namespace
} // namespace vortal
