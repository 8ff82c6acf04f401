/*
 * Checks three neighbourhood filters on 16-bit images, sample for sample, against references that
 * work on the whole image at once. Each test publishes settings on a hub, builds a stage on that
 * hub, and normally calls configure before running it; after a hub setting changes, configure is
 * called again. The references read pixels through Plane::at, which repeats the edge pixels, so
 * the first and last lines are filtered like the others while the edge columns are left out. Other
 * tests follow single pixels by hand and check when a stage must pass an image through unchanged.
 */
#include "stages/spatial/filter/NoiseEst.h"
#include "stages/spatial/filter/TbiselSmooth5.h"
#include "stages/spatial/filter/Tdescreen.h"
#include "stages/spatial/filter/Tsmooth5.h"
#include "stages/spatial/filter/Ycc16.h"

#include "core/base/MessageIds.h"
#include "stages/spatial/SpatialTestSupport.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::Plane;
using test::planeOf;
using test::TestHub;
using test::TestImage;
using test::work16Image;

// The per-image settings are published under this id and the stages are built with it, so the two
// have to agree.
constexpr int32_t kImage = 9;

/// Neighbour (dx, dy) of sample c at (x, y) with edges replicated.
int32_t at(const Plane& p, int32_t x, int32_t y, int32_t c)
{
    return p.at(x, y, c);
}

// Moves each sample towards the mean of its eight neighbours, by an amount bounded by the level.
// Two columns on each side stay as they are although the window is only 3 x 3, so a width below 5
// leaves nothing to filter.
Plane smoothReference(const Plane& in, int32_t level)
{
    Plane out = in;
    if (in.width < 5)
        return out;
    // The bound applies to the sum of eight differences, hence 8 x 65535. Level 4 gives 2097120 /
    // 4095 = 512. At level 4095 the product is 2146926600, which barely fits in int32_t.
    const int32_t limit = level * 524280 / 4095;
    // Grey is bounded after the division by 8, so its scale is 65535: level 4 gives 64.
    const int32_t greyLimit = level * 65535 / 4095;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 2; x < in.width - 2; ++x)
            for (int32_t c = 0; c < in.samples; ++c) {
                const int32_t centre = at(in, x, y, c);
                // The loop below also visits the centre, so starting at minus the centre leaves
                // the sum of the eight neighbours.
                int32_t sum = -centre;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        sum += at(in, x + dx, y + dy, c);
                // Colour takes 3/32 of the bounded sum, three quarters of the way to the mean, and
                // can never move more than 4096 x 3 / 32 = 384. Grey goes the whole way within its
                // limit. The rounding differs too: colour truncates towards zero, grey rounds
                // down, so a grey sum of -1 moves the sample by -1.
                int32_t v;
                if (in.samples == 3)
                    v = centre + std::clamp(std::clamp(sum - 8 * centre, -4096, 4096), -limit, limit) * 3 / 32;
                else
                    v = centre + std::clamp(static_cast<int32_t>(std::floor((sum - 8 * centre) / 8.0)), -greyLimit,
                                            greyLimit);
                out.set(x, y, c) = test::clamp16(v);
            }
    return out;
}

Plane descreenReference(const Plane& in)
{
    // The weights add up to 16, so dividing by 16 keeps a flat area exact and the result can't
    // exceed 65535; no clamp is needed.
    static constexpr int32_t kTaps[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    Plane out = in;
    if (in.width < 3)
        return out;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 1; x < in.width - 1; ++x)
            for (int32_t c = 0; c < in.samples; ++c) {
                int32_t v = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        v += kTaps[dy + 1][dx + 1] * at(in, x + dx, y + dy, c);
                out.set(x, y, c) = static_cast<uint16_t>(v / 16);
            }
    return out;
}

// Weights the difference d of a pixel pair by the threshold t: below t it counts in full, from t
// to 5t it falls in a straight line to 0. The pieces meet at t, where (5t - t) / 4 = t. With t = 0
// the result is 0, so a noiseless spot isn't smoothed.
int32_t taperReference(int32_t d, int32_t t)
{
    const int32_t m = std::abs(d);
    if (m < t)
        return d;
    if (m >= 5 * t)
        return 0;
    return (d < 0 ? -1 : 1) * ((5 * t - m) / 4);
}

/// The selective smoothing over the whole image: the noise of each line from an estimator fed the lines
/// as the window sees them (the first line three times, the last twice more) in RGB; with `ycc` the image
/// converted once, filtered and converted back.
Plane biselReference(const Plane& rgb, bool ycc)
{
    const bool convert = ycc && rgb.samples >= 3;
    NoiseEst est;
    EXPECT_EQ(est.setup(rgb.width, rgb.height, rgb.samples, 5, 3, 2, 1), kErrNone);
    auto line = [&](int32_t y) { return rgb.data.data() + static_cast<size_t>(std::clamp(y, 0, rgb.height - 1)) * rgb.width * rgb.samples; };
    Plane in = rgb;
    // Only the copy is converted. The line lambda still reads the RGB input, so the noise is
    // measured in RGB in both modes.
    if (convert)
        RgbToYcc16(in.data.data(), in.width * in.height, in.samples);
    Plane out = in;
    est.addLine(line(0));
    est.addLine(line(0));
    for (int32_t y = 0; y < rgb.height; ++y) {
        if (y == 0)
            for (int32_t k = 0; k <= 2; ++k)
                est.addLine(line(k));
        else
            est.addLine(line(y + 2));
        const uint16_t* noise = est.noiseRow();
        if (rgb.width < 3)
            continue;
        for (int32_t x = 1; x < rgb.width - 1; ++x) {
            const int32_t n = noise[x];
            for (int32_t c = 0; c < in.samples; ++c) {
                // Without ycc each channel uses 2.5. With ycc the first channel is smoothed least
                // and the others up to four times the noise; a grey image is not converted but
                // still gets 1.0.
                const double mult = ycc ? (c == 0 ? 1.0 : 4.0) : 2.5;
                const auto t = static_cast<int32_t>(n * mult);
                const int32_t c2 = 2 * at(in, x, y, c);
                const int32_t sum = taperReference(at(in, x - 1, y - 1, c) + at(in, x + 1, y + 1, c) - c2, t) +
                                    taperReference(at(in, x, y - 1, c) + at(in, x, y + 1, c) - c2, t) +
                                    taperReference(at(in, x + 1, y - 1, c) + at(in, x - 1, y + 1, c) - c2, t) +
                                    taperReference(at(in, x - 1, y, c) + at(in, x + 1, y, c) - c2, t);
                // If all four pairs count in full, centre + sum / 9 is the mean of the 3 x 3
                // block, apart from truncation. Pairs across a strong edge drop out, which keeps
                // the edge.
                out.set(x, y, c) = test::clamp16(sum / 9 + c2 / 2);
            }
        }
    }
    // The whole image is converted back, so edge columns, and images too narrow to filter, also
    // carry the rounding of the round trip.
    if (convert)
        for (int32_t y = 0; y < rgb.height; ++y)
            YccToRgb16(out.data.data() + static_cast<size_t>(y) * out.width * out.samples, out.width, out.samples);
    return out;
}

/// A grainy picture: smooth areas with noise of a few hundred units and some hard edges.
uint16_t grainSample(int64_t x, int64_t y, int64_t c)
{
    // The top nine bits give 0 to 511, so the grain runs from -256 to 255. With up to three
    // channels the values stay between 2744 and 44655 and never wrap.
    const uint32_t h = static_cast<uint32_t>(x * 2654435761u ^ (y * 40503u + c * 9973u)) * 2246822519u;
    const int32_t base = ((x / 6 + y / 4) % 3) * 20000 + 3000 + static_cast<int32_t>(c) * 700;
    return static_cast<uint16_t>(base + static_cast<int32_t>(h >> 23) - 256);
}

struct SizeCase
{
    uint32_t format;
    int32_t width;
    int32_t height;
};

// Besides a normal size these cover a single line with just one column for the width-5 filter, a
// grey image too narrow for that filter but not for the 3-wide ones, and widths 2 and 1, where no
// column is filtered.
const SizeCase kSizes[] = {{kFmtRgb48, 29, 13}, {kFmtGray16, 29, 13}, {kFmtRgb48, 5, 1},
                           {kFmtGray16, 4, 2},  {kFmtRgb48, 2, 6},    {kFmtGray16, 1, 3}};

TEST(Smooth5, MatchesTheWholeImageReferenceAtEveryStripHeight)
{
    // The levels reach different bounds in colour: level 4 is held by its own limit of 512, while
    // 100 (limit 12802) and 4095 are held by the fixed 4096.
    for (const SizeCase& size : kSizes)
        for (int32_t level : {4, 100, 4095}) {
            TestHub hub;
            hub.publish(kIMnoiseReduction, ImageId(kImage), 1);
            hub.publish(kIMhwNoiseReductionLevel, level);
            hub.publish(kIMhwBaseSmoothLevel, 0);
            Tsmooth5 stage(hub.hub(), kImage);
            ASSERT_EQ(stage.configure(0), kErrNone);
            const TestImage image = work16Image(size.format, size.width, size.height, 300, 300, grainSample);
            const test::ChainRun run = test::runStage(stage, image, 3);
            ASSERT_TRUE(run.ok());
            EXPECT_EQ(planeOf(run, size.width, static_cast<int32_t>(image.map.samples())).data,
                      smoothReference(planeOf(image), level).data)
                << size.format << " " << size.width << " x " << size.height << " level " << level;
            test::ExpectStripHeightChangesNothing(stage, image);
            test::ExpectSecondJobChangesNothing(stage, image);
        }
}

TEST(Smooth5, LevelsAndTheirEdgeCases)
{
    TestHub hub;
    hub.publish(kIMnoiseReduction, ImageId(kImage), 1);
    hub.publish(kIMhwNoiseReductionLevel, 4);
    hub.publish(kIMhwBaseSmoothLevel, 0);
    Tsmooth5 stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(0), kErrNone);
    // A sample 1000 above all its neighbours at level 4: d = -8000, clamped to -4096, limit 512, moves 48.
    const TestImage spike = work16Image(kFmtRgb48, 5, 3, 300, 300, [](int64_t x, int64_t y, int64_t) {
        return static_cast<uint16_t>(x == 2 && y == 1 ? 11000 : 10000);
    });
    const test::ChainRun run = test::runStage(stage, spike, 3);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.samples16()[(5 + 2) * 3], 11000 - 48);
    EXPECT_EQ(stage.deltaTable()[0], -48);

    struct Case
    {
        const char* what;
        int32_t reduction, on, off;
        bool skipped;
    };
    const Case cases[] = {
        {"noise reduction off, base level 0", 0, 4, 0, true},
        {"noise reduction off, base level 3", 0, 4, 3, false},
        {"on level 0", 1, 0, 7, true},
        {"device levels beyond 4095 are clamped (s x 524280 would overflow)", 1, 70000, 0, false},
        {"negative device levels count as 0", 1, -5, 0, true},
    };
    // One stage serves all cases, so each configure must replace the level left by the case
    // before. The base level counts only while noise reduction is off; it doesn't stand in for an
    // on level of 0.
    for (const Case& c : cases) {
        hub.set(kIMnoiseReduction, ImageId(kImage), c.reduction);
        hub.set(kIMhwNoiseReductionLevel, c.on);
        hub.set(kIMhwBaseSmoothLevel, c.off);
        ASSERT_EQ(stage.configure(0), kErrNone);
        const TestImage image = work16Image(kFmtRgb48, 9, 4, 300, 300, grainSample);
        const test::ChainRun r = test::runStage(stage, image, 2);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(stage.isSkipped(), c.skipped) << c.what;
        EXPECT_LE(stage.levelOn(), 4095) << c.what;
        if (!c.skipped) {
            // The reference gets the level the stage settled on. The raw 70000 would overflow the
            // reference's own int32_t product.
            EXPECT_EQ(planeOf(r, 9, 3).data, smoothReference(planeOf(image), stage.level()).data) << c.what;
        }
    }
}

TEST(Descreen, MatchesTheWholeImageReferenceAndItsEdgeCases)
{
    for (const SizeCase& size : kSizes) {
        TestHub hub;
        hub.publish(kIMdemoire, ImageId(kImage), 1);
        Tdescreen stage(hub.hub(), kImage);
        ASSERT_EQ(stage.configure(0), kErrNone);
        const TestImage image = work16Image(size.format, size.width, size.height);
        const test::ChainRun run = test::runStage(stage, image, 2);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(planeOf(run, size.width, static_cast<int32_t>(image.map.samples())).data,
                  descreenReference(planeOf(image)).data);
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
    }
    TestHub hub;
    hub.publish(kIMdemoire, ImageId(kImage), 1);
    Tdescreen stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(0), kErrNone);
    // On a checkerboard the centre and corners weigh 4 + 4 and the four side neighbours 8, so each
    // colour has half the weight: 8 x 65535 / 16 = 32767 after truncation. Columns 0 and 7 are
    // copied, so the check starts at 1.
    const TestImage checker = work16Image(kFmtGray16, 8, 8, 300, 300, [](int64_t x, int64_t y, int64_t) {
        return static_cast<uint16_t>((x + y) % 2 ? 65535 : 0);
    });
    const test::ChainRun run = test::runStage(stage, checker, 3);
    ASSERT_TRUE(run.ok());
    for (int32_t y = 1; y < 7; ++y)
        for (int32_t x = 1; x < 7; ++x)
            EXPECT_NEAR(run.samples16()[static_cast<size_t>(y * 8 + x)], 32767, 1);
    const TestImage flat = work16Image(kFmtRgb48, 8, 4, 300, 300, [](int64_t, int64_t, int64_t c) {
        return static_cast<uint16_t>(12345 + c);
    });
    EXPECT_TRUE(test::runStage(stage, flat, 3).bytes == flat.bytes) << "a flat area is exact";
    hub.set(kIMdemoire, ImageId(kImage), 0);
    ASSERT_EQ(stage.configure(0), kErrNone);
    EXPECT_TRUE(test::runStage(stage, checker, 3).bytes == checker.bytes);
    // No configure follows: the option must take effect by itself while the hub setting is still
    // 0.
    stage.setOption(1);
    EXPECT_FALSE(test::runStage(stage, checker, 3).bytes == checker.bytes) << "the option byte switches it on";
}

TEST(BiselSmooth5, MatchesTheWholeImageReferenceInRgbAndYcc)
{
    for (bool ycc : {false, true})
        for (const SizeCase& size : kSizes) {
            TestHub hub;
            TbiselSmooth5 stage(hub.hub(), ycc);
            stage.setOption(1);
            ASSERT_EQ(stage.configure(0), kErrNone);
            const TestImage image = work16Image(size.format, size.width, size.height, 300, 300, grainSample);
            const test::ChainRun run = test::runStage(stage, image, 2);
            ASSERT_TRUE(run.ok());
            // This holds for widths 1 and 2 as well, where no pixel is filtered but the ycc round
            // trip can still change colour samples.
            EXPECT_FALSE(stage.isSkipped());
            EXPECT_EQ(planeOf(run, size.width, static_cast<int32_t>(image.map.samples())).data,
                      biselReference(planeOf(image), ycc).data)
                << (ycc ? "ycc " : "rgb ") << size.format << " " << size.width << " x " << size.height;
            test::ExpectStripHeightChangesNothing(stage, image);
            test::ExpectSecondJobChangesNothing(stage, image);
        }
}

TEST(BiselSmooth5, ThresholdsTaperThePairs)
{
    // Noise 100, multiplier 2.5: T = 250. Pairs 100 from 2c keep their weight, 1000 gets (1250 - 1000) / 4.
    EXPECT_EQ(taperReference(100, 250), 100);
    // 250 / 4 is 62.5, truncated to 62, and the negative pair mirrors it.
    EXPECT_EQ(taperReference(1000, 250), 62);
    EXPECT_EQ(taperReference(-1000, 250), -62);
    EXPECT_EQ(taperReference(1250, 250), 0);
    // Through the kernel: the centre 10000 with the pair above/below 1000 above 2c and the rest equal.
    uint16_t above[3] = {10000, 11000, 10000}, centre[3] = {10000, 10000, 10000}, below[3] = {10000, 10000, 10000};
    const uint16_t noise[3] = {100, 100, 100};
    uint16_t out[3] = {};
    selectiveSmoothRow(out, above, centre, below, 3, 1, noise, 2.5, 2.5);
    // The other three pairs have a difference of 0, so the result is 10000 + 6.
    EXPECT_EQ(out[1], 10000 + 62 / 9);
}

TEST(FiveLineStages, PassUntouchedWhereTheyHaveNoWork)
{
    TestHub hub;
    hub.publish(kIMnoiseReduction, ImageId(kImage), 1);
    // The settings switch every stage in the loop on, so only the image format can be the reason
    // for a skip.
    hub.publish(kIMhwNoiseReductionLevel, 40);
    hub.publish(kIMdemoire, ImageId(kImage), 1);
    Tsmooth5 smooth(hub.hub(), kImage);
    Tdescreen descreen(hub.hub(), kImage);
    TbiselSmooth5 bisel(hub.hub(), true);
    bisel.setOption(1);
    // This one gets neither the option nor a configure call and must still copy its input.
    TbiselSmooth5 off(hub.hub(), false);
    const TestImage rgbi = work16Image(kFmtRgbi64, 12, 5);
    const TestImage art = TestImage::pattern(kFmtLineArt1, 64, 5);
    const TestImage eight = TestImage::pattern(kFmtRgb24, 12, 5);
    for (Transform* stage : std::initializer_list<Transform*>{&smooth, &descreen, &bisel}) {
        ASSERT_EQ(stage->configure(0), kErrNone);
        for (const TestImage* image : {&rgbi, &art, &eight}) {
            const test::ChainRun run = test::runStage(*stage, *image, 2);
            ASSERT_TRUE(run.ok()) << stage->getName();
            EXPECT_TRUE(stage->isSkipped()) << stage->getName() << " format " << image->map.format();
            EXPECT_TRUE(run.bytes == image->bytes) << stage->getName();
        }
    }
    const TestImage rgb = work16Image(kFmtRgb48, 12, 5);
    EXPECT_TRUE(test::runStage(off, rgb, 2).bytes == rgb.bytes) << "without the option byte";
}

} // namespace
} // namespace vortal
