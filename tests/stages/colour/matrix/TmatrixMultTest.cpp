/*
 * Runs the matrix stage on small images and compares its samples with MatrixReference, with
 * literal values or with the untouched input. A test typically hands matrix, crosstalk, curve and
 * band to setUp(), which configures the stage, then pulls the image through with run() or, where
 * the source itself matters, with setSource() and runChain(). Some sources carry a callback for a
 * given pull, which changes settings or folds the matrix into the device's control block while a
 * job is under way.
 */
#include "device/control/FoldControlBlocks.h"
#include "device/control/TmatrixControl.h"
#include "pipeline/frame/PixelProbe.h"
#include "stages/colour/matrix/MatrixTestSupport.h"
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
using test::TestMatrixStage;
using test::TestSource;

using Nine = std::array<double, 9>;
using Six = std::array<double, 6>;

constexpr Nine kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr Six kNoCross = {0, 0, 0, 0, 0, 0};

/// A stage set up with a matrix, crosstalk, curve and band, configured as a job would have it.
void setUp(TestMatrixStage& stage, const Nine& m, const Six& x, bool curve, int32_t bandCentre, int32_t bandWidth,
           double centre = 1.2, double slope = 2.0)
{
    // The setters come first because configure() copies the pending matrix and crosstalk into the
    // stage; a matrix set later stays unseen until the next configure(). ASSERT_EQ needs a void
    // function, and on failure it leaves this helper, not the calling test.
    stage.setMatrix(m);
    stage.setCross(x);
    stage.setCurve(curve, centre, slope);
    stage.setBand(bandCentre, bandWidth);
    ASSERT_EQ(stage.configure(0), kErrNone);
}

std::vector<uint16_t> run(TestMatrixStage& stage, const TestImage& image, int32_t strip)
{
    const test::ChainRun out = test::runStage(stage, image, strip);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(out.ok());
    return out.samples16();
}

std::vector<uint16_t> samplesOf(const TestImage& image)
{
    std::vector<uint16_t> s(image.bytes.size() / 2);
    std::memcpy(s.data(), image.bytes.data(), s.size() * 2);
    return s;
}

// ---------------------------------------------------------------------------------------------------------
// The reference, over random pixels and matrices up to and beyond 1.98, at every strip height and in a
// second job.

struct ReferenceCase
{
    const char* name;
    double elementRange; ///< matrix elements uniform in -range..range (the diagonal shifted by +1)
    bool cross;
    bool curve;
    bool band;
};

// Curve and band do not appear together, because the reference skips the band when the curve is
// on. Crosstalk runs ahead of either and is paired with both.
constexpr ReferenceCase kReferenceCases[] = {
    {"plain, ordinary", 0.6, false, false, false},
    {"plain, up to 1.98", 1.98, false, false, false},
    {"plain, beyond 1.98", 3.5, false, false, false},
    {"crosstalk", 1.5, true, false, false},
    {"density curve", 1.98, false, true, false},
    {"density curve and crosstalk", 2.5, true, true, false},
    {"band", 1.98, false, false, true},
    {"band and crosstalk, beyond 1.98", 3.0, true, false, true},
};

class MatrixReferenceTest : public ::testing::TestWithParam<ReferenceCase>
{};

TEST_P(MatrixReferenceTest, StageIsBitExactWithTheReferenceAtEveryStripHeightAndInASecondJob)
{
    const ReferenceCase& c = GetParam();
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> element(-c.elementRange, c.elementRange);
    std::uniform_real_distribution<double> crossTerm(-1.2, 1.2);
    // Times 256, the band can reach past both ends of the sample range: centre 0 with width 200
    // gives lo -25600, and centre 255 with width 200 gives hi 90880. A width of at least 1 keeps
    // lo below hi.
    std::uniform_int_distribution<int32_t> centre(0, 255), width(1, 200);
    std::uniform_real_distribution<double> curveCentre(0.2, 3.0), curveSlope(0.5, 6.0);
    const TimageMap map = rgb48Map(50, 50); // 2500 pixels a matrix, 5 matrices a case, 8 cases: 10^5
    for (uint32_t round = 0; round < 5; ++round) {
        Nine m;
        // k = 0, 4 and 8 are the diagonal; adding 1 there centres the random matrices on the
        // identity.
        for (size_t k = 0; k < 9; ++k)
            m[k] = element(random) + (k % 4 == 0 ? 1.0 : 0.0);
        Six x = kNoCross;
        if (c.cross)
            for (double& t : x)
                t = crossTerm(random);
        // Centre 0 with width 0 switches the band off: hi is then 0, and no sample lies below 0.
        const int32_t bandCentre = c.band ? centre(random) : 0;
        const int32_t bandWidth = c.band ? width(random) : 0;
        const double cc = curveCentre(random), cs = curveSlope(random);
        const std::vector<uint16_t> in = randomSamples(static_cast<size_t>(map.width()) * map.height() * 3,
                                                       1000 + round);
        const TestImage image = imageOfSamples(map, in);
        const std::vector<uint16_t> expected =
            MatrixReference(m, x, c.curve, bandCentre, bandWidth, cc, cs).image(in);

        CollaboratorHub hub;
        TestMatrixStage stage(&hub);
        setUp(stage, m, x, c.curve, bandCentre, bandWidth, cc, cs);
        // Strips of 1 line, strips of 7 that leave a last one of 1 (50 = 7 x 7 + 1), and a strip
        // taller than the image. The stage is kept throughout, so state left behind by one job
        // would show in the next.
        for (int32_t strip : {1, 7, 64}) {
            EXPECT_TRUE(run(stage, image, strip) == expected) << c.name << ", round " << round << ", strip " << strip;
        }
        EXPECT_TRUE(run(stage, image, 7) == expected) << c.name << ", second job";
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatrixReferenceTest, ::testing::ValuesIn(kReferenceCases),
                         [](const auto& info) {
                             // Google Test needs distinct names without spaces or punctuation:
                             // "plain, up to 1.98" becomes plain__up_to_1_98. Case names that
                             // differ only in punctuation could collide here.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------------------------------------
// Matrices whose intermediates leave 32 bits: exact, clamped, never wrapped.

struct OverflowCase
{
    const char* name;
    Nine matrix;
    std::array<uint16_t, 3> pixel;
    std::array<uint16_t, 3> expected;
};

// The expected samples are literals and do not rest on the reference. In the second case the first
// row is 3 x 32440 x 65535, about 6.4e9, which shifts down to 389274 and clamps to 65535.
const OverflowCase kOverflowCases[] = {
    // 32440 x 65535 + 65280 x 32439 + ... is 4.2e9 in the first row.
    {"row (1.98, -1.98, 1.98) on magenta", {1.98, -1.98, 1.98, 0, 1, 0, 1.98, -1.98, 1.98}, {65535, 0, 65535},
     {65535, 0, 65535}},
    {"row sum above 2 at white", {1.98, 1.98, 1.98, 1.9, 1.9, -1.9, -1.98, -1.98, -1.98}, {65535, 65535, 65535},
     {65535, 65535, 0}},
    {"negative rows clamp to 0", {-1.98, -1.98, -1.98, -1, 0, 0, 0, -0.5, -0.5}, {65535, 40000, 65535},
     {0, 0, 0}},
    {"elements beyond 2.14's range saturate", {1e9, 0, 0, 0, -1e9, 0, 0, 0, 1}, {1000, 1000, 1000},
     {65535, 0, 1000}},
};

TEST(MatrixOverflow, IntermediatesBeyond32BitsAreExactAndClamped)
{
    for (const OverflowCase& c : kOverflowCases) {
        CollaboratorHub hub;
        TestMatrixStage stage(&hub);
        setUp(stage, c.matrix, kNoCross, false, 0, 0);
        const TimageMap map = rgb48Map(1, 1);
        const std::vector<uint16_t> in = {c.pixel[0], c.pixel[1], c.pixel[2]};
        const std::vector<uint16_t> got = run(stage, imageOfSamples(map, in), 1);
        ASSERT_EQ(got.size(), 3u) << c.name;
        EXPECT_EQ(got[0], c.expected[0]) << c.name;
        EXPECT_EQ(got[1], c.expected[1]) << c.name;
        EXPECT_EQ(got[2], c.expected[2]) << c.name;
        if (std::abs(c.matrix[0]) < 1e3) { // within the reference's own range
            EXPECT_TRUE(got == MatrixReference(c.matrix, kNoCross, false, 0, 0).image(in)) << c.name;
        }
    }
}

TEST(MatrixOverflow, FixedPointRoundsHalfUpAndTruncatesTowardZero)
{
    // -0.25 x 16384 + 0.5 is -4095.5 and truncates to -4095, so a negative element is not the
    // mirror image of its positive counterpart, 4096.
    EXPECT_EQ(toMatrixFixed(-0.25), -4095);
    EXPECT_EQ(toMatrixFixed(0.25), 4096);
    EXPECT_EQ(toMatrixFixed(1.98), 32440);
    // Casting a double outside the int32 range, or NaN, is undefined in C++, so these results
    // depend on a check ahead of the cast.
    EXPECT_EQ(toMatrixFixed(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(toMatrixFixed(-1e300), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(toMatrixFixed(std::nan("")), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Invariants.

TEST(MatrixBypass, IdentityAndNearIdentityPassLinesBitIdentically)
{
    struct Case
    {
        const char* name;
        Nine matrix;
        bool bypassed;
    };
    // Every element must lie within 0.01 of the identity, and the limit itself is outside: 0.991
    // on the diagonal still passes, 0.99 does not.
    const Case cases[] = {
        {"identity", kIdentity, true},
        {"near identity", {1.009, 0.009, -0.009, -0.0099, 0.991, 0.0, 0.005, 0.005, 1.0}, true},
        {"diagonal of exactly 1.01", {1.01, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"diagonal of exactly 0.99", {1, 0, 0, 0, 0.99, 0, 0, 0, 1}, false},
        {"off-diagonal of exactly 0.01", {1, 0, 0.01, 0, 1, 0, 0, 0, 1}, false},
    };
    const TimageMap map = rgb48Map(31, 9);
    const std::vector<uint16_t> in = randomSamples(31 * 9 * 3, 7);
    const TestImage image = imageOfSamples(map, in);
    for (const Case& c : cases) {
        CollaboratorHub hub;
        TestMatrixStage stage(&hub);
        setUp(stage, c.matrix, kNoCross, false, 0, 0);
        const std::vector<uint16_t> got = run(stage, image, 7);
        EXPECT_EQ(stage.bypassed(), c.bypassed) << c.name;
        // Applied, the near-identity matrix would move bright samples (65535 x 0.991 is 64945), so
        // equality with the input shows that no arithmetic ran.
        if (c.bypassed)
            EXPECT_TRUE(got == in) << c.name;
        else
            EXPECT_TRUE(got == MatrixReference(c.matrix, kNoCross, false, 0, 0).image(in)) << c.name;
    }
}

TEST(MatrixBypass, MapsOtherThanSixteenBitRgbPassWhateverTheMatrix)
{
    struct Case
    {
        const char* name;
        uint32_t format;
        uint32_t family;
    };
    const Case cases[] = {
        {"8-bit RGB", kFmtRgb24, kFamilyNative}, {"16-bit grey", kFmtGray16, kFamilyWork16},
        {"line art", kFmtLineArt1, kFamilyNative}, {"halftone", kFmtHalftone1, kFamilyNative},
        {"indexed", kFmtIndexed8, kFamilyNative}, {"16-bit RGB with infrared", kFmtRgbi64, kFamilyWork16},
    };
    for (const Case& c : cases) {
        TestImage image = TestImage::pattern(c.format, 23, 11);
        image.map.setFamily(c.family);
        image.map.setFormat(c.format);
        // The format and family set above can change the line length, so the buffer is resized to
        // what the map now describes.
        image.bytes.resize(static_cast<size_t>(image.map.bytesPerLine()) * 11);
        CollaboratorHub hub;
        TestMatrixStage stage(&hub);
        // Matrix and crosstalk are far from neutral and the curve is on, so the bypass has to come
        // from the format.
        setUp(stage, {1.5, -0.25, -0.25, -0.25, 1.5, -0.25, -0.25, -0.25, 1.5}, {0.1, 0, 0, 0, 0, 0.2}, true, 0, 0);
        const test::ChainRun out = test::runStage(stage, image, 5);
        ASSERT_TRUE(out.ok()) << c.name;
        EXPECT_TRUE(stage.bypassed()) << c.name;
        EXPECT_TRUE(out.bytes == image.bytes) << c.name;
    }
}

TEST(MatrixInvariants, NeutralGreyUnderASaturationMatrixIsTheFixedRowSumTimesTheLevel)
{
    for (double s : {0.0, 0.3, 1.15, 1.5, 2.0}) {
        Tmatrix3x3 saturation;
        saturation.makeSaturation(s);
        Nine m;
        for (int16_t r = 0; r < 3; ++r)
            for (int16_t c = 0; c < 3; ++c)
                m[static_cast<size_t>(r * 3 + c)] = saturation.get(r, c);
        for (uint16_t v : {0, 100, 255, 1000, 30000, 65535}) {
            CollaboratorHub hub;
            TestMatrixStage stage(&hub);
            setUp(stage, m, kNoCross, false, 0, 0);
            const std::vector<uint16_t> got = run(stage, imageOfSamples(rgb48Map(1, 1), {v, v, v}), 1);
            for (size_t i = 0; i < 3; ++i) {
                // With equal channels the difference terms vanish, even below 255 where all three
                // are raised alike, and the row sum remains. Elements are rounded one by one, so
                // that sum need not be 16384: 1.5, -0.25, -0.25 gives 24576 - 4095 - 4095 = 16386,
                // and level 30000 becomes 30003.
                const int64_t sum = MatrixReference::fixed(m[i * 3]) + MatrixReference::fixed(m[i * 3 + 1]) +
                                    MatrixReference::fixed(m[i * 3 + 2]);
                EXPECT_EQ(got[i], std::clamp<int64_t>((sum * v) >> 14, 0, 65535)) << "s " << s << ", v " << v;
            }
        }
    }
}

TEST(MatrixInvariants, ChannelsBelow255CountAs255InTheDifferenceTerms)
{
    CollaboratorHub hub;
    TestMatrixStage identity(&hub);
    // The 1.5 keeps this matrix from being bypassed as an identity. Red 0 stays 0 because its row
    // has no off-diagonal elements for the difference terms to act on.
    setUp(identity, {1, 0, 0, 0, 1, 0, 0, 0, 1.5}, kNoCross, false, 0, 0);
    EXPECT_TRUE(run(identity, imageOfSamples(rgb48Map(1, 1), {0, 1000, 1000}), 1) ==
                (std::vector<uint16_t>{0, 1000, 1500}));
    TestMatrixStage mixing(&hub);
    setUp(mixing, {1, 0.5, 0, 0, 1, 0, 0, 0, 1}, kNoCross, false, 0, 0);
    // Red: (1.5 x 16384 x 0 - (255 - 1000) x 8192) >> 14 = 372, not the 500 a plain product gives.
    EXPECT_TRUE(run(mixing, imageOfSamples(rgb48Map(1, 1), {0, 1000, 1000}), 1) ==
                (std::vector<uint16_t>{372, 1000, 1000}));
}

/// Answers every probe with the colour it is given, like a source that found the pixel.
class ProbeSource : public TestSource
{
public:
    ProbeSource(CollaboratorHub* hub, const TestImage& image) : TestSource(hub, image) {}
    int32_t probePixel(PixelProbe* probe) override
    {
        probe->colour = colour;
        return 1;
    }
    std::array<uint16_t, 3> colour{};
};

/// The channels that the matrix sees must be at least 255: with crosstalk, those after the correction.
TEST(MatrixInvariants, AProbeEqualsTheDeliveredPixelWhenEveryChannelIsAtLeast255)
{
    std::mt19937 random(99);
    for (bool cross : {false, true}) {
        // With crosstalk the levels start at 4000, which leaves room for the correction to darken
        // a channel without taking it below 255, where the delivered pixel departs from the plain
        // row product.
        std::uniform_int_distribution<int> level(cross ? 4000 : 255, 65535);
        const Nine m = {1.3, -0.2, -0.1, 0.15, 0.7, 0.15, -0.3, 0.4, 0.9};
        const Six x = cross ? Six{0.05, -0.03, 0.02, 0.04, -0.05, 0.03} : kNoCross;
        for (int i = 0; i < 200; ++i) {
            const std::vector<uint16_t> in = {static_cast<uint16_t>(level(random)),
                                              static_cast<uint16_t>(level(random)),
                                              static_cast<uint16_t>(level(random))};
            const TestImage image = imageOfSamples(rgb48Map(1, 1), in);
            CollaboratorHub hub;
            ProbeSource source(&hub, image);
            // The same pixel feeds both paths: as image data for the chain and as the source's
            // answer to the probe, which the stage then transforms.
            source.colour = {in[0], in[1], in[2]};
            TestMatrixStage stage(&hub);
            setUp(stage, m, x, false, 0, 0);
            ASSERT_EQ(stage.setSource(&source), kErrNone);
            const std::vector<uint16_t> delivered = test::runChain(stage, 1).samples16();
            PixelProbe probe;
            ASSERT_EQ(stage.probePixel(&probe), 1);
            EXPECT_EQ(probe.colour[0], delivered[0]);
            EXPECT_EQ(probe.colour[1], delivered[1]);
            EXPECT_EQ(probe.colour[2], delivered[2]);
        }
    }
}

TEST(MatrixInvariants, CrosstalkThatRoundsToZeroIsOff)
{
    const TimageMap map = rgb48Map(20, 5);
    const std::vector<uint16_t> in = randomSamples(20 * 5 * 3, 3);
    const Nine m = {1.2, -0.1, -0.1, 0, 1, 0, 0.1, 0.1, 0.8};
    CollaboratorHub hub;
    TestMatrixStage stage(&hub);
    // 3e-5 x 16384 + 0.5 is 0.99 and truncates to 0, as do the other terms here; a positive term
    // from about 3.05e-5 up would become 1. An active correction would send the samples through
    // the density tables, hence the comparison with a reference without crosstalk.
    setUp(stage, m, {3e-5, -3e-5, 1e-6, 0, 0, -2e-5}, false, 0, 0);
    const std::vector<uint16_t> got = run(stage, imageOfSamples(map, in), 7);
    EXPECT_FALSE(stage.crossActive());
    EXPECT_TRUE(got == MatrixReference(m, kNoCross, false, 0, 0).image(in));
}

TEST(MatrixInvariants, ASettingChangedBetweenTwoPullsWaitsForTheNextJob)
{
    const TimageMap map = rgb48Map(16, 12);
    const std::vector<uint16_t> in = randomSamples(16 * 12 * 3, 5);
    const TestImage image = imageOfSamples(map, in);
    const Nine m = {1.3, -0.2, -0.1, 0.15, 0.7, 0.15, -0.3, 0.4, 0.9};
    CollaboratorHub hub;
    TestSource source(&hub, image, 3);
    TestMatrixStage stage(&hub);
    setUp(stage, m, kNoCross, false, 0, 0);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    // 12 lines in strips of 3 take several pulls, so this runs in the middle of the job. It calls
    // configure() as well, so even a rebuilt m_matrix must not reach the lines still to come: the
    // job has to keep what it started with.
    source.atPull(2, [&] {
        stage.setBand(100, 80);
        stage.setCurve(true);
        stage.setMatrix(kIdentity);
        (void)stage.configure(0);
    });
    EXPECT_TRUE(test::runChain(stage, 3).samples16() == MatrixReference(m, kNoCross, false, 0, 0).image(in));
    source.atPull(-1, [] {});
    // The identity alone would be bypassed, but the curve is on. setCurve(true) took the stage's
    // default centre and slope, which must equal the reference's defaults of 1.2 and 2.0 for this
    // to hold. The band of 100 and 80 has no effect beside the curve.
    EXPECT_TRUE(test::runChain(stage, 3).samples16() == MatrixReference(kIdentity, kNoCross, true, 100, 80).image(in));
}

// ---------------------------------------------------------------------------------------------------------
// The density curve and the band.

TEST(MatrixDensityCurve, WeightsFollowTheTanhOfTheMeanDensity)
{
    CollaboratorHub hub;
    TestMatrixStage stage(&hub);
    stage.setCurve(true, 1.2, 2.0);
    ASSERT_TRUE(stage.buildDensityCurve());
    EXPECT_EQ(stage.densityWeight(0), TmatrixMult::kDensityAmplitude);
    // The sums run from the darkest nonzero value to white. For 19660 the density is 1.0,
    // tanh(-0.4) is -0.38 and the weight is about 0.2067.
    for (int32_t sum : {1, 2, 655, 19660, 65535, 131070, 196604, 196605}) {
        const double density = -std::log10(sum / 196605.0);
        const double expected = (std::tanh((density - 1.2) * 2.0) + 1.0) / 2.0 * 0.66667;
        EXPECT_NEAR(stage.densityWeight(sum), expected, 1e-15) << sum;
    }
    // Sum 196605 is density 0: tanh(-2.4) gives a weight near 0; sum 1 (density 5.29) nearly the amplitude.
    EXPECT_NEAR(stage.densityWeight(196605), (std::tanh(-2.4) + 1) / 2 * 0.66667, 1e-15);
    EXPECT_GT(stage.densityWeight(1), 0.6666);
}

TEST(MatrixBand, ChannelsAboveLoBlendTowardsTheMatrixOverTheBand)
{
    // Band centre 100, width 40: lo 20480, hi 30720.
    const Nine m = {1.5, -0.25, -0.25, -0.25, 1.5, -0.25, -0.25, -0.25, 1.5};
    CollaboratorHub hub;
    TestMatrixStage stage(&hub);
    setUp(stage, m, kNoCross, false, 100, 40);
    // Three pixels, one for each path: all channels below hi with red and blue above lo, one
    // channel exactly at hi, and all channels below lo.
    const std::vector<uint16_t> in = {25000, 20000, 30000, 30720, 100, 100, 10000, 10000, 10000};
    const std::vector<uint16_t> got = run(stage, imageOfSamples(rgb48Map(3, 1), in), 1);
    // Red 25000 > lo: 20480 + 4520 x ((24576 x 25000 - 4095 x 20000 - 4095 x 30000) >> 14 - 20480) / 10240.
    const int64_t dotRed = (24576LL * 25000 - 4095LL * 20000 - 4095LL * 30000) >> 14;
    // dotRed is 25003, so red becomes 20480 + 1996 = 22476: 4520 of 10240 parts of the way from lo
    // to the matrix result.
    EXPECT_EQ(got[0], 20480 + (4520 * (dotRed - 20480)) / 10240);
    EXPECT_EQ(got[1], 20000); // at or below lo: unchanged
    // dotBlue is 33752, which gives 20480 + 12338 = 32818. The result may exceed hi, since it is
    // the input that is compared with the band.
    const int64_t dotBlue = (-4095LL * 25000 - 4095LL * 20000 + 24576LL * 30000) >> 14;
    EXPECT_EQ(got[2], 20480 + (9520 * (dotBlue - 20480)) / 10240);
    // A channel at hi: the plain matrix.
    EXPECT_TRUE((std::vector<uint16_t>(got.begin() + 3, got.begin() + 6)) ==
                MatrixReference(m, kNoCross, false, 0, 0).image({30720, 100, 100}));
    // Dark pixel: every channel below lo stays.
    EXPECT_TRUE((std::vector<uint16_t>(got.begin() + 6, got.end())) == (std::vector<uint16_t>{10000, 10000, 10000}));
}

// ---------------------------------------------------------------------------------------------------------
// Any value a device or a stage can hand over: no crash, no wrap, no read outside a table.

struct ExtremeCase
{
    const char* name;
    Nine matrix;
    Six cross;
    int32_t bandCentre;
    int32_t bandWidth;
    bool curve;
    double centre;
    double slope;
};

constexpr double kHuge = std::numeric_limits<double>::max();
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();

// The huge elements exercise the saturation on the way to fixed point, and the band rows a centre
// and width that no longer fit 32 bits once multiplied by 256. The lowest centre puts hi below 0,
// so no pixel enters the band; a width of 0 or less with centre 200 puts hi at or below lo, so
// darker pixels pass unchanged.
const ExtremeCase kExtremeCases[] = {
    {"huge elements", {kHuge, -kHuge, kHuge, 1e300, 1, -1e300, 0, 0, kHuge}, kNoCross, 0, 0, false, 1.2, 2},
    {"huge crosstalk", kIdentity, {kHuge, -kHuge, 1e12, -1e12, 5e9, -5e9}, 0, 0, false, 1.2, 2},
    {"widest band", {1.98, -1.98, 1.98, 1, 1, 1, -1, 2, 0}, kNoCross, kMaxInt, kMaxInt, false, 1.2, 2},
    {"band from the lowest centre", {1.98, -1.98, 1.98, 1, 1, 1, -1, 2, 0}, kNoCross, kMinInt, kMaxInt, false, 1.2, 2},
    {"band of negative width", {1.5, 0, 0, 0, 1, 0, 0, 0, 1}, kNoCross, 200, -7, false, 1.2, 2},
    {"band of width 0", {1.5, 0, 0, 0, 1, 0, 0, 0, 1}, kNoCross, 200, 0, false, 1.2, 2},
    {"band with crosstalk", {1.5, 0, 0, 0, 1, 0, 0, 0, 1}, {kHuge, 1, 1, 1, 1, 1}, kMinInt, kMinInt, false, 1.2, 2},
    {"curve at the largest 16.16 values", {1.98, 1, 1, 1, 1, 1, 1, 1, 1.98}, kNoCross, 0, 0, true, 32767.99998,
     32767.99998},
    {"curve at the smallest 16.16 values", {1.98, 1, 1, 1, 1, 1, 1, 1, 1.98}, kNoCross, 0, 0, true, -32768, -32768},
    {"curve of huge elements", {kHuge, -kHuge, 1, 1, kHuge, 1, 1, 1, -kHuge}, {1, 1, 1, 1, 1, 1}, 0, 0, true, 1.2,
     2},
};

TEST(MatrixBadInput, AnyDeviceValueGivesClampedSamplesAtEveryStripHeight)
{
    const TimageMap map = rgb48Map(29, 13);
    const TestImage image = imageOfSamples(map, randomSamples(29 * 13 * 3, 17));
    for (const ExtremeCase& c : kExtremeCases) {
        SCOPED_TRACE(c.name);
        CollaboratorHub hub;
        TestMatrixStage stage(&hub);
        setUp(stage, c.matrix, c.cross, c.curve, c.bandCentre, c.bandWidth, c.centre, c.slope);
        // The table's cases are checked for agreement between strip heights and jobs, not for
        // values, as the huge elements lie outside the reference's range.
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
    }
    // The widest band against the reference (whose band product is 128 bits).
    const Nine m = {1.98, -1.98, 1.98, 1, 1, 1, -1, 2, 0};
    CollaboratorHub hub;
    TestMatrixStage stage(&hub);
    // lo becomes about 2.7e11, above any 16-bit sample, so every channel leaves as it came in. In
    // 32 bits the multiplication by 256 would overflow.
    setUp(stage, m, kNoCross, false, kMaxInt, kMaxInt);
    const std::vector<uint16_t> in = samplesOf(image);
    EXPECT_TRUE(run(stage, image, 7) == MatrixReference(m, kNoCross, false, kMaxInt, kMaxInt).image(in));
}

// ---------------------------------------------------------------------------------------------------------
// Folding into the device.

/// A source that stands for the device, with the device's matrix block.
class MatrixDevice : public TestSource
{
public:
    MatrixDevice(CollaboratorHub* hub, const TestImage& image) : TestSource(hub, image) {}
    // Hands out a pointer to its own member, so the block lives as long as this source and the
    // test can read there what was folded.
    TscanControl* getDeviceControl() override { return &control; }
    TmatrixControl control;
};

TEST(MatrixFold, TheDeviceTakesThePlainMatrixAndTheLinesPassUntouched)
{
    const TimageMap map = rgb48Map(12, 6);
    const std::vector<uint16_t> in = randomSamples(12 * 6 * 3, 21);
    const TestImage image = imageOfSamples(map, in);
    const Nine m = {1.2, -0.1, -0.1, 0.1, 0.8, 0.1, 0.0, 0.0, 1.0};
    // This matrix and m do not commute, so checking the elements also fixes the order of
    // multiplication: the top left element is 1.08 one way and 1.09 the other.
    const Nine device = {0.9, 0.1, 0, 0, 1.1, 0, 0, 0.2, 0.8};
    struct Case
    {
        const char* name;
        bool adapter;
        Six cross;
        bool folds;
    };
    const Case cases[] = {
        {"plain matrix", false, kNoCross, true},
        {"with crosstalk: the plain matrix only", false, {0.2, 0.1, -0.1, 0.05, 0, 0.3}, true},
        {"with the transparency adapter: kept in software", true, kNoCross, false},
    };
    for (const Case& c : cases) {
        TestHub hub;
        hub.publish(kIMuseQUM, c.adapter ? 1 : 0);
        MatrixDevice source(hub.hub(), image);
        source.control.matrix.set(device);
        TestMatrixStage stage(hub.hub());
        setUp(stage, m, c.cross, false, 0, 0);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        // The fold happens during a pull, so the job already in progress has to pass its lines
        // untouched once the device holds the matrix.
        source.atPull(1, [&] { foldControlBlocks(&source, &stage); });
        const std::vector<uint16_t> got = test::runChain(stage, 4).samples16();
        EXPECT_EQ(stage.inHardware(), c.folds) << c.name;
        // Starts as the device's own matrix and stays so when nothing folds, so the loop over the
        // elements also shows that the block was left alone.
        Tmatrix3x3 expected(device);
        if (c.folds) {
            expected.preMultiply(Tmatrix3x3(m));
            // The test source does not apply the folded matrix to its data, so a stage that steps
            // aside delivers the input itself, even with crosstalk set.
            EXPECT_TRUE(got == in) << c.name;
        } else {
            EXPECT_TRUE(got == MatrixReference(m, c.cross, false, 0, 0).image(in)) << c.name;
        }
        for (int16_t r = 0; r < 3; ++r)
            for (int16_t k = 0; k < 3; ++k)
                EXPECT_DOUBLE_EQ(source.control.matrix.get(r, k), expected.get(r, k)) << c.name;
        // The next job works in software again until it is folded again.
        source.atPull(-1, [] {});
        // Same source, same settings and no configure() in between: the fold is what this job
        // lacks, so the stage must not remember it.
        EXPECT_TRUE(test::runChain(stage, 4).samples16() == MatrixReference(m, c.cross, false, 0, 0).image(in))
            << c.name;
    }
}

TEST(MatrixFold, ABypassedStageFoldsNothing)
{
    const TestImage image = imageOfSamples(rgb48Map(2, 2), randomSamples(12, 1));
    TestHub hub;
    MatrixDevice source(hub.hub(), image);
    TestMatrixStage stage(hub.hub());
    setUp(stage, kIdentity, kNoCross, false, 0, 0);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    // The fold is attempted during the job, as in the test above, but a stage that passes its
    // lines through has nothing to hand over, and the control's matrix must still be near the
    // identity afterwards.
    source.atPull(1, [&] { foldControlBlocks(&source, &stage); });
    (void)test::runChain(stage, 4);
    EXPECT_FALSE(stage.inHardware());
    EXPECT_TRUE(source.control.matrix.isNearIdentity());
}

} // namespace
} // namespace vortal
