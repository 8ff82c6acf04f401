/*
 * Compares the sharpening stage sample by sample with a slow whole-image model, and fixes the
 * conditions under which the stage has to hand its input on unchanged. The tests put a switch, a
 * strength and a pointer to four sharpness estimates on a hub, configure the stage, run a
 * synthetic picture through it and compare the result. The model takes kernels, gain and mode from
 * the stage's own planFor, so the plan values need a test of their own. The last test replaces the
 * hand-made estimates with measured ones kept in an image's attributes.
 */
#include "stages/spatial/filter/Tautosharp.h"

#include "analysis/stages/TsharpMeasure.h"
#include "core/base/MessageIds.h"
#include "core/images/RecordTestSupport.h"
#include "stages/spatial/SpatialTestSupport.h"
#include "stages/spatial/filter/NoiseEst.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::Plane;
using test::planeOf;
using test::TestHub;
using test::TestImage;
using test::work16Image;

constexpr int32_t kImage = 13;

// Zero counts as positive, so the result is never 0. The model calls this only for values whose
// size already exceeds a threshold.
int32_t sgn(int32_t v)
{
    return v >= 0 ? 1 : -1;
}

/// The adaptive sharpening over the whole image, written from its description: box means summed pixel by
/// pixel over mirrored rows, the noise of each line from an estimator fed the mirrored rows in order.
Plane autosharpReference(const Plane& in, const Tautosharp::Plan& p)
{
    const int32_t w = in.width, h = in.height, n = p.windowLines, spp = in.samples;
    // The top mirror does not repeat row 0, but the bottom one repeats the last row: with h = 38,
    // row -1 reads row 1, while row 38 reads row 37. It reflects once, so r has to lie in -(h - 1)
    // .. 2h - 1.
    auto rowOf = [&](int32_t r) { return r < 0 ? -r : (r >= h ? 2 * h - 1 - r : r); };
    auto px = [&](int32_t x, int32_t r, int32_t c) -> int64_t {
        return in.data[static_cast<size_t>((rowOf(r) * w + x) * spp + c)];
    };
    // Bounds are inclusive and the quotient drops its fraction: four samples summing to 1003 give
    // 250. Rows may run off the image because px mirrors them; columns may not.
    auto mean = [&](int32_t y1, int32_t y2, int32_t x1, int32_t x2, int32_t c) {
        int64_t sum = 0;
        for (int32_t y = y1; y <= y2; ++y)
            for (int32_t x = x1; x <= x2; ++x)
                sum += px(x, y, c);
        return static_cast<int32_t>(sum / ((y2 - y1 + 1) * (x2 - x1 + 1)));
    };
    // A kernel size of 0 gives 1 as well, so the squares flag passed to set decides whether the
    // squares are used.
    auto half = [](int32_t s) { return s <= 2 ? 1 : s / 2; };
    const int32_t h1 = half(p.kernels.a), h2 = half(p.kernels.b), h3 = half(p.kernels.c), h4 = half(p.kernels.d);
    const float g = p.gain;
    // Gains are truncated to whole 128ths here, and pair divides by 128 later. A gain of 1.5 gives
    // g1i 14, g2i 7, g1o 21 and g2o 10.
    const int32_t g1i = static_cast<int32_t>(g * 0.6667f * 128.0f / 9.0f), g2i = static_cast<int32_t>(g * 0.6667f * 0.5f * 128.0f / 9.0f);
    const int32_t g1o = static_cast<int32_t>(g * 128.0f / 9.0f), g2o = static_cast<int32_t>(g * 0.5f * 128.0f / 9.0f);
    NoiseEst est;
    EXPECT_EQ(est.setup(w, h, spp, 5, 5, n / 2, 2), kErrNone);
    std::vector<uint16_t> line(static_cast<size_t>(w * spp));
    auto feed = [&](int32_t r) {
        for (int32_t i = 0; i < w * spp; ++i)
            line[static_cast<size_t>(i)] = static_cast<uint16_t>(px(i / spp, r, i % spp));
        est.addLine(line.data());
    };
    // Feeds all but the last line of the first window. For 11 lines these are rows -5 to 4, and
    // the row loop adds row 5 before it reads the noise of row 0.
    for (int32_t r = -n / 2; r <= n / 2 - 1; ++r)
        feed(r);
    // Starting from a copy leaves the side columns as they came. The means read the input, so a
    // sharpened pixel does not influence its neighbours.
    Plane out = in;
    for (int32_t j = 0; j < h; ++j) {
        feed(j + n / 2);
        const uint16_t* noise = est.noiseRow();
        for (int32_t x = h2; x < w - h2; ++x) {
            const int32_t nv = noise[x];
            // Differences up to these bounds count as noise and give no correction: a noise value
            // of 100 sets them to 150 and 75.
            const int32_t same = nv * 384 / 256, opp = nv * 192 / 256;
            for (int32_t c = 0; c < spp; ++c) {
                const int32_t c0 = static_cast<int32_t>(px(x, j, c));
                auto pair = [&](int32_t a, int32_t b, int32_t G1, int32_t G2) {
                    // The two sides lie on either side of the centre, as on a slope, so only their
                    // sum counts. With opp 75 and G2 10, a = -500 and b = 300 give t = -200 and a
                    // correction of (-75 + 200) * 10 / 128 = 9, away from the neighbours.
                    if ((a < 0) != (b < 0)) {
                        const int32_t t = a + b;
                        return std::abs(t) > opp ? (sgn(t) * opp - t) * G2 / 128 : 0;
                    }
                    // At a peak or dip each side is judged alone: with same 150 and G1 21, two
                    // differences of -400 give 41 each, 82 together.
                    auto f = [&](int32_t d) { return std::abs(d) > same ? (sgn(d) * same - d) * G1 / 128 : 0; };
                    return f(a) + f(b);
                };
                std::vector<int32_t> outerDiffs;
                // Sums the corrections of boxes facing each other across the centre: diagonal
                // squares of side hs if wanted, and one-pixel-wide bars of length hb. A difference
                // is box mean minus centre, so a positive one means brighter surroundings.
                auto set = [&](int32_t hs, int32_t hb, bool squares, int32_t G1, int32_t G2, bool outer) {
                    int32_t v = 0;
                    std::vector<int32_t> diffs;
                    if (squares) {
                        const int32_t ll = mean(j + 1, j + hs, x - hs, x - 1, c) - c0;
                        const int32_t lr = mean(j + 1, j + hs, x + 1, x + hs, c) - c0;
                        const int32_t ul = mean(j - hs, j - 1, x - hs, x - 1, c) - c0;
                        const int32_t ur = mean(j - hs, j - 1, x + 1, x + hs, c) - c0;
                        v += pair(ll, ur, G1, G2) + pair(lr, ul, G1, G2);
                        diffs.insert(diffs.end(), {ll, lr, ul, ur});
                    }
                    const int32_t below = mean(j + 1, j + hb, x, x, c) - c0, above = mean(j - hb, j - 1, x, x, c) - c0;
                    const int32_t left = mean(j, j, x - hb, x - 1, c) - c0, right = mean(j, j, x + 1, x + hb, c) - c0;
                    const int32_t bars = pair(below, above, G1, G2) + pair(left, right, G1, G2);
                    diffs.insert(diffs.end(), {below, above, left, right});
                    if (outer)
                        outerDiffs = diffs;
                    // Without squares the two bar pairs count twice, which keeps the weight of
                    // four pairs.
                    return squares ? v + bars : 2 * bars;
                };
                // Caps a correction at 50 beyond th0, then halves what is left of the excess. With
                // th0 8192, 9000 becomes 8242 and then 8217, while 8200 becomes 8196; negative
                // values mirror this.
                auto clip = [&](int32_t v) {
                    if (v == 0)
                        return 0;
                    const int32_t L = v >= 0 ? static_cast<int32_t>(p.th0) : -static_cast<int32_t>(p.th0);
                    if (v > 0 && v > L + 50)
                        v = std::max(L + 50, 0);
                    if (v < 0 && v < L - 50)
                        v = std::min(L - 50, 0);
                    if ((v >= L && L >= 0) || (v <= L && L <= 0))
                        v = (v - L) / 2 + L;
                    return v;
                };
                int32_t inner = set(h1, h2, p.kernels.a != 0, g1i, g2i, false);
                int32_t outer = set(h3, h4, p.kernels.c != 0, g1o, g2o, true);
                if (p.kernels.b > 7)
                    inner = clip(inner);
                if (p.kernels.d > 5)
                    outer = clip(outer);
                // If lp is not negative, no outer box is darker than the centre; if lm is not
                // positive, none is brighter.
                const int32_t lp = *std::min_element(outerDiffs.begin(), outerDiffs.end());
                const int32_t lm = *std::max_element(outerDiffs.begin(), outerDiffs.end());
                // Halves the part of a correction that goes past the nearest outer difference: v =
                // 100 with lp = 60 gives 80. It leaves v alone when outer boxes lie on the other
                // side of the centre.
                auto limit = [&](int32_t v) {
                    if (v >= 0 && v >= lp && lp >= 0)
                        return (v - lp) / 2 + lp;
                    if (v < 0 && v <= lm && lm <= 0)
                        return (v - lm) / 2 + lm;
                    return v;
                };
                if (p.mode >= 2)
                    outer = limit(outer);
                if (p.mode >= 1)
                    inner = limit(inner);
                // Handles the case that limit leaves alone: an outer box lies opposite to the
                // direction of the inner correction. Mode 2 cuts 100 to 75, mode 3 cuts it to 50.
                if (p.mode == 2 && (inner >= 0 ? lp < 0 : lm > 0))
                    inner -= inner / 4;
                if (p.mode == 3 && (inner >= 0 ? lp < 0 : lm > 0))
                    inner -= inner / 2;
                // The outer correction's sign picks the direction and the stronger of the two that
                // way wins. Outer 20 with inner 50 gives 50, with inner -50 it gives 20; an outer
                // 0 counts as positive.
                const int32_t fin = outer >= 0 ? std::max(inner, outer) : std::min(inner, outer);
                out.set(x, j, c) = test::clamp16(c0 + fin);
            }
        }
    }
    return out;
}

/// A photograph's stand-in: soft edges, texture and grain.
uint16_t photoSample(int64_t x, int64_t y, int64_t c)
{
    // The grain depends only on position and sample, so each run sees the same picture. Its top
    // ten bits, less 512, give -512 .. 511.
    const uint32_t hsh = static_cast<uint32_t>((x * 2654435761u) ^ (y * 40503u + c * 9973u)) * 2246822519u;
    const double edge = 30000.0 * std::tanh((x - 20.0 + 6 * std::sin(y / 5.0)) / 2.0);
    const double bars = ((x + y) / 5 % 2) ? 6000.0 : 0.0;
    // The clamp is needed: the bright side of the edge plus a bar already comes to about 32768 +
    // 30000 + 6000 = 68768.
    return static_cast<uint16_t>(std::clamp(32768.0 + edge + bars + static_cast<int32_t>(hsh >> 22) - 512 + 900.0 * c,
                                            0.0, 65535.0));
}

// The estimates are published by pointer, so the fixture has to stay alive and in place until
// configure has read them.
struct Fixture
{
    TestHub hub;
    std::array<float, 4> estimates{1.0f, 1.0f, 1.0f, 1.0f};
    // The other elements stay at the neutral 1.0, which the stage skips, so reading the wrong
    // element would show as missing sharpening.
    explicit Fixture(float sharpness, int32_t strength, uint32_t level = 2)
    {
        estimates[level % 4] = sharpness;
        hub.publish(kIMautoSharpen, ImageId(kImage), 1);
        hub.publish(kIMsharpenLevel, ImageId(kImage), strength);
        hub.publishPointer(kIMsharpnessEstimate, ImageId(kImage), estimates.data());
    }
};

// The level has to match the element that Fixture filled; both default to 2.
TestImage photo(uint32_t format, int32_t w, int32_t h, uint32_t level = 2)
{
    TestImage image = work16Image(format, w, h, 300, 300, photoSample);
    image.map.setLevel(level);
    return image;
}

// The model uses planFor too, so a wrong plan would not show in the image comparisons. These
// literal values catch it.
TEST(Autosharp, PlansFromSharpnessAndStrength)
{
    const Tautosharp::Plan soft = Tautosharp::planFor(0.02f, 2);
    EXPECT_EQ(soft.k, 1);
    EXPECT_FLOAT_EQ(soft.gain, 1.5f);
    EXPECT_EQ(soft.mode, 1);
    EXPECT_EQ(soft.th0, 8192.0f);
    EXPECT_EQ(soft.windowLines, 11);
    const Tautosharp::Plan blurred = Tautosharp::planFor(0.0008f, 3);
    EXPECT_EQ(blurred.k, 4);
    EXPECT_FLOAT_EQ(blurred.gain, 1.7f);
    EXPECT_EQ(blurred.mode, 3);
    EXPECT_EQ(blurred.th0, 4096.0f);
    EXPECT_EQ(blurred.windowLines, 35);
}

struct PlanCase
{
    float sharpness;
    int32_t strength;
};

class AutosharpImages : public ::testing::TestWithParam<PlanCase>
{};

TEST_P(AutosharpImages, MatchTheWholeImageReferenceAtEveryStripHeight)
{
    const PlanCase c = GetParam();
    for (uint32_t format : {kFmtRgb48, kFmtGray16}) {
        Fixture f(c.sharpness, c.strength);
        Tautosharp stage(f.hub.hub(), kImage);
        ASSERT_EQ(stage.configure(0), kErrNone);
        const TestImage image = photo(format, 44, 38);
        const test::ChainRun run = test::runStage(stage, image, 5);
        ASSERT_TRUE(run.ok());
        ASSERT_FALSE(stage.isSkipped());
        const Tautosharp::Plan plan = Tautosharp::planFor(c.sharpness, c.strength);
        EXPECT_EQ(stage.plan().k, plan.k);
        const Plane got = planeOf(run, 44, static_cast<int32_t>(image.map.samples()));
        const Plane want = autosharpReference(planeOf(image), plan);
        EXPECT_EQ(got.data, want.data) << "k " << plan.k << " mode " << plan.mode << " format " << format;
        // Rules out a stage and a model that agree only because both left the image alone.
        EXPECT_NE(got.data, planeOf(image).data) << "something was sharpened";
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
    }
}

// k 0 mode 0; k 0 mode 1 (strength 1); k 2 mode 2; k 3 mode 3; k 4 at strength 4 (mode 1, full gain).
INSTANTIATE_TEST_SUITE_P(Plans, AutosharpImages,
                         ::testing::Values(PlanCase{0.1f, 2}, PlanCase{0.02f, 1}, PlanCase{0.007f, 2},
                                           PlanCase{0.003f, 2}, PlanCase{0.0008f, 4}));

TEST(Autosharp, SkipsWhatItMustNotSharpen)
{
    struct Case
    {
        const char* what;
        float sharpness;
        int32_t strength, autoSharpen, width, height;
        uint32_t level;
    };
    // Each row departs in one respect from settings that sharpen: estimate 0.02, strength 2,
    // switch on, level 2 and both sides above 34.
    const Case cases[] = {
        {"the neutral estimate", 1.0f, 2, 1, 40, 40, 2},     {"strength 0", 0.02f, 0, 1, 40, 40, 2},
        {"auto sharpen off", 0.02f, 2, 0, 40, 40, 2},         {"34 wide", 0.02f, 2, 1, 34, 100, 2},
        {"34 high", 0.02f, 2, 1, 100, 34, 2},                 {"never measured (0.0)", 0.0f, 2, 1, 40, 40, 2},
        {"a negative estimate", -0.5f, 2, 1, 40, 40, 2},      {"not a number", std::nanf(""), 2, 1, 40, 40, 2},
        {"a level outside 0..3", 0.02f, 2, 1, 40, 40, 5},
    };
    for (const Case& c : cases) {
        // Fixture would wrap level 5 to element 1, so the estimate goes to element 2 while the
        // image itself keeps level 5.
        Fixture f(c.sharpness, c.strength, c.level == 5 ? 2 : c.level);
        f.hub.set(kIMautoSharpen, ImageId(kImage), c.autoSharpen);
        Tautosharp stage(f.hub.hub(), kImage);
        ASSERT_EQ(stage.configure(0), kErrNone);
        const TestImage image = photo(kFmtRgb48, c.width, c.height, c.level);
        const test::ChainRun run = test::runStage(stage, image, 4);
        ASSERT_TRUE(run.ok()) << c.what;
        EXPECT_TRUE(stage.isSkipped()) << c.what;
        EXPECT_TRUE(run.bytes == image.bytes) << c.what;
    }
    Fixture f(0.02f, 2);
    Tautosharp stage(f.hub.hub(), kImage);
    ASSERT_EQ(stage.configure(1), kErrNone);
    EXPECT_FALSE(stage.enabled()) << "analysis purposes do not sharpen";
    ASSERT_EQ(stage.configure(0), kErrNone);
    // The samples of a pixel differ from each other, but each is constant over the area.
    // Differences are taken per sample, so they are all 0.
    const TestImage flat = work16Image(kFmtRgb48, 40, 40, 300, 300, [](int64_t, int64_t, int64_t c) {
        return static_cast<uint16_t>(20000 + c);
    });
    EXPECT_TRUE(test::runStage(stage, flat, 4).bytes == flat.bytes) << "a flat area stays as it is";
    f.estimates[2] = 0.5f;
    ASSERT_TRUE(test::runStage(stage, flat, 4).ok());
    EXPECT_EQ(stage.sharpness(), 0.02f) << "the estimates were copied at configure";
}

/// A stage whose buffers cannot be had.
class StarvedAutosharp : public Tautosharp
{
public:
    using Tautosharp::Tautosharp;

protected:
    bool allocateBuffers() override { return false; }
};

// Failing buffers must not fail the run. With chunks of 64 lines the run still has to report 50,
// not the number asked for.
TEST(Autosharp, AFailedSetUpPassesExactlyTheRequestThrough)
{
    for (int32_t chunk : {1, 3, 64}) {
        Fixture f(0.003f, 3);
        StarvedAutosharp stage(f.hub.hub(), kImage);
        ASSERT_EQ(stage.configure(0), kErrNone);
        const TestImage image = photo(kFmtRgb48, 40, 50);
        const test::ChainRun run = test::runStage(stage, image, 7, chunk);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run.lines, 50) << chunk;
        EXPECT_TRUE(run.bytes == image.bytes) << chunk;
    }
}

TEST(Autosharp, AnUpstreamThatEndsEarlyEndsTheImage)
{
    // An image that ends under 35 lines passes as it came, whatever the window; from 35 lines on, the
    // lines that came are the image, mirrored at their end.
    for (const float sharpness : {0.1f, 0.02f, 0.003f}) { // windows of 7, 11 and 35 lines
        const Tautosharp::Plan plan = Tautosharp::planFor(sharpness, 2);
        const int32_t n = plan.windowLines;
        Fixture f(sharpness, 2);
        Tautosharp stage(f.hub.hub(), kImage);
        ASSERT_EQ(stage.configure(0), kErrNone);
        const TestImage image = photo(kFmtRgb48, 40, 60);
        // Covers both sides of the window size and of the 35-line limit. For a 35-line window some
        // values repeat.
        for (const int32_t deliver : {1, n - 1, n, 34, 35, 41}) {
            const bool sharpened = deliver >= 35;
            for (const int32_t strip : {1, 5, 64}) {
                // The source lives for one pass and the stage for all of them, so it is unlinked
                // at the end of each pass.
                test::TestSource source(f.hub.hub(), image, 4);
                source.setDeliverLines(deliver);
                ASSERT_EQ(stage.setSource(&source), kErrNone);
                const test::ChainRun run = test::runChain(stage, strip);
                ASSERT_TRUE(run.ok());
                ASSERT_EQ(run.lines, deliver);
                // Cutting the image to the delivered lines makes the model mirror there: with 41
                // lines, row 41 reads row 40, not the undelivered line.
                TestImage head = image;
                head.map.setHeight(deliver);
                head.bytes.resize(static_cast<size_t>(head.map.bytesPerLine() * deliver));
                const Plane in = planeOf(head);
                const Plane want = sharpened ? autosharpReference(in, plan) : in;
                const Plane got = planeOf(run, 40, 3);
                EXPECT_EQ(got.data, want.data) << "N " << n << ", " << deliver << " lines, strips of " << strip;
                if (sharpened) {
                    EXPECT_NE(got.data, in.data) << "N " << n << ", " << deliver << " lines";
                }
                (void)stage.setSource(nullptr);
            }
        }
    }
}

/// An analysis pass measures, the image's attributes keep a copy of the estimates, a render sharpens
/// with them.
class MeasureToSharpen : public test::RecordFixture
{};

TEST_F(MeasureToSharpen, TheEstimateTravelsThroughTheAttributes)
{
    const uint32_t id = m_store->newImage();
    ASSERT_NE(id, 0u);
    (void)m_probe->CoPutValueKeyed(kIMautoSharpen, 1, id);
    (void)m_probe->CoPutValueKeyed(kIMsharpenLevel, 3, id);
    ASSERT_EQ(m_probe->CoGetValueKeyed(kIMautoSharpen, id), 1) << "the attributes keep the switch";
    const float* before = static_cast<const float*>(m_probe->CoGetPointerKeyed(kIMsharpnessEstimate, id));
    ASSERT_NE(before, nullptr);

    const TestImage image = photo(kFmtRgb48, 120, 90);
    // Held by pointer so that the measuring stage can be destroyed before the render reads the
    // estimates.
    auto measure = std::make_unique<TsharpMeasure>(m_hub.hub(), static_cast<int32_t>(id));
    ASSERT_EQ(measure->configure(1), kErrNone);
    const test::ChainRun analysis = test::runStage(*measure, image, 16);
    ASSERT_TRUE(analysis.ok());
    const float measured = measure->sharpness();
    EXPECT_GT(measured, 0.0f);
    measure.reset(); // the measuring stage's array is gone: the attributes hold their own copy

    const float* kept = static_cast<const float*>(m_probe->CoGetPointerKeyed(kIMsharpnessEstimate, id));
    ASSERT_NE(kept, nullptr);
    // Element 2 belongs to the default level of photo. The values are copied, not recomputed, so
    // exact comparison holds.
    EXPECT_EQ(kept[2], measured);

    Tautosharp render(m_hub.hub(), static_cast<int32_t>(id));
    ASSERT_EQ(render.configure(0), kErrNone);
    const test::ChainRun run = test::runStage(render, image, 16);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(render.sharpness(), measured);
    EXPECT_FALSE(render.isSkipped());
    EXPECT_EQ(planeOf(run, 120, 3).data, autosharpReference(planeOf(image), Tautosharp::planFor(measured, 3)).data);
}

} // namespace
} // namespace vortal
