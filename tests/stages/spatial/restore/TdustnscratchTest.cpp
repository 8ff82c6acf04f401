/*
 * Tests the dust and scratch repair from its separate passes up to the complete stage. The passes
 * (median, candidate marking, removal of dense marks, border clearing, edge estimate) are compared
 * with slow reference code or with results worked out by hand. The DustStage fixture then
 * publishes the switches and the parameter table on a hub and runs whole images through
 * Tdustnscratch, covering parameter choice, bypass, repair quality, the memory budget, errors and
 * cancels. The stage collects the complete image before it hands out a line, which is why failed
 * runs are expected to deliver none.
 */
#include "stages/spatial/restore/Tdustnscratch.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "stages/spatial/SpatialTestSupport.h"
#include "stages/spatial/restore/DustDetect.h"
#include "stages/spatial/restore/EdgeEstimate.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace vortal {
namespace {

using test::Plane;
using test::TestImage;

constexpr int32_t kId = 7;

// The seed fixes the content, so a failure can be repeated with the same plane.
std::vector<uint16_t> randomPlane(int32_t w, int32_t h, uint32_t seed)
{
    std::mt19937 g(seed);
    std::vector<uint16_t> p(static_cast<size_t>(w * h));
    for (auto& v : p)
        v = static_cast<uint16_t>(g() & 0xFFFF);
    return p;
}

/// The median of every window by std::nth_element over the reflected (and clamped) indices.
std::vector<uint16_t> referenceMedian(const std::vector<uint16_t>& in, int32_t w, int32_t h, int32_t k)
{
    // Mirrors with the border pixel repeated: for n = 5, -1 becomes 0, 5 becomes 4 and 6 becomes
    // 3. When the window is much larger than the image one reflection is not enough (n = 1, i = -2
    // gives 1), and the clamp brings the index back inside.
    const auto refl = [](int32_t i, int32_t n) {
        i = i < 0 ? -1 - i : i >= n ? 2 * n - i - 1 : i;
        return std::clamp(i, 0, n - 1);
    };
    const int32_t r = k / 2;
    std::vector<uint16_t> out(in.size());
    std::vector<uint16_t> win;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            win.clear();
            for (int32_t dy = -r; dy <= r; ++dy)
                for (int32_t dx = -r; dx <= r; ++dx)
                    win.push_back(in[static_cast<size_t>(refl(y + dy, h) * w + refl(x + dx, w))]);
            // k is odd, so the window holds an odd number of values and (size - 1) / 2 is the
            // exact middle: index 4 of 9 for k = 3. nth_element puts that one value in its sorted
            // place without sorting the rest.
            std::nth_element(win.begin(), win.begin() + (win.size() - 1) / 2, win.end());
            out[static_cast<size_t>(y * w + x)] = win[(win.size() - 1) / 2];
        }
    return out;
}

// The assertions leave this helper at the first wrong pixel, but the calling test goes on with its
// next size or kernel.
void expectReferenceMedian(const std::vector<uint16_t>& in, int32_t w, int32_t h, int32_t k, const char* what)
{
    std::vector<uint16_t> out(in.size());
    ASSERT_EQ(dust::medianFilter(in.data(), out.data(), w, h, k, {}), kErrNone);
    const std::vector<uint16_t> want = referenceMedian(in, w, h, k);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], want[i]) << what << " " << w << "x" << h << " k " << k << " at " << i % w << ","
                                   << i / w;
}

TEST(DustMedian, EqualsNthElementOverTheReflectedWindow)
{
    // Several of these images are far smaller than the largest window, 1 x 1 against 15 x 15 for
    // one, so the reflection and the clamp are both exercised.
    for (const auto& [w, h] : {std::pair{17, 11}, std::pair{2, 2}, std::pair{1, 9}, std::pair{9, 1},
                               std::pair{1, 1}, std::pair{40, 3}})
        for (int32_t k : {1, 3, 5, 7, 9, 11, 13, 15})
            expectReferenceMedian(randomPlane(w, h, static_cast<uint32_t>(w * 100 + k)), w, h, k, "random");
    // Windows exactly the image's size and one step below it.
    for (int32_t k : {3, 7, 11, 15})
        for (int32_t n : {k, k - 1})
            expectReferenceMedian(randomPlane(n, n, static_cast<uint32_t>(n * 7 + k)), n, n, k, "window-sized");
    std::vector<uint16_t> in(16), out(16);
    // A cancel callback that returns true at once has to be noticed even on a 4 x 4 image, with a
    // small and a larger kernel.
    EXPECT_EQ(dust::medianFilter(in.data(), out.data(), 4, 4, 3, [] { return true; }), kErrCancelled);
    EXPECT_EQ(dust::medianFilter(in.data(), out.data(), 4, 4, 9, [] { return true; }), kErrCancelled);
    // An even kernel and one above 15 are rejected, while an image without columns or rows is a
    // success with nothing to do.
    EXPECT_EQ(dust::medianFilter(in.data(), out.data(), 4, 4, 4, {}), kErrInvalid);
    EXPECT_EQ(dust::medianFilter(in.data(), out.data(), 4, 4, 17, {}), kErrInvalid);
    EXPECT_EQ(dust::medianFilter(in.data(), out.data(), 0, 4, 7, {}), kErrNone);
    EXPECT_EQ(dust::medianFilter(in.data(), out.data(), 4, 0, 3, {}), kErrNone);
}

TEST(DustMedian, ValuesAtTheHistogramGroupEdges)
{
    // The median walks a histogram a value, 16 values or 256 values at a time: values on both sides of
    // those groups' edges, the extremes, flat areas and full-range steps make it stop at every level.
    constexpr int32_t w = 61, h = 23;
    std::mt19937 g(11);
    // Calls the generator function in row order. The cases below share one random generator and
    // are built in the order they are listed, so their contents are the same in each run.
    const auto plane = [&](auto value) {
        std::vector<uint16_t> p(static_cast<size_t>(w * h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                p[static_cast<size_t>(y * w + x)] = value(x, y);
        return p;
    };
    const uint16_t edges[] = {0, 1, 15, 16, 17, 255, 256, 257, 4095, 4096, 65279, 65280, 65534, 65535};
    // The ramp peaks at 60 * 1000 + 22 * 13 = 60286 and so does not wrap. The narrow case stays
    // within a single group of 256 values but crosses three groups of 16.
    const std::pair<const char*, std::vector<uint16_t>> cases[] = {
        {"group edges", plane([&](int32_t, int32_t) { return edges[g() % std::size(edges)]; })},
        {"extremes", plane([&](int32_t, int32_t) { return static_cast<uint16_t>(g() % 2 ? 65535 : 0); })},
        {"flat", plane([](int32_t, int32_t) { return uint16_t{4096}; })},
        {"steps", plane([](int32_t x, int32_t y) { return static_cast<uint16_t>((x / 5 + y / 4) % 2 ? 65535 : 0); })},
        {"ramp", plane([](int32_t x, int32_t y) { return static_cast<uint16_t>(x * 1000 + y * 13); })},
        {"narrow", plane([&](int32_t, int32_t) { return static_cast<uint16_t>(30000 + g() % 40); })},
    };
    for (const auto& [what, in] : cases)
        for (int32_t k : {3, 5, 11, 15})
            expectReferenceMedian(in, w, h, k, what);
}

/// A speck of height delta on flat luminance b, kernel 3, t1 10: sL = delta / 3, sM = 0.
double speckScore(double delta)
{
    // The general score with sM = 0. One pixel in nine raised by delta has a squared deviation sum
    // of 8/9 delta², and dividing by 8, the count less one, gives the variance delta² / 9. For
    // heights well above 1 the factor is almost 1, so the score is nearly delta itself.
    return (1.0 - 0.01 / (delta * delta / 9.0 + 0.01)) * delta;
}

// The base of 640 is a quarter of the 2560 passed in the settings, and the logistic term
// multiplies it by a factor between 1 and 2. For a print the threshold falls from about 1231 at
// black to 689 at white; film turns the slope round. At mid-scale both give 960.
double speckThreshold(double b, bool film)
{
    const double s = film ? -5.0 : 5.0;
    return 640.0 * (1.0 + 1.0 / (1.0 + std::exp(s * (b / 65536.0 - 0.5))));
}

// Puts one speck in the centre of a flat 9 x 9 plane and tells whether it gets marked. The median
// plane is supplied as flat instead of being computed, so the outcome depends on the marking pass
// alone.
bool speckMarked(uint16_t b, int32_t delta, bool film)
{
    constexpr int32_t n = 9;
    std::vector<uint16_t> lum(n * n, b), med(n * n, b);
    lum[4 * n + 4] = static_cast<uint16_t>(b + delta);
    std::vector<uint8_t> flags(n * n);
    const dust::CandidateSettings settings{3, 2560.0, 0.5, film};
    EXPECT_EQ(dust::markCandidates(lum.data(), med.data(), flags.data(), n, n, settings, {}), kErrNone);
    // The neighbours have the speck in their windows too, but their own height over the median is
    // 0, so their score is 0 and they must stay unmarked.
    for (size_t i = 0; i < flags.size(); ++i) {
        EXPECT_TRUE(i == 4 * n + 4 || flags[i] == 0) << i;
    }
    return flags[4 * n + 4] == dust::kMarked;
}

TEST(DustCandidates, ThresholdInClosedForm)
{
    for (const bool film : {false, true})
        for (const uint16_t b : {uint16_t{8000}, uint16_t{30000}, uint16_t{50000}}) {
            const double thr = speckThreshold(b, film);
            int32_t edge = 1; // the smallest height whose score passes the threshold
            // The score grows with the height, so the loop ends, and edge - 1 is the largest
            // height that must not be marked.
            while (!(speckScore(edge) > thr))
                ++edge;
            // Film looks for pixels darker than the median and a print for brighter ones. The
            // height of edge + 50 would pass the threshold easily, so the sign alone keeps that
            // speck unmarked.
            if (film) {
                EXPECT_FALSE(speckMarked(b, edge + 50, true)) << "a bright speck on film counts as 0";
                EXPECT_TRUE(speckMarked(b, -edge, true)) << b;
                EXPECT_FALSE(speckMarked(b, -(edge - 1), true)) << b;
            } else {
                EXPECT_TRUE(speckMarked(b, edge, false)) << b;
                EXPECT_FALSE(speckMarked(b, edge - 1, false)) << b;
            }
        }
}

TEST(DustCandidates, SlidingSumsEqualTheWindowFormula)
{
    constexpr int32_t w = 41, h = 23;
    std::vector<uint16_t> lum = randomPlane(w, h, 3);
    // Squeezes the noise into 20000 to 24095, which leaves height differences on both sides of a
    // threshold that lies between 75 and 150.
    for (auto& v : lum)
        v = static_cast<uint16_t>(20000 + v / 16);
    for (const bool film : {false, true})
        for (int32_t k : {3, 7, 15}) {
            std::vector<uint16_t> med(lum.size());
            ASSERT_EQ(dust::medianFilter(lum.data(), med.data(), w, h, k, {}), kErrNone);
            std::vector<uint8_t> flags(lum.size());
            const dust::CandidateSettings cs{k, 300.0, 0.5, film};
            ASSERT_EQ(dust::markCandidates(lum.data(), med.data(), flags.data(), w, h, cs, {}), kErrNone);
            const int32_t r = k / 2;
            int marks = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y * w + x);
                    uint8_t want = 0;
                    // A pixel whose window would reach over the image border is expected to stay
                    // 0, whatever its height.
                    if (y >= r && y < h - r && x >= r && x < w - r) {
                        const double m = med[i];
                        // The brightness term takes the median at the pixel, not the pixel itself,
                        // so a speck does not shift its own threshold.
                        const double thr = 75.0 * (1.0 + 1.0 / (1.0 + std::exp((m / 65536.0 - 0.5) * (film ? -5.0 : 5.0))));
                        const double d = std::max(film ? m - lum[i] : lum[i] - m, 0.0);
                        const double sl = dust::windowStdDev(lum.data(), r, y, x, w);
                        const double sm = dust::windowStdDev(med.data(), r, y, x, w);
                        // If both planes vary by the same amount the fraction is 1 and the score
                        // 0, so plain texture is not marked. If the median is flat while the
                        // luminance varies, the score comes close to the full height d.
                        const double score = (1.0 - (2.0 * sl * sm + 0.01) / (sl * sl + sm * sm + 0.01)) * d;
                        want = score > thr ? dust::kMarked : 0;
                    }
                    marks += want != 0;
                    ASSERT_EQ(flags[i], want) << x << "," << y << " k " << k;
                }
            // Without this check the comparison could pass on planes where nothing is marked at
            // all.
            EXPECT_GT(marks, 0) << "k " << k;
        }
}

TEST(DustDense, RemovalEqualsBruteForceCounts)
{
    constexpr int32_t w = 60, h = 45, r = 3;
    std::mt19937 g(5);
    std::vector<uint8_t> flags(w * h);
    for (auto& f : flags)
        f = (g() % 9 == 0) ? dust::kMarked : 0;
    for (double volume : {1.0, 2.5, 5.0}) {
        std::vector<uint8_t> got = flags;
        ASSERT_TRUE(dust::removeDenseDetect(got.data(), h, w, r, volume));
        // The reach is a tenth of the shorter side, 45 / 10 = 4, so the window is 9 x 9. The
        // limits are 3 * volume cut to whole numbers: 3, 7 and 15, around the nine or so marks
        // that a density of one in nine gives.
        const int32_t big = std::min(w, h) / 10;
        const auto limit = static_cast<int64_t>(r * big / 4.0 * volume);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Counts in the untouched flags, not in the result, so marks already removed must
                // not lower the count of the pixels after them. At the image border the window is
                // cut off but the limit stays the same.
                int64_t count = 0;
                for (int32_t yy = std::max(y - big, 0); yy <= std::min(y + big, h - 1); ++yy)
                    for (int32_t xx = std::max(x - big, 0); xx <= std::min(x + big, w - 1); ++xx)
                        count += flags[static_cast<size_t>(yy * w + xx)] == dust::kMarked;
                const uint8_t f = flags[static_cast<size_t>(y * w + x)];
                const uint8_t want = (f == dust::kMarked && count > limit) ? 0 : f;
                ASSERT_EQ(got[static_cast<size_t>(y * w + x)], want) << x << "," << y << " volume " << volume;
            }
    }
    // 9 / 10 is 0, so the window is the pixel itself; its own mark counts 1, which is above the
    // limit of 0.
    std::vector<uint8_t> tiny(81, dust::kMarked);
    ASSERT_TRUE(dust::removeDenseDetect(tiny.data(), 9, 9, 1, 5.0));
    EXPECT_EQ(std::count(tiny.begin(), tiny.end(), dust::kMarked), 0) << "a side below 10: limit 0";
}

TEST(DustBorder, ClearsAreClampedIntoTinyImages)
{
    // In all these shapes each pixel lies within 5 of some border, so no mark may survive, and the
    // border strips are wider than the image.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 3}, std::pair{1, 50}, std::pair{50, 1}}) {
        std::vector<uint8_t> flags(static_cast<size_t>(w * h), dust::kMarked);
        dust::clearBorderMarks(flags.data(), h, w, 5);
        EXPECT_EQ(std::count(flags.begin(), flags.end(), dust::kMarked), 0);
    }
}

// One 7 x 7 patch with its flags and the value expected for its centre pixel.
struct EstimateCase
{
    const char* name;
    std::vector<uint16_t> grey; // 7 x 7 (r = 2 with one row and column of margin each side)
    std::vector<uint8_t> flags;
    uint16_t want;
};

TEST(EdgeEstimate, SharedCases)
{
    // The weight of a pixel is looked up by its flag: 0 and 20 count fully, and anything else,
    // such as the 17 used below, counts as 0.
    std::array<double, 256> soft{};
    soft[0] = soft[20] = 1.0;
    constexpr int32_t n = 7;
    auto flat = [](uint16_t v) { return std::vector<uint16_t>(n * n, v); };
    auto only = [](int32_t at, uint8_t f) {
        std::vector<uint8_t> v(n * n, 0);
        v[static_cast<size_t>(at)] = f;
        return v;
    };
    std::vector<uint16_t> uneven = flat(1000);
    // The centre is flagged 17 and drops out, so 24 pixels remain and the surplus of 3 adds 3 / 24
    // = 0.125 to the mean.
    uneven[2 * n + 2] = 1003; // window mean 1000.12 -> 1000 (truncated)
    // Rows near 10000 above, 50000 below and a row of its own in between, 30000 to 30060. A plain
    // mean over the 5 x 5 window would give 30006, so the expected 30030 shows that the estimate
    // followed the row.
    std::vector<uint16_t> step(n * n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            step[static_cast<size_t>(y * n + x)] = static_cast<uint16_t>(y < 3 ? 10000 + x : y == 3 ? 30000 + 10 * x : 50000);
    std::vector<uint8_t> allMarked(n * n, 17);
    const std::vector<EstimateCase> cases = {
        {"flat: the window mean", flat(4321), only(24, 17), 4321},
        {"truncation", uneven, only(24, 17), 1000},
        {"no usable pixel keeps its value", flat(777), allMarked, 777},
        {"horizontal step edge: its own row", step, only(24, 17), 30030},
    };
    for (const EstimateCase& c : cases) {
        // Index 24 is row 3, column 3. The patch pointers name the centre pixel, and the estimate
        // reads around it in both directions, so the arrays need their margin on all sides.
        const EdgePatch patch{c.grey.data() + 24, n, 1, c.flags.data() + 24, n, soft.data()};
        EXPECT_EQ(estimateAlongEdge(patch, 2, 256.0)[0], c.want) << c.name;
    }
}

DustRow row(int32_t res, int32_t kernel, int32_t volume, int32_t t1)
{
    return DustRow{res, kernel, volume, t1};
}

// Publishes what the stage reads: the repair is on, infrared cleaning and Kodachrome are off, the
// level is the middle one, 2, and the table has rows in rising order of resolution. Tests change
// single values before they configure a stage.
class DustStage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_hub.publish(kIMdustAndScratchEnable, ImageId(kId), 1);
        m_hub.publish(kIMhwDustAndScratchEnable, ImageId(kId), 0);
        m_hub.publish(kIMkodachrome, ImageId(kId), 0);
        m_hub.publish(kIMdustAndScratchLevel, ImageId(kId), 2);
        m_hub.publish(kIMuseQUM, 0);
        m_hub.publish(kIMcancelLevel, 0);
        setTable({row(0, 3, 4, 10), row(300, 5, 4, 10), row(600, 7, 4, 10), row(1200, 9, 3, 5)});
    }
    void setTable(std::vector<DustRow> rows)
    {
        // The hub receives a bare pointer, so the rows are moved into the member first and its
        // data is published afterwards; the argument itself is gone when this returns.
        m_rows = std::move(rows);
        m_hub.publish(kIMdustScratchTableSize, static_cast<int32_t>(m_rows.size()));
        m_hub.publishPointer(kIMdustScratchTable, m_rows.data());
    }
    test::TestHub m_hub;
    std::vector<DustRow> m_rows;
};

TEST_F(DustStage, ParametersFollowTheRowsClampsAndLevel)
{
    // The table, image resolution and level that go in, then the kernel, volume and grey threshold
    // that must come out.
    struct Case
    {
        std::vector<DustRow> rows;
        uint32_t res;
        int32_t level;
        int32_t kernel;
        double volume;
        double grey;
    };
    // Grey is the last column times 256, held between 1 and 65535: 300 would give 76800. At level
    // 2 kernel 8 ends as 3 and 17 as 15, and volume 0 becomes 1 and 9 becomes 5. Level 1 takes the
    // kernel down by 2, or halves the volume when the kernel is already 3. Level 3 takes the
    // kernel up by 2, or raises the volume from 5 to 6 when the kernel is already 15.
    const std::vector<Case> cases = {
        {{row(100, 7, 4, 10), row(600, 9, 4, 10)}, 50, 2, 7, 4.0, 2560.0},  // below the first row: row 0
        {{row(0, 7, 4, 10), row(600, 9, 4, 10)}, 600, 2, 9, 4.0, 2560.0},   // equal: that row
        {{row(0, 7, 4, 10), row(600, 9, 4, 10)}, 9600, 2, 9, 4.0, 2560.0},  // above the last: the last
        {{row(0, 8, 0, 0)}, 300, 2, 3, 1.0, 1.0},
        {{row(0, 17, 9, 300)}, 300, 2, 15, 5.0, 65535.0},
        {{row(0, 3, 0, 10)}, 300, 1, 3, 0.5, 2560.0},
        {{row(0, 3, 4, 10)}, 300, 1, 3, 2.0, 2560.0},
        {{row(0, 7, 4, 10)}, 300, 1, 5, 4.0, 2560.0},
        {{row(0, 15, 5, 10)}, 300, 3, 15, 6.0, 2560.0},
        {{row(0, 11, 3, 5)}, 300, 3, 13, 3.0, 1280.0},
    };
    for (const Case& c : cases) {
        setTable(c.rows);
        m_hub.set(kIMdustAndScratchLevel, ImageId(kId), c.level);
        Tdustnscratch stage(m_hub.hub(), kId);
        ASSERT_EQ(stage.configure(0), kErrNone);
        const TestImage img = test::work16Image(kFmtRgb48, 12, 12, c.res, c.res);
        // The row depends on the image's resolution, so the parameters are read after a run and
        // not straight after configure.
        const test::ChainRun run = test::runStage(stage, img, 12);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(stage.kernelSize(), c.kernel) << c.res;
        EXPECT_DOUBLE_EQ(stage.volumeThreshold(), c.volume) << c.res;
        EXPECT_DOUBLE_EQ(stage.greyThreshold(), c.grey) << c.res;
    }
}

TEST_F(DustStage, BypassAndMissingTable)
{
    {
        const TestImage img = test::work16Image(kFmtRgb48, 10, 10);
        // With infrared cleaning on, this stage steps aside unless the image is Kodachrome.
        m_hub.set(kIMhwDustAndScratchEnable, ImageId(kId), 1);
        Tdustnscratch stage(m_hub.hub(), kId);
        ASSERT_EQ(stage.configure(0), kErrNone);
        EXPECT_FALSE(stage.enabled()) << "infrared on, not Kodachrome";
        m_hub.set(kIMkodachrome, ImageId(kId), 1);
        ASSERT_EQ(stage.configure(0), kErrNone);
        EXPECT_TRUE(stage.enabled()) << "infrared on, Kodachrome";
    }
    // Infrared and Kodachrome are both still on from the block above, so the stage is enabled and
    // needs its table. A count of 0 or 1025 passes configure and is refused at init.
    for (int32_t count : {0, 1025}) {
        m_hub.set(kIMdustScratchTableSize, count);
        Tdustnscratch stage(m_hub.hub(), kId);
        ASSERT_EQ(stage.configure(0), kErrNone);
        const test::ChainRun run = test::runStage(stage, test::work16Image(kFmtRgb48, 10, 10), 4);
        EXPECT_EQ(run.init, kErrNoMemory) << count;
    }
}

// A gentle slope with a slow wave: neighbours differ by less than 30 and the values stay below
// 28000, so nothing in it looks like a speck.
uint16_t smoothPrint(int64_t x, int64_t y, int64_t c)
{
    return static_cast<uint16_t>(22000 + 9 * x + 6 * y + 1500 * c + 400 * std::sin(x / 23.0 + y / 31.0));
}

TEST_F(DustStage, PlantedDefectsOnAPrintComeBackAndTheRestIsUntouched)
{
    constexpr int32_t w = 160, h = 120;
    const TestImage clean = test::work16Image(kFmtRgb48, w, h, 600, 600, smoothPrint);
    Plane dirty = test::planeOf(clean);
    std::vector<uint8_t> painted(static_cast<size_t>(w * h), 0);
    // Paints a defect in all three channels, far above the print's values, and remembers the pixel
    // for the checks below.
    auto paint = [&](int32_t x, int32_t y) {
        for (int32_t c = 0; c < 3; ++c)
            dirty.set(x, y, c) = 62000;
        painted[static_cast<size_t>(y * w + x)] = 1;
    };
    const std::pair<int32_t, int32_t> specks[] = {{30, 30}, {80, 40}, {120, 90}, {50, 95}};
    // Specks alternate between a cross of 5 pixels (radius 1) and a disc of 13 pixels (radius 2).
    for (size_t i = 0; i < std::size(specks); ++i) {
        const int32_t rad = i % 2 == 0 ? 1 : 2;
        for (int32_t dy = -rad; dy <= rad; ++dy)
            for (int32_t dx = -rad; dx <= rad; ++dx)
                if (dx * dx + dy * dy <= rad * rad)
                    paint(specks[i].first + dx, specks[i].second + dy);
    }
    // A horizontal scratch, 20 pixels long and one pixel high.
    for (int32_t x = 95; x < 115; ++x)
        paint(x, 20);
    TestImage img = clean;
    std::memcpy(img.bytes.data(), dirty.data.data(), img.bytes.size());

    Tdustnscratch stage(m_hub.hub(), kId);
    ASSERT_EQ(stage.configure(0), kErrNone);
    const test::ChainRun run = test::runStage(stage, img, 16);
    ASSERT_TRUE(run.ok());
    // 600 dpi selects the row with kernel 7, and level 2 leaves it unchanged. The reach of 3 used
    // below is half of that kernel.
    EXPECT_EQ(stage.kernelSize(), 7);
    const Plane out = test::planeOf(run, w, 3);
    const Plane ref = test::planeOf(clean);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // True within 3 pixels of a painted one. The repair may touch such neighbours, so they
            // are held to neither of the two checks that follow.
            bool near = false;
            for (int32_t dy = -3; dy <= 3 && !near; ++dy)
                for (int32_t dx = -3; dx <= 3 && !near; ++dx) {
                    const int32_t yy = y + dy, xx = x + dx;
                    near = yy >= 0 && yy < h && xx >= 0 && xx < w && painted[static_cast<size_t>(yy * w + xx)];
                }
            for (int32_t c = 0; c < 3; ++c) {
                if (painted[static_cast<size_t>(y * w + x)]) {
                    // A repaired pixel is compared with the print before painting and may be off
                    // by 256, small against the defect's height of more than 34000.
                    EXPECT_LE(std::abs(out.at(x, y, c) - ref.at(x, y, c)), 256) << x << "," << y;
                } else if (!near) {
                    // Away from the defects the output must equal the input exactly, not just
                    // closely.
                    ASSERT_EQ(out.at(x, y, c), dirty.at(x, y, c)) << x << "," << y;
                }
            }
        }
    ExpectStripHeightChangesNothing(stage, img);
    ExpectSecondJobChangesNothing(stage, img);
}

TEST_F(DustStage, FlatAndTinyImagesAndTheBudget)
{
    // These sizes include images smaller than the smallest kernel, in colour and in grey; flat
    // content leaves nothing to repair, so the bytes come back unchanged.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 3}, std::pair{1, 50}, std::pair{50, 1}, std::pair{40, 30}}) {
        for (uint32_t format : {kFmtRgb48, kFmtGray16}) {
            const TestImage img = test::work16Image(format, w, h, 300, 300, [](int64_t, int64_t, int64_t) {
                return uint16_t{30000};
            });
            Tdustnscratch stage(m_hub.hub(), kId);
            ASSERT_EQ(stage.configure(0), kErrNone);
            const test::ChainRun run = test::runStage(stage, img, 3);
            ASSERT_TRUE(run.ok());
            EXPECT_TRUE(run.bytes == img.bytes) << w << "x" << h;
        }
    }
    const TestImage img = test::work16Image(kFmtRgb48, 20, 8);
    // One byte under the need is refused, and exactly the need is enough. The refusal shows up in
    // the pull, not in init.
    m_hub.hub()->Services().wholeImageBudget = Tdustnscratch::bytesNeeded(20, 8, 6) - 1;
    Tdustnscratch stage(m_hub.hub(), kId);
    ASSERT_EQ(stage.configure(0), kErrNone);
    EXPECT_EQ(test::pullStage(stage, img, 4).pull, kErrNoMemory);
    m_hub.hub()->Services().wholeImageBudget = Tdustnscratch::bytesNeeded(20, 8, 6);
    EXPECT_TRUE(test::runStage(stage, img, 4).ok());
}

TEST_F(DustStage, FailuresCancelsAndShortInputs)
{
    const TestImage img = test::work16Image(kFmtRgb48, 20, 12, 300, 300, smoothPrint);
    Tdustnscratch stage(m_hub.hub(), kId);
    ASSERT_EQ(stage.configure(0), kErrNone);
    // Attaches a source, pulls in strips of 5 lines and detaches again, because the source is
    // local to its block and dies before the stage does. The same stage serves all blocks, so each
    // run also shows that it recovered from the failure or cancel before it.
    auto runWith = [&](test::TestSource& source) {
        EXPECT_EQ(stage.setSource(&source), kErrNone);
        const test::ChainRun run = test::pullChain(stage, 5);
        EXPECT_EQ(stage.setSource(nullptr), kErrNone);
        return run;
    };
    {
        test::TestSource source(m_hub.hub(), img, 3);
        source.failAtPull(2, kErrDiskSpace);
        const test::ChainRun run = runWith(source);
        EXPECT_EQ(run.pull, kErrDiskSpace) << "a failing upstream pull";
        // The first strip arrived without error, but the stage was still collecting and so had
        // delivered no line.
        EXPECT_EQ(run.lines, 0);
    }
    {
        test::TestSource source(m_hub.hub(), img, 3);
        source.cancelAtPull(2);
        EXPECT_EQ(runWith(source).pull, kErrCancelled) << "cancel during the collection";
        // The hub is shared by the blocks, so the cancel level goes back to 0 or the next run
        // would be cancelled too.
        m_hub.set(kIMcancelLevel, 0);
    }
    {
        test::TestSource source(m_hub.hub(), img, 3);
        // 12 lines in strips of 3 arrive in four pulls. Raising the cancel level at the fourth
        // lets the collection finish, so the cancel is met in the passes that follow.
        source.atPull(4, [&] { m_hub.set(kIMcancelLevel, 1); });
        const test::ChainRun run = runWith(source);
        EXPECT_EQ(run.pull, kErrCancelled) << "cancel in the whole-image passes";
        EXPECT_EQ(run.lines, 0) << "nothing of an unrepaired image";
        m_hub.set(kIMcancelLevel, 0);
    }
    {
        test::TestSource source(m_hub.hub(), img, 3);
        // The source stops after 7 of the 12 lines. This is not an error: the height in the map
        // after term follows the lines received.
        source.setDeliverLines(7);
        const test::ChainRun run = runWith(source);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run.lines, 7) << "the lines that came are the image";
        EXPECT_EQ(run.mapAfterTerm.height(), 7);
        // Compares just the bytes delivered with the start of the input; the smooth print has no
        // defects, so they must match.
        EXPECT_TRUE(std::equal(run.bytes.begin(), run.bytes.end(), img.bytes.begin()));
    }
    {
        test::TestSource source(m_hub.hub(), img, 3);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        ASSERT_EQ(stage.init(), kErrNone);
        EXPECT_EQ(stage.term(), kErrNone) << "term before any pull ends the upstream once";
        EXPECT_EQ(stage.setSource(nullptr), kErrNone);
    }
    // Calls the marking and repair passes directly with a callback that cancels at once; both must
    // report the cancel instead of success.
    const auto cancelNow = [] { return true; };
    std::vector<uint16_t> plane(100, 1000);
    std::vector<uint8_t> flags(100, dust::kMarked);
    const dust::CandidateSettings settings{3, 2560.0, 0.5, false};
    EXPECT_EQ(dust::markCandidates(plane.data(), plane.data(), flags.data(), 10, 10, settings, cancelNow),
              kErrCancelled);
    EXPECT_EQ(dust::repairMarked(plane.data(), 10, 1, flags.data(), 10, 10, 1, cancelNow), kErrCancelled);
}

} // namespace
} // namespace vortal
