#include "PipeTestSupport.h"
#include "core/base/FixedPoint.h"
#include "core/base/ImageLevels.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "stages/colour/photo/Tphoto.h"
#include "stages/spatial/geometry/Tcrop.h"
#include "stages/spatial/geometry/Tmirror.h"
#include "stages/spatial/geometry/Trotate90.h"
#include "stages/spatial/geometry/TsmallAngleRotate.h"
#include "support/StageHarness.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

using K = StageKind;

constexpr int32_t kImage = 5;

/// A print pipe of the production factory (its geometry chains are made of real stages only) over an
/// input record of a 16-bit RGB image, and an output record.
class PipeWiring : public ::testing::Test
{
protected:
    ~PipeWiring() override
    {
        pipe.reset();
        replay.reset();
    }

    /// Fills the input record with a width x height image at 300 dpi holding the given geometry, and
    /// makes the pipe's input over it.
    void fillInput(int32_t width, int32_t height, int32_t orientation = 0, bool mirror = false,
                   double angle = 0.0)
    {
        replay.reset();
        TestImage image = TestImage::pattern(kFmtRgb48, width, height);
        image.map.setXResolution(300);
        image.map.setYResolution(300);
        image.map.setFamily(kFamilyWork16);
        TestSource source(board.hub(), image, 9);
        ASSERT_EQ(record.setSource(&source), kErrNone);
        ASSERT_TRUE(runChain(record, 32).ok());
        ASSERT_EQ(record.setSource(nullptr), kErrNone);
        record.setOrientation(orientation);
        record.setMirror(mirror);
        record.setRotationAngle(angle);
        replay = record.makeSource();
        if (!pipe) {
            pipe = std::make_unique<cScannerPrintPipe>(board.hub(), kImage, false);
            pipe->setOutput(&out);
        }
        pipe->setInput(replay.get());
    }

    void imageGeometry(int32_t orientation, bool mirror, double angle)
    {
        board.publish(kIMorientation, ImageId(kImage), orientation);
        board.publish(kIMmirror, ImageId(kImage), mirror ? 1 : 0);
        board.publish(kIMsmallAngleRotation, ImageId(kImage), doubleToFixed(angle));
    }

    Trotate90* turn() const { return pipe->stageAs<Trotate90>(K::kRotate90); }
    TsmallAngleRotate* deskew() const { return pipe->stageAs<TsmallAngleRotate>(K::kSmallAngleRotate); }
    Tmirror* mirror() const { return pipe->stageAs<Tmirror>(K::kMirror); }

    PipeBoard board;
    TImageRecDest record{board.hub(), kImage, kFullRes};
    TImageRecDest out{board.hub(), kImage, kFullRes};
    std::unique_ptr<TfullImageSource> replay;
    std::unique_ptr<cScannerPipe> pipe;
};

TEST_F(PipeWiring, TheGeometryChainGivesItsStagesTheTurnsTheAngleAndTheCrop)
{
    fillInput(60, 50);
    imageGeometry(5, true, 3.5); // five quarter turns are one
    const TinchRect crop(2, 3, 40, 45, 300.0);
    const ChainBuild built = pipe->buildGeometryChain(crop, kHighRes);
    ASSERT_TRUE(built.ok()) << built.status;
    EXPECT_EQ(turn()->angle(), 90);
    EXPECT_DOUBLE_EQ(deskew()->angle(), 3.5);
    EXPECT_TRUE(mirror()->mirror());
    auto* cropStage = pipe->stageAs<Tcrop>(K::kCrop);
    ASSERT_NE(cropStage, nullptr);
    EXPECT_TRUE(cropStage->crop());
    EXPECT_EQ(cropStage->cropRect().left(), crop.left());
    EXPECT_EQ(cropStage->cropRect().top(), crop.top());
    EXPECT_EQ(cropStage->cropRect().right(), crop.right());
    EXPECT_EQ(cropStage->cropRect().bottom(), crop.bottom());
    EXPECT_EQ(out.getOrientation(), 1);
    EXPECT_TRUE(out.getMirror());
}

TEST_F(PipeWiring, ConvertInPlaceAndStandardFormatGiveTheirStagesTheDelta)
{
    struct Case
    {
        int32_t orientation, sourceOrientation;
        bool mirror, sourceMirror;
        double angle, sourceAngle;
        int16_t degrees;
        double delta;
        bool mirrorDelta;
    } cases[] = {
        {1, 0, false, false, 2.0, 0.5, 90, 1.5, false},
        {3, 1, true, true, 1.0, 3.0, 180, 2.0, false}, // mirrored source: turns and angle negated
        {0, 1, true, false, -1.0, 0.0, 270, -1.0, true},
    };
    for (const Case& k : cases) {
        fillInput(40, 30, k.sourceOrientation, k.sourceMirror, k.sourceAngle);
        imageGeometry(k.orientation, k.mirror, k.angle);
        ASSERT_TRUE(pipe->buildConvertInPlaceChain().ok());
        EXPECT_EQ(turn()->angle(), k.degrees) << k.orientation << " from " << k.sourceOrientation;
        EXPECT_DOUBLE_EQ(deskew()->angle(), k.delta) << k.angle << " from " << k.sourceAngle;
        EXPECT_EQ(mirror()->mirror(), k.mirrorDelta);
    }

    // Standard format: the source's quarter turns (modulo 4) and the image's angle.
    board.publish(kIMsourceOrientation, 7);
    board.publish(kIMsourceMirror, 0);
    imageGeometry(0, false, -2.25);
    ASSERT_TRUE(pipe->buildStdFormatChain().ok());
    EXPECT_EQ(turn()->angle(), 270);
    EXPECT_DOUBLE_EQ(deskew()->angle(), -2.25);
}

/// The output records the angle the deskew really applied: clamped to 25 degrees, or none when it steps
/// aside; convert in place adds it to the source's angle, negated for a mirrored source.
TEST_F(PipeWiring, TheOutputRecordsTheAngleTheDeskewApplied)
{
    struct Case
    {
        ChainBuilder builder;
        double angle;
        bool sourceMirror;
        double sourceAngle;
        double recorded;
    } cases[] = {
        {ChainBuilder::kGeometry, 30.0, false, 0.0, 25.0},
        {ChainBuilder::kGeometry, -40.0, false, 0.0, -25.0},
        {ChainBuilder::kGeometry, 3.0, false, 0.0, 3.0},
        {ChainBuilder::kGeometry, 0.0, false, 0.0, 0.0},
        {ChainBuilder::kStdFormat, 35.0, false, 0.0, 25.0},
        {ChainBuilder::kConvertInPlace, 30.0, false, 2.0, 27.0},
        // The delta -(10 - 40) = 30 is clamped to 25 in the mirrored frame: 40 - 25.
        {ChainBuilder::kConvertInPlace, 10.0, true, 40.0, 15.0},
    };
    board.publish(kIMsourceOrientation, 0);
    board.publish(kIMsourceMirror, 0);
    board.publish(kIMactualCaptureResolution, 300); // the geometry chain's target at the full level
    for (const Case& k : cases) {
        const std::string what = std::string(chainBuilderName(k.builder)) + " at " + std::to_string(k.angle);
        fillInput(160, 140, 0, k.sourceMirror, k.sourceAngle);
        imageGeometry(0, k.sourceMirror, k.angle);
        const ChainBuild built = k.builder == ChainBuilder::kGeometry
                                     ? pipe->buildGeometryChain(TinchRect(0, 0, 160, 140, 300.0), kFullRes)
                                     : pipe->build(k.builder, {});
        ASSERT_TRUE(built.ok()) << what << " status " << built.status;
        const ChainRun ran = runChain(*built.last, 16);
        ASSERT_TRUE(ran.ok()) << what << " " << ran.init << " " << ran.pull << " " << ran.term;
        EXPECT_DOUBLE_EQ(out.getRotationAngle(), k.recorded) << what;
    }

    // A chain built but never run leaves no applied angle behind for a later chain without a deskew.
    fillInput(40, 30, 0, false, 4.0);
    imageGeometry(0, false, 30.0);
    ASSERT_TRUE(pipe->buildStdFormatChain().ok());
    const ChainBuild scaled = pipe->buildSourceScaleChain(kFullRes);
    ASSERT_TRUE(scaled.ok());
    ASSERT_TRUE(runChain(*scaled.last, 16).ok());
    EXPECT_DOUBLE_EQ(out.getRotationAngle(), 4.0);
}

/// Every document chain is made of real stages now: a render and a save of a print-sized page run
/// through them and deliver the target's size.
TEST_F(PipeWiring, DocumentChainsRunOnTheRealStages)
{
    board.publish(kIMhwColorCapable, 1);
    board.publish(kIMimageType, ImageId(kImage), 3);
    fillInput(120, 90);
    cScannerDocPipe document(board.hub(), kImage);
    document.setInput(replay.get());
    const TpixelRect target(0, 0, 45, 60); // top, left, bottom, right
    for (ChainBuilder builder : {ChainBuilder::kRender, ChainBuilder::kRender2, ChainBuilder::kSizedRender,
                                 ChainBuilder::kRapidRender}) {
        BuildArgs args;
        args.target = &target;
        const ChainBuild built = document.build(builder, args);
        ASSERT_TRUE(built.ok()) << chainBuilderName(builder) << " status " << built.status;
        const ChainRun ran = runChain(*built.last, 16);
        ASSERT_TRUE(ran.ok()) << chainBuilderName(builder) << " " << ran.init << " " << ran.pull << " "
                              << ran.term;
        EXPECT_EQ(ran.mapAfterTerm.width(), 60) << chainBuilderName(builder);
        EXPECT_EQ(ran.mapAfterTerm.height(), 45) << chainBuilderName(builder);
    }
}

/// The photo stage is told the medium is black and white for the named media only.
TEST(PipeWiringMedia, MonochromeForTheBlackAndWhiteMedia)
{
    struct Case
    {
        PipeClass pipe;
        int32_t media;
        bool monochrome;
    } cases[] = {
        {PipeClass::kPrint, 19, true},     {PipeClass::kPrint, 20, true},    {PipeClass::kPrint, 17, false},
        {PipeClass::kPrint, 18, false},    {PipeClass::kPrint, 28, false},   {PipeClass::kNegative, 3, true},
        {PipeClass::kNegative, 9, true},   {PipeClass::kNegative, 16, true}, {PipeClass::kNegative, 1, false},
        {PipeClass::kNegative, 27, false},
    };
    for (const Case& k : cases) {
        PipeBoard board;
        board.publish(kIMmediaType, k.media);
        const std::unique_ptr<cScannerPipe> pipe = makePipe(k.pipe, board.hub(), kImage);
        auto* photo = dynamic_cast<Tphoto*>(pipe->photoStage());
        ASSERT_NE(photo, nullptr) << pipeClassName(k.pipe);
        EXPECT_EQ(photo->isMonochrome(), k.monochrome) << pipeClassName(k.pipe) << " media " << k.media;
    }
}

} // namespace
} // namespace vortal::test
