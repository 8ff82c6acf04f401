/*
 * Checks a sharpness measurement at three levels: the edge ratio filter alone, the meter that
 * samples image lines, and the pipeline stage that publishes a value per image level. The filter
 * runs against a double precision reference, and its whole-run form against its sample-at-a-time
 * form. The stage tests build images in memory and send them through a stage held by a fixture,
 * reading the result from the stage and from the hub. The fixture sets the published pointer to
 * null first, so a test can tell when nothing was published.
 */
#include "analysis/stages/TsharpMeasure.h"

#include "core/base/MessageIds.h"
#include "stages/spatial/SpatialTestSupport.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vortal {
namespace {

using test::TestHub;
using test::TestImage;
using test::work16Image;

constexpr int32_t kImage = 11;

/// The two filters of the edge ratio in double precision, from their difference equations on the first
/// difference of the input, counting as the filter does.
struct DoubleFilter
{
    double prev = 0, ratio = 0;
    int32_t edges = 0;
    std::array<double, 3> d{}, h{}, b{};
    void step(double x, bool count)
    {
        // Previous minus current, so a rising input gives a negative difference. The sign drops
        // out later, where only magnitudes and squares are used.
        const double dn = prev - x;
        prev = x;
        const double hn = 0.0317 * (dn - d[2]) - 0.0951 * (d[0] - d[1]) - (1.459 * h[0] + 0.9104 * h[1] + 0.1978 * h[2]);
        const double bn = 0.0028982 * (dn + d[2]) + 0.0086946 * (d[0] + d[1]) -
                          (-2.3741 * b[0] + 1.9294 * b[1] - 0.5321 * b[2]);
        // The histories shift only after both outputs are computed, because hn and bn read the
        // values from before this sample.
        d = {dn, d[0], d[1]};
        h = {hn, h[0], h[1]};
        b = {bn, b[0], b[1]};
        // The threshold also keeps a zero bn out of the division. The squared ratio is capped at
        // 2: |hn| = |bn| = 3000 adds 1, while |hn| = 6000 with |bn| = 3000 would give 4 and adds
        // 2.
        if (count && std::fabs(bn) > 2560.0) {
            ++edges;
            ratio += std::fabs(hn) >= std::sqrt(2.0) * std::fabs(bn) ? 2.0 : hn * hn / (bn * bn);
        }
    }
};

TEST(EdgeRatioFilter, FollowsTheTransferFunctionsInDoublePrecision)
{
    struct Signal
    {
        const char* what;
        double (*at)(int32_t);
    };
    // All three are constant over the seven priming samples, so the filters start at rest. The
    // ramp climbs 4000 a sample after 30 and reaches 65535 at sample 47.
    const Signal signals[] = {
        {"step", [](int32_t i) { return i < 40 ? 5000.0 : 60000.0; }},
        {"ramp", [](int32_t i) { return std::clamp((i - 30) * 4000.0, 0.0, 65535.0); }},
        {"bars", [](int32_t i) { return (i / 9) % 2 ? 50000.0 : 8000.0; }},
    };
    for (const Signal& s : signals) {
        EdgeRatioFilter f;
        DoubleFilter ref;
        std::array<float, 7> first{};
        for (int32_t i = 0; i < 7; ++i)
            first[static_cast<size_t>(i)] = static_cast<float>(s.at(i));
        f.prime(first);
        // The reference primes by running from a zero state over the same samples without counting (the
        // band-pass sees only the last three differences: its earlier history is cleared after).
        ref.prev = s.at(0);
        for (int32_t i = 1; i < 7; ++i) {
            ref.step(s.at(i), false);
            if (i == 3)
                ref.b = {};
        }
        for (int32_t i = 7; i < 200; ++i) {
            f.process(static_cast<float>(s.at(i)));
            ref.step(s.at(i), true);
        }
        EXPECT_EQ(f.sampleCount(), 193) << s.what;
        // One edge of difference is allowed, since a |bn| close to 2560 can fall on either side of
        // the threshold in float and in double.
        EXPECT_NEAR(f.edgeCount(), ref.edges, 1) << s.what;
        EXPECT_NEAR(f.ratioSum(), ref.ratio, 1e-3 * std::max(1.0, ref.ratio)) << s.what;
        EXPECT_GT(ref.edges, 0) << s.what;
    }
    EdgeRatioFilter steep;
    steep.prime({0, 0, 0, 0, 0, 0, 0});
    steep.process(65535);
    // The first sample of a large step: |h| = 0.0317 x 65535, |b| = 0.0028982 x 65535 < 2560: no edge yet.
    EXPECT_EQ(steep.edgeCount(), 0);
}

TEST(EdgeRatioFilter, ARunOfSamplesCountsExactlyAsOneSampleAtATime)
{
    // The line pass runs the filters over a whole line at once with their state in registers; the counts
    // and the ratio sum are the same to the bit as sample by sample, run after run.
    std::vector<float> samples(3000);
    uint32_t state = 3;
    // The shift keeps the top 10 bits of the wrapping state, so noise of 0 to 1023 rides on bars
    // 23 samples wide.
    for (size_t i = 0; i < samples.size(); ++i) {
        state = state * 1103515245u + 12345u;
        samples[i] = static_cast<float>((i / 23) % 2 ? 48000 : 6000) + static_cast<float>(state >> 22);
    }
    EdgeRatioFilter one, run;
    const std::array<float, 7> first{1000, 1000, 1000, 64000, 64000, 64000, 64000};
    one.prime(first);
    run.prime(first);
    // The lengths add up to the 3000 samples. The empty run must change nothing, and each later
    // run must carry on from the state left before it.
    for (const size_t length : {size_t{0}, size_t{1}, size_t{999}, size_t{2000}}) {
        // Read before the loop, because each processed sample raises the count. Priming samples
        // are not counted, so the first run starts at index 0.
        const size_t start = static_cast<size_t>(one.sampleCount());
        for (size_t k = 0; k < length; ++k)
            one.process(samples[start + k]);
        run.processEach(static_cast<int32_t>(length), [&](int32_t k) { return samples[start + size_t(k)]; });
        EXPECT_EQ(run.sampleCount(), one.sampleCount()) << length;
        EXPECT_EQ(run.edgeCount(), one.edgeCount()) << length;
        EXPECT_EQ(std::bit_cast<uint32_t>(run.ratioSum()), std::bit_cast<uint32_t>(one.ratioSum())) << length;
    }
    EXPECT_GT(one.edgeCount(), 100);
}

/// A grey image of squares with hard edges, blurred by a Gaussian of sigma (0: none), in double precision.
TestImage squares(int32_t size, double sigma, uint32_t format = kFmtGray16)
{
    std::vector<double> plane(static_cast<size_t>(size * size));
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            plane[static_cast<size_t>(y * size + x)] = ((x / 13 + y / 17) % 2) ? 52000.0 : 9000.0;
    if (sigma > 0) {
        const int32_t r = static_cast<int32_t>(std::ceil(3 * sigma));
        std::vector<double> k(static_cast<size_t>(2 * r + 1));
        double total = 0;
        for (int32_t i = -r; i <= r; ++i)
            total += k[static_cast<size_t>(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
        // Weights that sum to 1 leave flat areas unchanged and keep blurred values between 9000
        // and 52000, inside the 16-bit range they are rounded to.
        for (double& v : k)
            v /= total;
        // A Gaussian separates, so one pass along x and one along y give the two-dimensional blur.
        // Each pass writes a fresh plane, because neighbouring pixels still need the old values.
        for (int32_t pass = 0; pass < 2; ++pass) {
            std::vector<double> next(plane.size());
            for (int32_t y = 0; y < size; ++y)
                for (int32_t x = 0; x < size; ++x) {
                    double v = 0;
                    for (int32_t i = -r; i <= r; ++i) {
                        const int32_t xx = std::clamp(pass == 0 ? x + i : x, 0, size - 1);
                        const int32_t yy = std::clamp(pass == 1 ? y + i : y, 0, size - 1);
                        v += k[static_cast<size_t>(i + r)] * plane[static_cast<size_t>(yy * size + xx)];
                    }
                    next[static_cast<size_t>(y * size + x)] = v;
                }
            plane.swap(next);
        }
    }
    const std::vector<double> values = plane;
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(format);
    map.setWidth(size);
    map.setHeight(size);
    map.setLevel(2);
    const int64_t spp = map.samples();
    std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine() * size));
    auto* samples = reinterpret_cast<uint16_t*>(bytes.data());
    // Each value goes to every channel of its pixel. The indexing takes the lines to be packed,
    // with size x spp samples and no padding.
    for (size_t i = 0; i < values.size(); ++i)
        for (int64_t c = 0; c < spp; ++c)
            samples[i * static_cast<size_t>(spp) + static_cast<size_t>(c)] = static_cast<uint16_t>(std::lround(values[i]));
    return TestImage::of(map, std::move(bytes));
}

struct Fixture
{
    // The hub must stay declared before the stage: members are built in this order, and the stage
    // is constructed from the hub.
    TestHub hub;
    TsharpMeasure stage{hub.hub(), kImage};
    Fixture()
    {
        hub.publish(kIMautoSharpen, ImageId(kImage), 1);
        hub.publishPointer(kIMsharpnessEstimate, ImageId(kImage), nullptr);
    }
    const float* published() const
    {
        return static_cast<const float*>(hub.pointer(kIMsharpnessEstimate, ImageId(kImage)));
    }
    float measure(const TestImage& image, int32_t purpose = 1)
    {
        // These are EXPECT checks because a fatal ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_EQ(stage.configure(purpose), kErrNone);
        const test::ChainRun run = test::runStage(stage, image, 7);
        EXPECT_TRUE(run.ok());
        EXPECT_TRUE(run.bytes == image.bytes) << "never changes a pixel";
        return stage.sharpness();
    }
};

TEST(SharpMeasure, SharpnessFallsAsTheEdgesAreBlurred)
{
    Fixture f;
    float previous = 1e9f;
    for (double sigma : {0.5, 1.0, 2.0, 4.0}) {
        const float s = f.measure(squares(300, sigma));
        EXPECT_LT(s, previous) << "sigma " << sigma;
        EXPECT_GT(s, 0.0f);
        previous = s;
        ASSERT_NE(f.published(), nullptr);
        EXPECT_EQ(f.published()[2], s) << "published at the image's level";
        EXPECT_EQ(f.published()[0], 1.0f) << "other levels keep 1.0";
    }
}

TEST(SharpMeasure, GreyEqualsColourOfEqualChannels)
{
    Fixture grey, colour;
    EXPECT_EQ(grey.measure(squares(200, 1.0)), colour.measure(squares(200, 1.0, kFmtRgb48)));
}

TEST(SharpMeasure, WhatIsNotMeasuredPublishesNothing)
{
    struct Case
    {
        const char* what;
        int32_t purpose, autoSharpen, width, height, level;
    };
    // Each row departs in one respect from a setup that other tests do measure, such as purposes 1
    // and 4 or levels 1 and 2. A side of 34 is one less than the smallest size in the meter test.
    const Case cases[] = {{"34 wide", 1, 1, 34, 80, 2},     {"34 high", 1, 1, 80, 34, 2},
                          {"render purpose 0", 0, 1, 80, 80, 2}, {"purpose 2", 2, 1, 80, 80, 2},
                          {"purpose 3", 3, 1, 80, 80, 2},  {"auto sharpen off", 4, 0, 80, 80, 2},
                          {"level 4", 1, 1, 80, 80, 4},    {"level 9", 1, 1, 80, 80, 9}};
    for (const Case& c : cases) {
        Fixture f;
        f.hub.set(kIMautoSharpen, ImageId(kImage), c.autoSharpen);
        TestImage image = work16Image(kFmtGray16, c.width, c.height);
        image.map.setLevel(static_cast<uint32_t>(c.level));
        (void)f.measure(image, c.purpose);
        EXPECT_TRUE(f.stage.isSkipped()) << c.what;
        EXPECT_EQ(f.published(), nullptr) << c.what;
    }
}

TEST(SharpMeasure, FlatImagesAndEarlyEnds)
{
    Fixture f;
    TestImage flat = work16Image(kFmtRgb48, 80, 80, 300, 300, [](int64_t, int64_t, int64_t) -> uint16_t { return 30000; });
    flat.map.setLevel(1);
    EXPECT_EQ(f.measure(flat, 4), TsharpMeasure::kNoEdges) << "no edge: neither meter finds any";
    EXPECT_EQ(f.published()[1], TsharpMeasure::kNoEdges);

    const TestImage image = squares(120, 1.0);
    test::TestSource source(f.hub.hub(), image, 5);
    // Only 60 of the 120 lines arrive, yet the chain still has to report success; the published
    // value alone tells that the pass was incomplete.
    source.setDeliverLines(60);
    ASSERT_EQ(f.stage.configure(1), kErrNone);
    ASSERT_EQ(f.stage.setSource(&source), kErrNone);
    ASSERT_TRUE(test::runChain(f.stage, 9).ok());
    EXPECT_EQ(f.published()[2], TsharpMeasure::kNotMeasured) << "a pass that ended early";
    (void)f.stage.setSource(nullptr);
}

TEST(SharpnessMeter, GridAndColumns)
{
    struct Case
    {
        int32_t size, grid, columns;
    };
    for (const Case& c : {Case{600, 2, 199}, Case{3000, 8, 249}, Case{3840, 10, 255}, Case{35, 1, 24}}) {
        SharpnessMeter m(1);
        m.setup(test::testMap(kFmtGray16, c.size, c.size));
        EXPECT_EQ(m.gridStep(), c.grid) << c.size;
        EXPECT_EQ(m.columnCount(), c.columns) << c.size;
    }
    // Width 57, sample step 8: the primed line filter would read pixel 57 of a 57-pixel line.
    SharpnessMeter coarse(8);
    // Pixel 57 is 1 + 7 x 8, one past the last valid index of 56.
    const TimageMap map = test::testMap(kFmtGray16, 57, 60);
    coarse.setup(map);
    for (int32_t y = 0; y < 60; ++y) {
        std::vector<uint16_t> line(57); // exactly one line: reading past it is caught by the sanitizers
        for (int32_t x = 0; x < 57; ++x)
            line[static_cast<size_t>(x)] = static_cast<uint16_t>(((x / 3 + y) % 2) * 60000);
        coarse.addLine(line.data());
    }
    EXPECT_EQ(coarse.result(), 0.0f);
    EXPECT_EQ(SharpnessMeter::luminance(1000, 1000, 1000), 1000u);
    // 77 x 65535 = 5046195, and the shift by 8 gives 19711, with the fraction cut off.
    EXPECT_EQ(SharpnessMeter::luminance(65535, 0, 0), 77u * 65535 >> 8);
}

} // namespace
} // namespace vortal
