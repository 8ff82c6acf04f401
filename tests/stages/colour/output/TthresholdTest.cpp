/*
 * Tests the Tthreshold stage, which turns 16-bit grey into 1-bit rows by comparing samples with a
 * threshold. The early tests compare the packing with a simple reference; later ones follow how
 * the threshold is set, from presets, from a histogram measured in an analysis pass, and through
 * inversion or preview remapping. The last ones cover the client histogram, probes and folding
 * into a hardware control. Settings are put on a hub before the stage is built, and a later change
 * is followed by a message so that the stage reads it again.
 */
#include "core/base/FixedPoint.h"
#include "device/control/TcompressionControl.h"
#include "device/control/ThalfControl.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/output/Tthreshold.h"
#include "support/StageHarness.h"
#include "OutputTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace vortal {
namespace {

using test::imageOf16;
using test::TestHub;
using test::TestImage;
using test::work16Map;

// Settings, posts and stages use this key, and the posted thresholds are counted by it.
constexpr ImageId kImage{5};

/// Bit x of a row, written out one pixel at a time: 1 when the sample is above the threshold, bits past
/// the width and bytes past them 1, everything 1 for a threshold of 0.
std::vector<uint8_t> referenceRow(const std::vector<uint16_t>& samples, size_t rowBytes, uint16_t t)
{
    // Starting from all ones leaves the spare bits and the padding bytes white without further
    // work; the loop only clears bits.
    std::vector<uint8_t> row(rowBytes, 0xFF);
    // Zero is a special case: by the comparison a sample of 0 would not be above it and would give
    // a 0 bit, yet the whole row has to be white.
    if (t == 0)
        return row;
    for (size_t x = 0; x < samples.size(); ++x)
        if (samples[x] <= t)
            row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~(0x80u >> (x % 8)));
    return row;
}

// A hub with the settings the stage reads, for line art and a threshold of 30000 unless told
// otherwise. Automatic thresholds, inversion and the histogram are off, so a test switches on just
// what it is about.
struct Setting
{
    TestHub hub;
    explicit Setting(int32_t type = 0, int32_t threshold = 30000)
    {
        hub.publish(kIMimageType, kImage, type);
        hub.publish(kIMblackWhiteThreshold, kImage, threshold);
        hub.publish(kIMdefaultBlackWhiteThreshold, 20448);
        hub.publish(kIMinvertColors, kImage, 0);
        hub.publish(kIMhistogramEnable, 0);
        hub.publish(kIMpipelineMode, 0);
        hub.publish(kIMautoThreshold, kImage, 0);
        hub.publish(kIMdoAutoThreshold, kImage, 0);
        // The weights are stored as fixed-point integers; 0.5 survives the conversion exactly.
        hub.publish(kIMautoThresholdLightWeight, doubleToFixed(0.5));
        hub.publish(kIMautoThresholdDarkWeight, doubleToFixed(0.5));
    }
};

// About half of the samples land on t or t + 1, the two values where a wrong comparison would
// show; purely random ones would rarely hit them. For t = 65535 the cast wraps t + 1 to 0, which
// is still a valid sample.
std::vector<uint16_t> randomSamples(size_t n, uint16_t t, uint32_t seed)
{
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<uint16_t> s(n);
    for (auto& v : s) {
        const uint32_t pick = random() % 4;
        v = pick == 0 ? t : pick == 1 ? static_cast<uint16_t>(t + 1) : static_cast<uint16_t>(random());
    }
    return s;
}

TEST(Tthreshold, PacksRowsAsTheBitByBitReference)
{
    for (const uint16_t t : {uint16_t{0}, uint16_t{1}, uint16_t{30000}, uint16_t{65535}}) {
        // The widths lie around the byte borders, where a partly filled last byte is easy to get
        // wrong, and the long row covers many full bytes.
        for (const size_t width : {1u, 7u, 8u, 9u, 16u, 17u, 4000u}) {
            const std::vector<uint16_t> samples = randomSamples(width, t, static_cast<uint32_t>(width + t));
            const size_t rowBytes = (width + 7) / 8 + 3; // padding bytes after the pixels
            // The old content is neither all ones nor all zeros, so a byte that packRow leaves
            // unwritten, padding included, differs from the reference.
            std::vector<uint8_t> row(rowBytes, 0x5A);
            Tthreshold::packRow(samples, row, t);
            EXPECT_EQ(row, referenceRow(samples, rowBytes, t)) << "width " << width << " threshold " << t;
        }
    }
}

// Runs whole images, where the previous test packed single rows, and checks the output format for
// line art and halftone and the pass-through for grey.
TEST(Tthreshold, ThresholdsAStageImageAndKeepsTheInvariants)
{
    Setting s(0, 30000);
    Tthreshold stage(s.hub.hub(), kImage);
    ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
    // A width of 17 needs 3 bytes per line with 7 spare bits, so the output is 3 x 23 = 69 bytes.
    const int32_t width = 17, height = 23;
    const std::vector<uint16_t> samples = randomSamples(static_cast<size_t>(width * height), 30000, 9);
    const TestImage image = imageOf16(work16Map(kFmtGray16, width, height), samples);
    const test::ChainRun run = test::runStage(stage, image, 5);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.mapAfterInit.format(), kFmtLineArt1);
    ASSERT_EQ(run.bytes.size(), static_cast<size_t>(3 * height));
    for (int32_t y = 0; y < height; ++y) {
        // Each line is cut out and packed on its own, since rows start on a byte border and bits
        // do not run on into the next line.
        const std::vector<uint16_t> line(samples.begin() + y * width, samples.begin() + (y + 1) * width);
        const std::vector<uint8_t> got(run.bytes.begin() + 3 * y, run.bytes.begin() + 3 * (y + 1));
        EXPECT_EQ(got, referenceRow(line, 3, 30000)) << "line " << y;
    }
    test::ExpectStripHeightChangesNothing(stage, image);
    test::ExpectSecondJobChangesNothing(stage, image);

    // Halftone gives format 24; grey passes through untouched.
    Setting halftone(1, 30000);
    Tthreshold second(halftone.hub.hub(), kImage);
    ASSERT_EQ(second.configure(kPurposeRender), kErrNone);
    EXPECT_EQ(test::runStage(second, image, 7).mapAfterInit.format(), kFmtHalftone1);
    // Type 2 is not bi-level, so the threshold on the hub has no effect and the 16-bit samples
    // come out as they went in.
    Setting grey(2, 30000);
    Tthreshold third(grey.hub.hub(), kImage);
    ASSERT_EQ(third.configure(kPurposeRender), kErrNone);
    const test::ChainRun passed = test::runStage(third, image, 7);
    EXPECT_EQ(passed.bytes, image.bytes);
}

// One stage is used throughout, so the order of the steps matters: the presets first, then single
// weights, and last a measuring pass that looks at both weights together.
TEST(Tthreshold, PresetsAndWeights)
{
    Setting s;
    Tthreshold stage(s.hub.hub(), kImage);
    struct Case
    {
        int32_t preset;
        uint16_t expected;
    };
    // Presets 3, 5 and 1 set a threshold. The values 6, 0 and -1 are refused, which shows as the
    // 39424 of preset 1 staying in place.
    for (const Case c : {Case{3, 28160}, Case{5, 20114}, Case{1, 39424}, Case{6, 39424}, Case{0, 39424},
                         Case{-1, 39424}}) {
        (void)s.hub.CoPutValueKeyed(kIMthresholdPreset, c.preset, kImage.key());
        EXPECT_EQ(stage.threshold(), c.expected) << "preset " << c.preset;
    }
    // Three presets took effect, and each posted the image's threshold.
    int64_t posted = 0;
    // Filters by id and key, so other posts on the hub do not count. The refused presets must not
    // have posted either.
    for (const auto& p : s.hub.postRecords())
        posted += p.id == kIMblackWhiteThreshold && p.key == kImage.key();
    EXPECT_EQ(posted, 3);

    // A weight outside 0..1 becomes 0.5.
    s.hub.set(kIMautoThresholdLightWeight, doubleToFixed(1.5));
    // The stage checks a weight when its message arrives, so changing the hub value has to be
    // followed by this post.
    s.hub.CoPostMessage(kIMautoThresholdLightWeight);
    EXPECT_EQ(stage.lightWeight(), 0.5);
    s.hub.set(kIMautoThresholdDarkWeight, doubleToFixed(0.25));
    s.hub.CoPostMessage(kIMautoThresholdDarkWeight);
    EXPECT_EQ(stage.darkWeight(), 0.25);

    // 0.7 and 0.2 (sum 0.9) both become 0.5 at the next measuring pass.
    s.hub.set(kIMautoThresholdLightWeight, doubleToFixed(0.7));
    s.hub.CoPostMessage(kIMautoThresholdLightWeight);
    s.hub.set(kIMautoThresholdDarkWeight, doubleToFixed(0.2));
    s.hub.CoPostMessage(kIMautoThresholdDarkWeight);
    // 0.7 has no exact binary form and comes back from fixed point slightly off, hence the
    // tolerance. It also shows that the bad sum is not corrected yet.
    EXPECT_NEAR(stage.lightWeight(), 0.7, 1e-4);
    s.hub.set(kIMautoThreshold, kImage, 1);
    // With the automatic threshold set for the image, an analysis pass measures, and it is this
    // pass that checks the sum of the weights.
    ASSERT_EQ(stage.configure(kPurposeAnalysis), kErrNone);
    const TestImage image = imageOf16(work16Map(kFmtGray16, 4, 4), std::vector<uint16_t>(16, 1000));
    ASSERT_TRUE(test::runStage(stage, image, 4).ok());
    EXPECT_EQ(stage.lightWeight(), 0.5);
    EXPECT_EQ(stage.darkWeight(), 0.5);
}

/// The k-th smallest sample (1-based): where the running sum from the dark end first reaches k.
uint16_t kthSmallest(std::vector<uint16_t> s, size_t k)
{
    // Sorts its own copy, so the caller's pixel order is kept. k has to lie between 1 and the
    // number of samples.
    std::sort(s.begin(), s.end());
    return s[k - 1];
}

// Recomputes the threshold by sorting and compares it with what the stage finds. The dark level is
// the sample 2 % from the dark end, or 0.5 % if the first one lies above the default; the light
// level is the same count from the light end. The threshold is their weighted sum, rounded.
TEST(Tthreshold, AutomaticThresholdFollowsThePercentiles)
{
    struct Case
    {
        const char* name;
        size_t pixels;
        uint16_t dark;
        uint16_t light;
        size_t darkPixels;
        double darkWeight;
        double lightWeight;
    };
    // In the first case k = 8, so the levels are 5000 and 60000 and the threshold is 32500. In the
    // third, k = 20 reaches past the 10 dark pixels to 50000, so k = 5 is used and finds 1000: 0.3
    // x 1000 + 0.7 x 50000 = 35300.
    const Case cases[] = {
        {"two levels, 2 %", 400, 5000, 60000, 100, 0.5, 0.5},
        {"dark above the default: 0.5 %", 1000, 30000, 62000, 3, 0.5, 0.5},
        {"few dark pixels, 2 % reaches the light level", 1000, 1000, 50000, 10, 0.3, 0.7},
        {"100 pixels give the default", 100, 1000, 50000, 50, 0.5, 0.5},
        {"the clamp", 1000, 65535, 65535, 0, 0.55, 0.5},
    };
    for (const Case& c : cases) {
        Setting s(0, 30000);
        s.hub.set(kIMautoThreshold, kImage, 1);
        s.hub.set(kIMautoThresholdLightWeight, doubleToFixed(c.lightWeight));
        s.hub.set(kIMautoThresholdDarkWeight, doubleToFixed(c.darkWeight));
        Tthreshold stage(s.hub.hub(), kImage);
        // The weights on the hub were changed beforehand; these posts make the stage take them
        // over.
        s.hub.CoPostMessage(kIMautoThresholdLightWeight);
        s.hub.CoPostMessage(kIMautoThresholdDarkWeight);
        std::vector<uint16_t> samples(c.pixels, c.light);
        std::fill(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(c.darkPixels), c.dark);
        // The threshold depends on how often a level occurs and not on where, so the pixels are
        // mixed with a fixed seed.
        std::shuffle(samples.begin(), samples.end(), std::mt19937(7));

        uint16_t expected = 20448;
        // An image of exactly 100 pixels is still too small to measure and keeps the default of
        // 20448.
        if (c.pixels > 100) {
            const double n = static_cast<double>(c.pixels);
            size_t k = static_cast<size_t>(n * 0.02 + 0.5);
            uint16_t dark = kthSmallest(samples, k);
            if (dark > 20448) {
                // Happens when dark pixels are so few that 2 % already lies in the light part. For
                // 1000 pixels k drops from 20 to 5.
                k = static_cast<size_t>(n * 0.005 + 0.5);
                dark = kthSmallest(samples, k);
            }
            // Counting k from the light end is the same as pixels - k + 1 from the dark end: 400
            // pixels and k = 8 give the 393rd smallest.
            const uint16_t light = kthSmallest(samples, c.pixels - k + 1);
            const double t = std::trunc(dark * c.darkWeight + light * c.lightWeight + 0.5);
            expected = static_cast<uint16_t>(std::min(t, 65535.0));
        }
        ASSERT_EQ(stage.configure(kPurposeAnalysis), kErrNone) << c.name;
        EXPECT_TRUE(stage.automatic()) << c.name;
        const int32_t width = 20;
        // The pixel counts are multiples of 20, so no sample is lost in the division; the heights
        // are 20, 50 and 5.
        const TestImage image =
            imageOf16(work16Map(kFmtGray16, width, static_cast<int32_t>(c.pixels) / width), samples);
        const test::ChainRun run = test::runStage(stage, image, 7);
        ASSERT_TRUE(run.ok()) << c.name;
        EXPECT_EQ(stage.threshold(), expected) << c.name;
        // The result has to reach the hub as well, where others read the threshold, and not just
        // the stage.
        EXPECT_EQ(s.hub.value(kIMblackWhiteThreshold, kImage), expected) << c.name;
        // The one-shot request is put back; the measured pass only counts (white output).
        EXPECT_FALSE(stage.automatic()) << c.name;
        EXPECT_TRUE(std::all_of(run.bytes.begin(), run.bytes.end(), [](uint8_t b) { return b == 0xFF; }));
    }
    // The clamp itself: 65535 x 1.05 would wrap in 16 bits.
    std::vector<uint64_t> histogram(65536, 0);
    histogram[65535] = 1000;
    // Both levels are 65535 here, so the weighted sum is 68811.75 and has to stop at 65535.
    EXPECT_EQ(Tthreshold::automaticThreshold(histogram, 1000, 20448, 0.55, 0.5), 65535);
}

TEST(Tthreshold, InversionAndThePreviewRemapping)
{
    Setting inverted(0, 20000);
    inverted.hub.set(kIMinvertColors, kImage, 1);
    Tthreshold stage(inverted.hub.hub(), kImage);
    ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
    // Inversion mirrors the threshold: 65535 - 20000 = 45535.
    EXPECT_EQ(stage.threshold(), 45535);

    // At level 0 with 16-bit data 10000 is used as 26666 and reads 10000 again after the pass.
    Setting thumb(0, 10000);
    Tthreshold preview(thumb.hub.hub(), kImage);
    ASSERT_EQ(preview.configure(kPurposeRender), kErrNone);
    // The samples 10001 and 26000 are above the set threshold of 10000 but below the remapped
    // 26666, so their 0 bits prove that the remapped value was used. 26666 itself gives 0 and
    // 26667 gives 1.
    const std::vector<uint16_t> samples{26666, 26667, 10001, 26666, 26667, 0, 65535, 26000};
    const TestImage image = imageOf16(work16Map(kFmtGray16, 8, 1, kThumbRes), samples);
    const test::ChainRun run = test::runStage(preview, image, 1);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.bytes.size(), 1u);
    EXPECT_EQ(run.bytes[0], 0b01001010);
    EXPECT_EQ(preview.threshold(), 10000);

    struct Case
    {
        uint16_t t;
        uint32_t level;
        uint16_t expected;
    };
    // The result depends on the level for low thresholds: 10000 becomes 26666 at level 0 and 40000
    // at level 1. At the top, 64999 gives 65534 and 65000 gives 65535, so the result stays within
    // 16 bits.
    for (const Case c : {Case{10000, 0, 26666}, Case{10000, 1, 40000}, Case{15000, 4, 40000},
                         Case{34999, 0, 44999}, Case{52000, 0, 60000}, Case{64999, 1, 65534},
                         Case{65000, 0, 65535}})
        EXPECT_EQ(Tthreshold::previewThreshold(c.t, c.level), c.expected) << c.t << " at level " << c.level;
}

TEST(Tthreshold, ClientHistogramSumsToThePixelsAndReversesWithInversion)
{
    const int32_t width = 31, height = 9;
    std::vector<uint16_t> samples(static_cast<size_t>(width * height));
    std::mt19937 random(3);
    // Keeping the samples below 20000 fills only the bins up to 1249, so a histogram that was not
    // reversed could not pass for a reversed one.
    for (auto& v : samples)
        v = static_cast<uint16_t>(random() % 20000);
    const TestImage image = imageOf16(work16Map(kFmtGray16, width, height), samples);
    std::array<uint32_t, 4096> plain{};
    // The run without inversion has to come first, as it fills the histogram that the second run
    // is compared with.
    for (const int32_t invert : {0, 1}) {
        Setting s(0, 30000);
        s.hub.set(kIMhistogramEnable, 1);
        s.hub.set(kIMinvertColors, kImage, invert);
        Tthreshold stage(s.hub.hub(), kImage);
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        ASSERT_TRUE(test::runStage(stage, image, 4).ok());
        const auto& bins = stage.clientHistogram();
        // Summed in 64 bits and compared with the 31 x 9 = 279 pixels, so a pixel missed or
        // counted twice at a strip border is noticed.
        EXPECT_EQ(std::accumulate(bins.begin(), bins.end(), uint64_t{0}), uint64_t(width * height));
        EXPECT_EQ(s.hub.CoGetValueKeyed(kIMhistogramBWPixCount, kImage.key()), width * height);
        // The hub hands out the address of the stage's own bins and not a copy, so the pointer is
        // good only while the stage lives.
        EXPECT_EQ(s.hub.CoGetPointerKeyed(kIMhistogramBWData, kImage.key()), bins.data());
        EXPECT_EQ(s.hub.CoGetValueKeyed(kIMhistogramBWEnable, kImage.key()), 1);
        if (invert == 0) {
            // A copy is needed because this stage is gone when the next round of the loop compares
            // against it.
            plain = bins;
            for (const uint16_t v : samples)
                EXPECT_GT(bins[v >> 4], 0u);
        } else {
            // With inversion bin i mirrors bin 4095 - i: a sample of 19999 is counted in bin 19999
            // >> 4 = 1249 without it and in bin 2846 with it.
            for (size_t i = 0; i < 4096; ++i)
                EXPECT_EQ(bins[i], plain[4095 - i]) << "bin " << i;
        }
    }
}

// A probe has to agree with the packed pixel: equal to the threshold is black, one above it is
// white, and the result is written to all three channels.
TEST(Tthreshold, ProbeIsWhiteAboveTheThresholdAsThePixelIs)
{
    Setting s(0, 30000);
    struct Case
    {
        uint16_t colour;
        uint16_t expected;
    };
    for (const Case c : {Case{30000, 0}, Case{30001, 65535}, Case{0, 0}}) {
        test::ProbeAnswer up(s.hub.hub(), {c.colour, c.colour, c.colour});
        Tthreshold stage(s.hub.hub(), kImage);
        ASSERT_EQ(stage.setSource(&up), kErrNone);
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        PixelProbe probe;
        EXPECT_EQ(stage.probePixel(&probe), 1);
        EXPECT_EQ(probe.colour, (std::array<uint16_t, 3>{c.expected, c.expected, c.expected}));
    }
}

// Goes through the stage's life in order: configure, the parameter walk, an offer before init,
// init, the offer that folds, and term. The return value of the two offers is the same, so the
// test tells them apart by the control's content and the skipped flag.
TEST(Tthreshold, FoldsIntoTheHalftoneControlOnlyOnceActive)
{
    Setting s(0, 30000);
    Tthreshold stage(s.hub.hub(), kImage);
    ASSERT_EQ(stage.configure(kPurposeScan), kErrNone);
    TcompressionControl record;
    EXPECT_EQ(stage.adjustHardwareParams(&record), 3);
    // The stage asks the device for linear data through the record, and does so before init.
    EXPECT_EQ(record.linearWanted, 1);

    const TestImage image = imageOf16(work16Map(kFmtGray16, 8, 2), std::vector<uint16_t>(16, 100));
    test::TestSource source(s.hub.hub(), image);
    // init needs a source to start from, since no runStage call provides one here.
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ThalfControl control;
    // During the walk (before init decides) the stage is skipped and takes nothing.
    EXPECT_EQ(stage.offerToHardware(&control), 2);
    EXPECT_EQ(control.thresholds[0], 0);
    // After init the stage is active and no longer skipped, which is what lets the second offer
    // take effect.
    ASSERT_EQ(stage.init(), kErrNone);
    EXPECT_FALSE(stage.isSkipped());
    EXPECT_EQ(stage.offerToHardware(&control), 2);
    // The control takes the high byte of the threshold: 30000 >> 8 = 117.
    EXPECT_EQ(control.thresholds[63], 30000 >> 8);
    // Once the hardware has taken over the threshold the stage steps aside, so the data is not
    // thresholded a second time.
    EXPECT_TRUE(stage.isSkipped());
    EXPECT_EQ(stage.term(), kErrNone);
}

} // namespace
} // namespace vortal
