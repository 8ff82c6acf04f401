/*
 * Exercises the colour matrix stages through a test hub, which supplies image settings and device
 * records and delivers change messages. The usual path is to publish values, build a stage, call
 * configure, then check the resulting matrix or run random samples through the stage and compare
 * them with a reference calculation. Several cases depend on when a change takes effect: some are
 * visible as soon as the message is posted, others wait for configure or for the next job. The
 * later cases cover the slide and print variants, their device records, and the band and density
 * curve that exclude each other.
 */
#include "core/base/FixedPoint.h"
#include "platform/driver/CalibrationRecords.h"
#include "stages/colour/matrix/MatrixTestSupport.h"
#include "stages/colour/matrix/TmatrPrint.h"
#include "stages/colour/matrix/TmatrSlide.h"
#include "stages/colour/matrix/TmatrixSW.h"
#include "support/StageHarness.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

using test::imageOfSamples;
using test::MatrixReference;
using test::randomSamples;
using test::rgb48Map;
using test::TestHub;
using test::TestImage;
using test::TestSource;

using Nine = std::array<double, 9>;
using Six = std::array<double, 6>;

// Settings published together with this id belong to the image, and stages are built for the same
// id. Values published without it, such as the density mode or the device matrices, are
// device-wide.
constexpr ImageId kImage{7};
constexpr Six kNoCross = {0, 0, 0, 0, 0, 0};

// Takes a snapshot by value in row order, so element (1, 2) lands at index 5. Callers use it to
// hold the old matrix while the stage goes on changing.
Nine elementsOf(const Tmatrix3x3& m)
{
    Nine nine;
    for (int16_t r = 0; r < 3; ++r)
        for (int16_t c = 0; c < 3; ++c)
            nine[static_cast<size_t>(r * 3 + c)] = m.get(r, c);
    return nine;
}

// A tolerance of 0.0 demands exact equality, which suits weights that should be taken over
// untouched. Matrices that went through arithmetic or a 16.16 setting need some slack. A NaN
// element fails at any tolerance.
void expectMatrix(const Tmatrix3x3& got, const Nine& expected, double tolerance, const std::string& what)
{
    for (int16_t r = 0; r < 3; ++r)
        for (int16_t c = 0; c < 3; ++c)
            EXPECT_NEAR(got.get(r, c), expected[static_cast<size_t>(r * 3 + c)], tolerance)
                << what << ", element (" << r << ", " << c << ")";
}

// With three equal rows the three outputs receive the same mix, so the result is grey: everyRow(0,
// 1, 0) copies green into all three channels.
Nine everyRow(double a, double b, double c)
{
    return {a, b, c, a, b, c, a, b, c};
}

/// A hub with the image's colour settings.
void settle(TestHub& hub, double saturation, bool enhanced, int32_t channel)
{
    // Saturation travels as a 16.16 fixed-point integer, so a value such as 1.3 is rounded to a
    // multiple of 1/65536 before the stage sees it. Callers run this before building the stage.
    hub.publish(kIMsaturation, kImage, doubleToFixed(saturation));
    hub.publish(kIMenhancedColor, kImage, enhanced ? 1 : 0);
    hub.publish(kIMmatrixChannel, kImage, channel);
}

/// A device value changes: the cache stores it and posts the id.
void devicePosts(TestHub& hub, int32_t id, int32_t value)
{
    // The value has to be stored before the message goes out, because a stage that reads the hub
    // while handling the id would otherwise pick up the old value.
    hub.set(id, value);
    hub.CoPostMessage(id);
}

// ---------------------------------------------------------------------------------------------------------
// Saturation and channel selection.

struct SaturationCase
{
    const char* name;
    double saturation;
    bool enhanced;
    // Expected entries of a symmetric matrix whose rows sum to 1, so neutral grey is left
    // unchanged: 1.25 - 2 x 0.125 = 1.
    double diagonal;
    double offDiagonal;
};

// With s as the effective saturation, the expected diagonal above 1 is 1 + (s - 1) / 2 and the
// rest is -(s - 1) / 4, so 1.15 gives 1.075 and -0.0375. Below 1 the diagonal is 1 + 2(s - 1) / 3
// and the rest is (1 - s) / 3, so 0.5 gives about 0.6667 and 0.1667. Values are limited to the
// range 0 to 1.5, and the cap applies after the enhanced-colour increase, as the 1.4 case shows.
const SaturationCase kSaturationCases[] = {
    {"1.0 with enhanced colour is 1.15", 1.0, true, 1.075, -0.0375},
    {"1.4 with enhanced colour is capped at 1.5", 1.4, true, 1.25, -0.125},
    {"2.0 is capped at 1.5", 2.0, false, 1.25, -0.125},
    {"above 2 is capped at 1.5", 3.0, false, 1.25, -0.125},
    {"0 is grey", 0.0, false, 2.0 * -1.0 / 3.0 + 1.0, 0.3333333},
    {"below 0 is grey", -5.0, false, 2.0 * -1.0 / 3.0 + 1.0, 0.3333333},
    {"0.5", 0.5, false, 2.0 * -0.5 / 3.0 + 1.0, 0.3333333 - 0.5 / 3.0},
    {"the largest 16.16 value is capped", 32767.99998, true, 1.25, -0.125},
};

TEST(TmatrixSW, SaturationAndEnhancedColourGiveTheSaturationMatrix)
{
    for (const SaturationCase& c : kSaturationCases) {
        TestHub hub;
        settle(hub, c.saturation, c.enhanced, 0);
        TmatrixSW stage(hub.hub(), kImage);
        ASSERT_EQ(stage.configure(0), kErrNone);
        const Nine expected = {c.diagonal, c.offDiagonal, c.offDiagonal, c.offDiagonal, c.diagonal,
                               c.offDiagonal, c.offDiagonal, c.offDiagonal, c.diagonal};
        // The tolerance covers the 16.16 rounding of the setting and the shortened 0.3333333 in
        // the table. Channel 0 selects no mix and there is no device matrix here, so the final
        // matrix must equal the saturation matrix.
        expectMatrix(stage.saturationMatrix(), expected, 1e-4, c.name);
        expectMatrix(stage.matrix(), expected, 1e-4, c.name);
    }
}

TEST(TmatrixSW, SaturationOneIsBypassedAndTheLinesPass)
{
    TestHub hub;
    // Enhanced colour must be off here: with it, a setting of 1.0 becomes 1.15 and the matrix is
    // no longer the identity.
    settle(hub, 1.0, false, 0);
    TmatrixSW stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(0), kErrNone);
    const TestImage image = imageOfSamples(rgb48Map(9, 4), randomSamples(9 * 4 * 3, 4));
    const test::ChainRun out = test::runStage(stage, image, 3);
    EXPECT_TRUE(stage.bypassed());
    EXPECT_TRUE(out.bytes == image.bytes);
}

TEST(TmatrixSW, TheChannelSelectionPicksAMixAndAnyOtherValueKeepsTheMatrix)
{
    struct Case
    {
        const char* name;
        int32_t before; ///< the selection of a first configure (-1: none)
        int32_t channel;
        Nine expected;
    };
    // The cases run at saturation 1.3, whose own matrix has 1.15 on the diagonal and -0.075
    // elsewhere. An identity result therefore proves that selection 5, or an unknown value on a
    // new stage, does not fall back to the saturation matrix.
    const Nine identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Case cases[] = {
        {"1: luminance grey", -1, 1, everyRow(0.3, 0.59, 0.11)},
        {"2: red", -1, 2, everyRow(1, 0, 0)},
        {"3: green", -1, 3, everyRow(0, 1, 0)},
        {"4: blue", -1, 4, everyRow(0, 0, 1)},
        {"5: identity", 2, 5, identity},
        {"6 on a new stage: the identity", -1, 6, identity},
        {"6 keeps red", 2, 6, everyRow(1, 0, 0)},
        {"-1 keeps blue", 4, -1, everyRow(0, 0, 1)},
        {"the largest int keeps green", 3, std::numeric_limits<int32_t>::max(), everyRow(0, 1, 0)},
    };
    for (const Case& c : cases) {
        TestHub hub;
        settle(hub, 1.3, false, c.before);
        TmatrixSW stage(hub.hub(), kImage);
        // An earlier configure gives the stage a selection to hold on to. With before = 2 and
        // channel = 6 the first pass picks red, and the second must leave red in place.
        if (c.before >= 0) {
            ASSERT_EQ(stage.configure(0), kErrNone);
        }
        hub.set(kIMmatrixChannel, kImage, c.channel);
        ASSERT_EQ(stage.configure(0), kErrNone);
        expectMatrix(stage.matrix(), c.expected, 0.0, c.name);
    }
}

TEST(TmatrixSW, ResetSaturationWaitsForTheNextConfigure)
{
    TestHub hub;
    settle(hub, 1.8, false, 0);
    TmatrixSW stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(0), kErrNone);
    // 1.8 is capped to 1.5, so this matrix is clearly not the identity. If the reset rebuilt the
    // matrix at once, the comparison below would fail.
    const Nine before = elementsOf(stage.matrix());
    hub.CoPostMessageKeyed(kIMresetSaturation, kImage.key());
    // The stored saturation changes as soon as the keyed message arrives, while the matrix in use
    // stays as it was. The two may disagree until configure runs.
    EXPECT_EQ(stage.saturation(), 1.0);
    expectMatrix(stage.matrix(), before, 0.0, "after the reset");
}

TEST(TmatrixSW, AGreyImageInThreeEqualChannelsAgainstTheReference)
{
    TestHub hub;
    settle(hub, 1.0, false, 1);
    TmatrixSW stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(0), kErrNone);
    const std::vector<uint16_t> in = randomSamples(40 * 6 * 3, 8);
    const TestImage image = imageOfSamples(rgb48Map(40, 6), in);
    const std::vector<uint16_t> got = test::runStage(stage, image, 4).samples16();
    // Compared sample for sample without tolerance, so the stage and the reference must also round
    // alike. Crosstalk, curve and band are switched off, leaving only the luminance mix.
    EXPECT_TRUE(got == MatrixReference(everyRow(0.3, 0.59, 0.11), kNoCross, false, 0, 0).image(in));
    // Three equal channels wherever no channel is below 255 (there the difference terms use 255).
    for (size_t i = 0; i < got.size(); i += 3) {
        if (std::min({in[i], in[i + 1], in[i + 2]}) < 255)
            continue;
        EXPECT_EQ(got[i], got[i + 1]);
        EXPECT_EQ(got[i], got[i + 2]);
    }
    // Lines must not depend on how the image is cut into strips, and a finished job must leave
    // nothing behind that alters the next one.
    test::ExpectStripHeightChangesNothing(stage, image);
    test::ExpectSecondJobChangesNothing(stage, image);
}

// ---------------------------------------------------------------------------------------------------------
// The device's matrices.

const ColourMatrix kSlideRows = {1.2, -0.1, -0.1, 0.1, 0.8, 0.1, 0, 0, 2};

// Density mode divides a slide row by its sum. The first two rows of kSlideRows already sum to 1
// and stay the same within rounding; the last, 0, 0, 2, becomes 0, 0, 1. The print stage gets the
// same record and must keep the 2 in both modes.
TEST(TmatrSlide, RowsAreNormalisedInDensityModeAndThePrintMatrixNever)
{
    for (bool densityMode : {false, true}) {
        TestHub hub;
        hub.publish(kIMhwDensityMode, densityMode ? 1 : 0);
        ColourMatrix slide = kSlideRows;
        ColourMatrix print = kSlideRows;
        hub.publishPointer(kIMslideMatrix, &slide);
        hub.publishPointer(kIMprintMatrix, &print);
        TmatrSlide slideStage(hub.hub(), kImage);
        TmatrPrint printStage(hub.hub(), kImage);
        const Nine normalised = {1.2, -0.1, -0.1, 0.1, 0.8, 0.1, 0, 0, 1};
        expectMatrix(slideStage.slideMatrix(), densityMode ? normalised : kSlideRows, 1e-15,
                     densityMode ? "slide, density mode" : "slide");
        expectMatrix(printStage.printMatrix(), kSlideRows, 0.0, "print");
    }
}

// Matrix and crosstalk must switch as a pair, since each film setting has its own two records.
// Saturation 1.0 and channel 0 leave the chosen device matrix unaltered in the final product, so
// it can be compared directly.
TEST(TmatrSlide, KodachromeChoosesItsMatrixAndCrosstalkAtConfigure)
{
    TestHub hub;
    settle(hub, 1.0, false, 0);
    hub.publish(kIMkodachrome, kImage, 1);
    ColourMatrix slide = {1.1, -0.05, -0.05, 0, 1, 0, 0, 0, 0.9};
    ColourMatrix kodachrome = {1.3, -0.2, -0.1, -0.1, 1.2, -0.1, 0, -0.3, 1.3};
    CrosstalkTerms slideCross = {0.1, 0, 0, 0, 0, 0};
    CrosstalkTerms kodachromeCross = {0, 0.2, 0, 0, 0, 0.3};
    hub.publishPointer(kIMslideMatrix, &slide);
    hub.publishPointer(kIMkodachromeMatrix, &kodachrome);
    hub.publishPointer(kIMslideMatrixCross, &slideCross);
    hub.publishPointer(kIMkodachromeMatrixCross, &kodachromeCross);
    TmatrSlide stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(0), kErrNone);
    expectMatrix(stage.matrix(), kodachrome, 1e-6, "Kodachrome on");
    // The six crosstalk terms fill the off-diagonal places row by row: index 0 goes to (0, 1),
    // index 1 to (0, 2) and index 5 to (2, 1).
    EXPECT_EQ(stage.crossMatrix().get(0, 2), 0.2);
    EXPECT_EQ(stage.crossMatrix().get(2, 1), 0.3);
    hub.set(kIMkodachrome, kImage, 0);
    // Changing the setting alone must not touch the matrix in use; the choice is made again only
    // by the configure below.
    expectMatrix(stage.matrix(), kodachrome, 1e-6, "Kodachrome off, before configure");
    ASSERT_EQ(stage.configure(0), kErrNone);
    expectMatrix(stage.matrix(), slide, 1e-6, "Kodachrome off");
    EXPECT_EQ(stage.crossMatrix().get(0, 1), 0.1);
    EXPECT_EQ(stage.crossMatrix().get(0, 2), 0.0);
}

// Both stages see the same published weights, but only the print stage may use them. The published
// numbers differ from 0.3, 0.59, 0.11, so a mix-up between the stages shows.
TEST(TmatrSlide, ChannelOneUsesTheDeviceWeightsInThePrintStageAndFixedOnesInTheSlideStage)
{
    TestHub hub;
    settle(hub, 1.0, false, 1);
    ChannelTriple weights = {0.25, 0.65, 0.1};
    hub.publishPointer(kIMlumaWeights, &weights);
    TmatrSlide slide(hub.hub(), kImage);
    TmatrPrint print(hub.hub(), kImage);
    ASSERT_EQ(slide.configure(0), kErrNone);
    ASSERT_EQ(print.configure(0), kErrNone);
    expectMatrix(slide.matrix(), everyRow(0.3, 0.59, 0.11), 0.0, "slide");
    expectMatrix(print.matrix(), everyRow(0.25, 0.65, 0.1), 0.0, "print");
}

TEST(TmatrSlide, AProductBeyond198IsScaledAsAWhole)
{
    TestHub hub;
    settle(hub, 1.5, false, 0);
    ColourMatrix print = {3.0, 0, 0, 0, 1, 0, 0, 0, 1};
    hub.publishPointer(kIMprintMatrix, &print);
    TmatrPrint stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(0), kErrNone);
    // saturation 1.5 (1.25 / -0.125) after the device matrix: the peak is 1.25 x 3 = 3.75.
    const double f = 1.98 / 3.75;
    // The factor is 0.528, so the peak 3.75 becomes 1.98 and 1.25 becomes 0.66. Scaling all nine
    // elements by one factor keeps their ratios; clipping the peak alone would shift the colours.
    // The -0.375 entries come from -0.125 x 3 and fix the order: with the factors swapped they
    // would sit in the first row instead of the first column.
    const Nine expected = {3.75 * f, -0.125 * f, -0.125 * f, -0.375 * f, 1.25 * f, -0.125 * f,
                           -0.375 * f, -0.125 * f, 1.25 * f};
    expectMatrix(stage.matrix(), expected, 1e-12, "scaled");
}

// Records are accepted or refused as a whole. One non-finite element is enough to keep the earlier
// record, which the stages took from the hub when they were built.
TEST(TmatrSlide, AMissingOrNonFiniteRecordKeepsThePreviousValues)
{
    TestHub hub;
    ColourMatrix slide = kSlideRows;
    CrosstalkTerms cross = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    ChannelTriple weights = {0.2, 0.7, 0.1};
    hub.publishPointer(kIMslideMatrix, &slide);
    hub.publishPointer(kIMslideMatrixCross, &cross);
    hub.publishPointer(kIMprintMatrix, &slide);
    hub.publishPointer(kIMprintMatrixCross, &cross);
    hub.publishPointer(kIMlumaWeights, &weights);
    hub.publish(kIMmatrixChannel, kImage, 0);
    TmatrSlide slideStage(hub.hub(), kImage);
    TmatrPrint printStage(hub.hub(), kImage);
    struct Bad
    {
        const char* name;
        double value;
    };
    for (const Bad& bad : {Bad{"NaN", std::nan("")}, Bad{"infinity", std::numeric_limits<double>::infinity()},
                           Bad{"-infinity", -std::numeric_limits<double>::infinity()}}) {
        ColourMatrix badMatrix = kSlideRows;
        badMatrix[4] = bad.value;
        CrosstalkTerms badCross = cross;
        badCross[5] = bad.value;
        // The first weight differs from the good 0.2 on purpose: taking over just the finite
        // elements would put 0.3 into the matrix and fail the check.
        ChannelTriple badWeights = {0.3, bad.value, 0.1};
        hub.publishPointer(kIMslideMatrix, &badMatrix);
        hub.publishPointer(kIMslideMatrixCross, &badCross);
        hub.publishPointer(kIMprintMatrix, &badMatrix);
        hub.publishPointer(kIMprintMatrixCross, &badCross);
        hub.publishPointer(kIMlumaWeights, &badWeights);
        for (int32_t id : {kIMslideMatrix, kIMslideMatrixCross, kIMprintMatrix, kIMprintMatrixCross, kIMlumaWeights})
            hub.CoPostMessage(id);
        // The weights reach the final matrix only with channel 1 selected, so it is switched on
        // for this configure and back to 0 afterwards.
        hub.set(kIMmatrixChannel, kImage, 1);
        ASSERT_EQ(printStage.configure(0), kErrNone);
        expectMatrix(slideStage.slideMatrix(), kSlideRows, 0.0, bad.name);
        expectMatrix(printStage.printMatrix(), kSlideRows, 0.0, bad.name);
        expectMatrix(printStage.matrix(), everyRow(0.2, 0.7, 0.1), 0.0, bad.name);
        EXPECT_EQ(printStage.crossMatrix().get(2, 1), 0.6) << bad.name;
        hub.set(kIMmatrixChannel, kImage, 0);
    }
    // Null pointers are ignored the same way.
    for (int32_t id : {kIMslideMatrix, kIMprintMatrix, kIMlumaWeights, kIMprintMatrixCross}) {
        hub.publishPointer(id, nullptr);
        hub.CoPostMessage(id);
    }
    expectMatrix(slideStage.slideMatrix(), kSlideRows, 0.0, "null");
    expectMatrix(printStage.printMatrix(), kSlideRows, 0.0, "null");
}

// No reference is used here. The requirement is a finite matrix, and output that depends neither
// on strip height nor on an earlier job.
TEST(TmatrSlide, AnyDeviceValueGivesAFiniteMatrixAndClampedSamples)
{
    constexpr double kMax = std::numeric_limits<double>::max();
    constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max(), kMinInt = std::numeric_limits<int32_t>::min();
    struct Case
    {
        const char* name;
        ColourMatrix matrix;
        CrosstalkTerms cross;
        ChannelTriple weights;
        int32_t channel;
        int32_t bandCentre, bandWidth;
        int32_t curve, curveCentre, curveSlope; ///< the switch and the raw 16.16 values
    };
    const ColourMatrix plain = {1.1, -0.05, -0.05, 0, 1, 0, 0, 0, 0.9};
    const Case cases[] = {
        {"largest elements", {kMax, -kMax, kMax, kMax, kMax, kMax, -kMax, 0, kMax}, kNoCross, {0.3, 0.59, 0.11}, 0, 0,
         0, 0, 0, 0},
        {"huge elements", {1e300, -1e300, 1, 0, 1e300, 0, 0, 0, -1e300}, kNoCross, {0.3, 0.59, 0.11}, 0, 0, 0, 0, 0, 0},
        {"tiny elements", {1e-300, 0, 0, 0, 1e-300, 0, 0, 0, 1e-300}, kNoCross, {0.3, 0.59, 0.11}, 0, 0, 0, 0, 0, 0},
        {"huge weights", plain, kNoCross, {1e300, -kMax, kMax}, 1, 0, 0, 0, 0, 0},
        {"huge crosstalk", plain, {kMax, -kMax, 1e9, -1e9, 1e300, 3}, {0.3, 0.59, 0.11}, 0, 0, 0, 0, 0, 0},
        {"widest band", plain, kNoCross, {0.3, 0.59, 0.11}, 0, kMaxInt, kMaxInt, 0, 0, 0},
        {"lowest band", plain, kNoCross, {0.3, 0.59, 0.11}, 0, kMinInt, kMinInt, 0, 0, 0},
        {"band of negative width", plain, kNoCross, {0.3, 0.59, 0.11}, 0, 120, kMinInt, 0, 0, 0},
        {"curve at the largest 16.16", plain, kNoCross, {0.3, 0.59, 0.11}, 0, 0, 0, 1, kMaxInt, kMaxInt},
        {"curve at the smallest 16.16", plain, kNoCross, {0.3, 0.59, 0.11}, 0, 0, 0, kMinInt, kMinInt, kMinInt},
    };
    const TestImage image = imageOfSamples(rgb48Map(19, 11), randomSamples(19 * 11 * 3, 23));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHub hub;
        // Saturation 1.4 with enhanced colour is capped at 1.5, which brings in the factor 1.25.
        // The largest double times 1.25 overflows to infinity, and scaling infinity down
        // afterwards cannot bring back a finite value, so the size must be limited before or
        // during the product.
        settle(hub, 1.4, true, c.channel);
        ColourMatrix matrix = c.matrix;
        CrosstalkTerms cross = c.cross;
        ChannelTriple weights = c.weights;
        for (int32_t id : {kIMprintMatrix, kIMslideMatrix})
            hub.publishPointer(id, &matrix);
        for (int32_t id : {kIMprintMatrixCross, kIMslideMatrixCross})
            hub.publishPointer(id, &cross);
        hub.publishPointer(kIMlumaWeights, &weights);
        for (int32_t id : {kIMprintMatrixBandCenter, kIMslideMatrixBandCenter})
            hub.publish(id, c.bandCentre);
        for (int32_t id : {kIMprintMatrixBandWidth, kIMslideMatrixBandWidth})
            hub.publish(id, c.bandWidth);
        hub.publish(kIMdensityCurveEnable, c.curve);
        hub.publish(kIMdensityCurveCenter, c.curveCentre);
        hub.publish(kIMdensityCurveSlope, c.curveSlope);
        TmatrPrint print(hub.hub(), kImage);
        TmatrSlide slide(hub.hub(), kImage);
        // The list type is spelled out because the two pointers have different types, and a bare
        // braced list could not be deduced from them.
        for (TmatrixSW* stage : std::initializer_list<TmatrixSW*>{&print, &slide}) {
            ASSERT_EQ(stage->configure(0), kErrNone);
            for (int16_t r = 0; r < 3; ++r)
                for (int16_t k = 0; k < 3; ++k)
                    EXPECT_TRUE(std::isfinite(stage->matrix().get(r, k))) << stage->getName();
            test::ExpectStripHeightChangesNothing(*stage, image);
            test::ExpectSecondJobChangesNothing(*stage, image);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The dark-region switch and the band.

TEST(TmatrSlide, TheDarkRegionSwitchClearsAndRestoresTheBandAndKeepsItsState)
{
    TestHub hub;
    hub.publish(kIMslideMatrixBandCenter, 120);
    hub.publish(kIMslideMatrixBandWidth, 60);
    hub.publish(kIMprintMatrixBandCenter, 90);
    hub.publish(kIMprintMatrixBandWidth, 30);
    hub.publish(kIMdensityCurveEnable, 0);
    TmatrSlide slide(hub.hub(), kImage);
    TmatrPrint print(hub.hub(), kImage);
    EXPECT_EQ(slide.bandCenter(), 120);
    EXPECT_EQ(print.bandWidth(), 30);

    struct Step
    {
        int32_t posted;
        bool on;
    };
    // 2 is on; a second 2 changes nothing (the state stays on); 0 is off; 1 after 2 changes nothing.
    for (const Step& step : {Step{2, true}, Step{2, true}, Step{0, false}, Step{1, true}, Step{2, true},
                             Step{0, false}, Step{0, false}}) {
        devicePosts(hub, kIMdensityCurveEnable, step.posted);
        for (TmatrixSW* stage : std::initializer_list<TmatrixSW*>{&slide, &print}) {
            const std::string what = stage->getName() + " after " + std::to_string(step.posted);
            EXPECT_EQ(stage->densityCurveOn(), step.on) << what;
            const bool isSlide = stage == &slide;
            EXPECT_EQ(stage->bandCenter(), step.on ? 0 : (isSlide ? 120 : 90)) << what;
            EXPECT_EQ(stage->bandWidth(), step.on ? 0 : (isSlide ? 60 : 30)) << what;
        }
        EXPECT_EQ(slide.darkRegion(), step.on);
        EXPECT_EQ(print.darkRegion(), step.on);
    }
}

// A job works with the band and switch values it started with; otherwise lines before and after
// the message would be processed differently within one image.
TEST(TmatrSlide, ABandOrSwitchPostBetweenTwoPullsChangesNothingUntilTheNextJob)
{
    const TimageMap map = rgb48Map(24, 12);
    const std::vector<uint16_t> in = randomSamples(24 * 12 * 3, 31);
    const TestImage image = imageOfSamples(map, in);
    ColourMatrix slideRows = {1.3, -0.2, -0.1, 0.15, 0.7, 0.15, -0.3, 0.4, 0.9};
    for (int32_t posted : {kIMslideMatrixBandWidth, kIMdensityCurveEnable}) {
        TestHub hub;
        settle(hub, 1.0, false, 0);
        hub.publishPointer(kIMslideMatrix, &slideRows);
        hub.publish(kIMslideMatrixBandCenter, 150);
        hub.publish(kIMslideMatrixBandWidth, 0);
        hub.publish(kIMdensityCurveEnable, 0);
        TmatrSlide stage(hub.hub(), kImage);
        ASSERT_EQ(stage.configure(1), kErrNone);
        TestSource source(hub.hub(), image, 3);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        // The message is posted from inside the source's pull, in the middle of the job. It sets
        // the band width from 0 to 100 or turns the curve on.
        source.atPull(2, [&] { devicePosts(hub, posted, posted == kIMslideMatrixBandWidth ? 100 : 1); });
        const Nine m = elementsOf(stage.matrix());
        const std::vector<uint16_t> first = test::runChain(stage, 3).samples16();
        // The expected image uses the old settings from first line to last, although the new value
        // was already posted during the run.
        EXPECT_TRUE(first == MatrixReference(m, kNoCross, false, 150, 0).image(in)) << posted;
        // An empty hook replaces the posting one, so the second job runs without a message in
        // between. No configure is called either: starting a job must be enough to pick up the
        // posted value.
        source.atPull(-1, [] {});
        const std::vector<uint16_t> second = test::runChain(stage, 3).samples16();
        // Turning the curve on also clears the band, hence centre 0 rather than 150 in the second
        // expectation.
        const MatrixReference next = posted == kIMslideMatrixBandWidth ? MatrixReference(m, kNoCross, false, 150, 100)
                                                                        : MatrixReference(m, kNoCross, true, 0, 0);
        EXPECT_TRUE(second == next.image(in)) << posted;
        // Guards against an empty check: if the posted value had no effect on these samples, the
        // two comparisons above could not tell old settings from new.
        EXPECT_FALSE(second == first) << posted;
    }
}

// The mode message acts at once, without configure. The later configure reads the enable switch
// again, which is still 1, and so turns the curve back on even though the mode has not been
// changed back.
TEST(TmatrPrint, DocumentModeTurnsTheCurveOffUntilConfigure)
{
    TestHub hub;
    hub.publish(kIMpipelineMode, 0);
    hub.publish(kIMdensityCurveEnable, 1);
    TmatrPrint stage(hub.hub(), kImage);
    EXPECT_TRUE(stage.densityCurveOn());
    devicePosts(hub, kIMpipelineMode, 1);
    EXPECT_FALSE(stage.densityCurveOn());
    ASSERT_EQ(stage.configure(0), kErrNone);
    EXPECT_TRUE(stage.densityCurveOn());
}

TEST(TmatrPrint, TheDeviceMatrixWithCrosstalkAndCurveAgainstTheReference)
{
    TestHub hub;
    settle(hub, 1.2, true, 0);
    ColourMatrix print = {1.15, -0.1, -0.05, -0.05, 1.1, -0.05, 0.0, -0.15, 1.15};
    CrosstalkTerms cross = {0.05, 0.02, -0.04, 0.03, 0.01, -0.02};
    hub.publishPointer(kIMprintMatrix, &print);
    hub.publishPointer(kIMprintMatrixCross, &cross);
    hub.publish(kIMdensityCurveEnable, 1);
    hub.publish(kIMdensityCurveCenter, doubleToFixed(1.0));
    hub.publish(kIMdensityCurveSlope, doubleToFixed(3.0));
    TmatrPrint stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(0), kErrNone);
    const std::vector<uint16_t> in = randomSamples(33 * 17 * 3, 77);
    const TestImage image = imageOfSamples(rgb48Map(33, 17), in);
    // The reference takes the stage's own final matrix, so this case checks the sample arithmetic
    // with crosstalk and curve, not how the matrix is built. The last two arguments repeat the
    // curve centre and slope published above, and the band is 0 / 0 because the curve is on.
    const MatrixReference reference(elementsOf(stage.matrix()), cross, true, 0, 0, 1.0, 3.0);
    // Strip heights cover single lines, a height that divides neither image dimension, so a
    // shorter last strip occurs, and one larger than the whole image.
    for (int32_t strip : {1, 7, 64})
        EXPECT_TRUE(test::runStage(stage, image, strip).samples16() == reference.image(in)) << strip;
    test::ExpectSecondJobChangesNothing(stage, image);
}

} // namespace
} // namespace vortal
