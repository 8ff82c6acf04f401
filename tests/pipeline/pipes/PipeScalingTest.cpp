/*
 * Checks the sizes and geometry that the pipes' scaling chains produce, mostly by running small
 * images through them. The fixture first writes a pattern image into a record, then replays that
 * record as the input of a print pipe whose output is a second record. A test calls fillInput,
 * builds a chain and pulls it, and reads the delivered size from the map left after the run. The
 * pipe survives later fillInput calls within a test, so what one build leaves behind can affect
 * the next, and one test relies on that. Two further tests check the geometry arithmetic and the
 * neutral colour test without running a chain.
 */
#include "PipeTestSupport.h"
#include "core/base/DoublePair.h"
#include "core/base/FixedPoint.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "stages/spatial/geometry/Tmirror.h"
#include "support/RecordingStandIn.h"
#include "support/ScratchFolder.h"
#include "support/StageHarness.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

using K = StageKind;

constexpr int32_t kImage = 4;

/// A hub with the record buffers' values, a record filled with a 16-bit RGB image, the replay source
/// over it and an output record, and a print pipe (whose common chains these are) over stand-ins.
class PipeScaling : public ::testing::Test
{
protected:
    PipeScaling()
    {
        board.publishPointer(kIMrenderRect, &renderRect);
        board.publishPointer(kIMthumbnailRect, &thumbnailRect);
        board.publish(kIMactualCaptureResolution, 150);
    }
    ~PipeScaling() override
    {
        // The pipe was given the bare address of the replay source, and the replay reads from the
        // record, so they are taken down in that order, ahead of the records and the hub.
        pipe.reset();
        replay.reset();
    }

    /// Fills the input record with a width x height image at dpi and makes the pipe's input over it.
    void fillInput(int32_t width, int32_t height, uint32_t dpi)
    {
        // The old replay source lies over the record that is about to be refilled, so it is
        // dropped first. The pipe gets its new input at the end of this method.
        replay.reset();
        image = TestImage::pattern(kFmtRgb48, width, height);
        image.map.setXResolution(dpi);
        image.map.setYResolution(dpi);
        image.map.setFamily(kFamilyWork16);
        TestSource source(board.hub(), image, 9);
        EXPECT_EQ(record.setSource(&source), kErrNone);
        EXPECT_TRUE(runChain(record, 32).ok());
        // The source is a local of this method, so the record is detached from it before it goes
        // out of scope.
        EXPECT_EQ(record.setSource(nullptr), kErrNone);
        replay = record.makeSource();
        // Made on the first call only; later calls swap the input and keep the state of the pipe
        // and its stages.
        if (!pipe) {
            pipe = std::make_unique<cScannerPrintPipe>(board.hub(), kImage, false, factory);
            pipe->setOutput(&out);
        }
        pipe->setInput(replay.get());
    }

    /// Runs a built chain and answers the size it delivered.
    std::pair<int32_t, int32_t> run(const ChainBuild& built)
    {
        EXPECT_TRUE(built.ok()) << built.status;
        // EXPECT_TRUE does not stop the method, so a failed build returns here instead of running
        // its last stage. The size 0 x 0 then fails the caller's comparison as well.
        if (!built.ok())
            return {0, 0};
        const ChainRun ran = runChain(*built.last, 64);
        EXPECT_TRUE(ran.ok()) << ran.init << " " << ran.pull << " " << ran.term;
        return {ran.mapAfterTerm.width(), ran.mapAfterTerm.height()};
    }

    PipeBoard board;
    // The third number is the height and the fourth the width: this rectangle is 50 wide and 40
    // high, and the thumbnail one is 12 wide and 10 high.
    TpixelRect renderRect{0, 0, 40, 50};
    TpixelRect thumbnailRect{0, 0, 10, 12};
    std::vector<std::string> log;
    // Takes the address of log, so log has to be declared above it.
    StageFactory factory = factoryWithStandIns(&log);
    TImageRecDest record{board.hub(), kImage, kFullRes};
    TImageRecDest out{board.hub(), kImage, kFullRes};
    TestImage image;
    std::unique_ptr<TfullImageSource> replay;
    std::unique_ptr<cScannerPipe> pipe;
};

TEST_F(PipeScaling, ThePageAnalysisScaleChainScalesOnlyAbove400Dpi)
{
    fillInput(80, 60, 400);
    ChainBuild built = pipe->buildScaleChain();
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built.last, replay.get()) << "at 400 dpi the input alone";
    EXPECT_EQ(replay->downstream(), nullptr);

    fillInput(802, 60, 401);
    built = pipe->buildScaleChain();
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built.last, pipe->stage(K::kScaleBCY));
    EXPECT_EQ(built.last->upstream(), pipe->stage(K::kScaleBCX))
        << "here the horizontal resampler comes first";
    const ChainRun ran = runChain(*built.last, 16);
    ASSERT_TRUE(ran.ok());
    EXPECT_EQ(ran.mapAfterTerm.xResolution(), 400u);
    EXPECT_EQ(ran.mapAfterTerm.width(), 800); // 802 x 400 / 401
}

TEST_F(PipeScaling, SourceScaleTargetsPerLevel)
{
    struct Case
    {
        int32_t level;
        int32_t width;
        int32_t height;
    } cases[] = {
        {kThumbRes, 12, 9},   // fitted into the thumbnail rectangle, aspect kept
        {kScreenRes, 50, 38}, // into the render rectangle
        {kFullRes, 80, 60},   // 300 to 150 dpi
        {kHighRes, 0, 0},     // no target: the scaler's start fails
        {kTempRes, 0, 0},
    };
    // The smaller of the two ratios decides the fit. For the thumbnail, 12 / 160 = 0.075 is below
    // 10 / 120 = 0.083, giving 12 x 9; for the screen, 50 / 160 = 0.3125 gives 50 x 37.5, rounded
    // to 38.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.level);
        fillInput(160, 120, 300);
        out.setResLevel(k.level);
        const ChainBuild built = pipe->buildSourceScaleChain(k.level);
        ASSERT_TRUE(built.ok());
        EXPECT_EQ(built.last, &out);
        const ChainRun ran = runChain(*built.last, 64);
        // A width of 0 marks a level without a target. Its chain still builds, and the error
        // appears only when the run initialises it.
        if (k.width == 0) {
            EXPECT_EQ(ran.init, kErrInvalid);
            (void)built.last->term();
            continue;
        }
        ASSERT_TRUE(ran.ok()) << ran.init;
        EXPECT_EQ(ran.mapAfterTerm.width(), k.width);
        EXPECT_EQ(ran.mapAfterTerm.height(), k.height);
    }
}

TEST_F(PipeScaling, ARenderAfterAGeometryJobMayEnlargeOneAfterASourceScaleMayNot)
{
    const TpixelRect large(0, 0, 90, 120);
    fillInput(40, 30, 300);
    // This chain is built but never run, so building it is enough to let the following render
    // enlarge 40 x 30 to 120 x 90. The source scale build below takes that permission away again
    // on the same pipe.
    ASSERT_TRUE(pipe->buildGeometryChain(TinchRect(), kHighRes).ok());
    EXPECT_EQ(run(pipe->buildRapidRenderChain(&large)), std::make_pair(120, 90));

    fillInput(40, 30, 300);
    ASSERT_TRUE(pipe->buildSourceScaleChain(kHighRes).ok());
    EXPECT_EQ(run(pipe->buildRapidRenderChain(&large)), std::make_pair(40, 30));
}

TEST_F(PipeScaling, ANullWindowIsNoTarget)
{
    board.publishPointer(kIMrenderRect, nullptr);
    fillInput(40, 30, 300);
    const ChainBuild built = pipe->buildSourceScaleChain(kScreenRes);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(runChain(*built.last, 64).init, kErrInvalid);
    (void)built.last->term();
}

struct DeltaCase
{
    int32_t orientation;
    bool mirror;
    double angle;
    int32_t sourceOrientation;
    bool sourceMirror;
    double sourceAngle;
    GeometryDelta expected;
};

// Turns are the wanted orientation minus the source's, modulo 4, and the angle is the same
// difference; a mirrored source negates both. The last row gives 5 - (-1) = 6, so 2. The mirror is
// set in the row where the two flags differ.
constexpr DeltaCase kDeltas[] = {
    {0, false, 0.0, 3, false, 0.0, {false, 1, 0.0}}, // -3 + 4: a quarter turn
    {0, true, 0.0, 3, true, 0.0, {false, 3, 0.0}},   // a mirrored source turns the other way
    {2, true, 0.0, 2, false, 0.0, {true, 0, 0.0}},   // the mirror alone
    {1, false, 2.5, 1, false, 1.0, {false, 0, 1.5}},
    {1, true, 2.5, 1, true, 1.0, {false, 0, -1.5}},   // and so does the small angle
    {5, false, 0.0, -1, false, 0.0, {false, 2, 0.0}}, // orientations modulo 4
};

TEST(PipeGeometry, ConvertInPlaceDeltas)
{
    for (const DeltaCase& k : kDeltas) {
        const GeometryDelta d = convertInPlaceDelta(k.orientation, k.mirror, k.angle, k.sourceOrientation,
                                                    k.sourceMirror, k.sourceAngle);
        SCOPED_TRACE(::testing::Message()
                     << k.orientation << " " << k.sourceOrientation << " " << k.sourceMirror);
        EXPECT_EQ(d.mirror, k.expected.mirror);
        EXPECT_EQ(d.quarterTurns, k.expected.quarterTurns);
        EXPECT_DOUBLE_EQ(d.angle, k.expected.angle);
    }
}

TEST_F(PipeScaling, ConvertInPlaceAndStandardFormatRecordTheGeometryOnTheOutput)
{
    fillInput(40, 30, 300);
    board.publish(kIMorientation, ImageId(kImage), 7); // modulo 4: 3
    board.publish(kIMmirror, ImageId(kImage), 0x100);  // low byte: not mirrored
    board.publish(kIMsmallAngleRotation, ImageId(kImage), doubleToFixed(1.25));
    board.publish(kIMsourceMirror, 1);
    ASSERT_TRUE(pipe->buildConvertInPlaceChain().ok());
    EXPECT_EQ(out.getOrientation(), 3);
    EXPECT_FALSE(out.getMirror());
    EXPECT_DOUBLE_EQ(out.getRotationAngle(), 1.25);
    EXPECT_FALSE(pipe->stageAs<Tmirror>(K::kMirror)->mirror()) << "the source buffer is not mirrored either";

    // Pipe and output are the ones used above, so this build must overwrite the orientation 3
    // recorded there with 0, while the small angle stays.
    ASSERT_TRUE(pipe->buildStdFormatChain().ok());
    EXPECT_EQ(out.getOrientation(), 0);
    EXPECT_FALSE(out.getMirror());
    EXPECT_DOUBLE_EQ(out.getRotationAngle(), 1.25);
    EXPECT_TRUE(pipe->stageAs<Tmirror>(K::kMirror)->mirror()) << "the source's mirror";
}

TEST_F(PipeScaling, TestColourSettings)
{
    DoublePair zero;
    DoublePair cast(0.0, 0.002);
    // On media 17 the saturation decides: 0.05 passes even with this tint, 0.06 fails without one.
    // In the rows for media 19 and 3 the tint decides instead, and a null midtone counts as none.
    struct Case
    {
        double saturation;
        DoublePair* midtone;
        int32_t media;
        bool neutral;
    } cases[] = {
        {0.05, &cast, 17, true},  {0.06, &zero, 19, true},  {0.06, &zero, 17, false},
        {0.06, &cast, 19, false}, {0.06, nullptr, 3, true},
    };
    board.publish(kIMmediaType, 0);
    for (const Case& k : cases) {
        board.set(kIMmediaType, k.media);
        // A new pipe is made for each case once its media type is set. The colour values are
        // published afterwards, so testColourSettings has to read them when it is called.
        const cScannerPrintPipe print(board.hub(), kImage, false, factory);
        board.publish(kIMsaturation, ImageId(kImage), doubleToFixed(k.saturation));
        board.publishPointer(kIMhueHighlightXY, ImageId(kImage), &zero);
        board.publishPointer(kIMhueMidtoneXY, ImageId(kImage), k.midtone);
        board.publishPointer(kIMhueShadowXY, ImageId(kImage), &zero);
        EXPECT_EQ(print.testColourSettings(), k.neutral) << k.saturation << " media " << k.media;
    }
}

} // namespace
} // namespace vortal::test
