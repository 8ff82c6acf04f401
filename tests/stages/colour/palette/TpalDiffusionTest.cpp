/*
 * Checks how a diffusion stage gets its palette: a fixed one chosen by the published kind, or an
 * adaptive one gathered from the image's own pixels. For the adaptive kind, a run configured for
 * analysis sorts pixels into 4096 coarse cells and ends with a palette built and published; a
 * later configure for render makes the stage diffuse to it. Expected colours are worked out
 * separately, as plain cell means or by a simple clustering build. A listener on the hub counts
 * the announcements.
 */
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/palette/TpalDiffusion.h"
#include "stages/colour/tables/PaletteReader.h"
#include "support/StageHarness.h"
#include "../output/OutputTestSupport.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace vortal {
namespace {

using test::imageOf16;
using test::TestHub;
using test::TestImage;
using test::work16Map;

constexpr ImageId kImage{12};

// The listener is declared after the hub it is built from and subscribes before a stage exists, so
// it also hears what a stage announces while being constructed. Tests that count reset it after
// that.
struct Setting
{
    TestHub hub;
    explicit Setting(int32_t kind, int32_t type = 4)
    {
        hub.publish(kIMimageType, kImage, type);
        hub.publish(kIMditherNoise, kImage, 0);
        hub.publish(kIMditherSerpentine, kImage, 1);
        hub.publish(kIMpaletteType, kImage, kind);
        listener.CoSubscribeKeyed(kIMpaletteChanged, kImage.key());
    }
    /// Counts the palette announcements for the image.
    struct Listener : cCollaborator
    {
        using cCollaborator::cCollaborator;
        void CoReceiveMessage(int32_t id, uint32_t key) override { heard += id == kIMpaletteChanged && key == kImage.key(); }
        int64_t heard = 0;
    } listener{hub.hub()};
};

/// A 16-bit pixel inside cell (r, g, b) of the 4096 cells, at offsets within the cell.
std::array<uint16_t, 3> inCell(int r, int g, int b, uint16_t dr, uint16_t dg, uint16_t db)
{
    // Offsets must stay below 0x1000 or they would change the cell: r = 5 with dr = 0xABC gives
    // 0x5ABC.
    return {static_cast<uint16_t>(r << 12 | dr), static_cast<uint16_t>(g << 12 | dg),
            static_cast<uint16_t>(b << 12 | db)};
}

TestImage imageOfPixels(const std::vector<std::array<uint16_t, 3>>& pixels, int32_t width)
{
    // The height is the pixel count divided by the width, rounded down, so callers supply whole
    // lines; no pixels gives a height of 0.
    std::vector<uint16_t> samples;
    for (const auto& p : pixels)
        samples.insert(samples.end(), p.begin(), p.end());
    return imageOf16(work16Map(kFmtRgb48, width, static_cast<int32_t>(pixels.size()) / width), samples);
}

/// Runs an analysis pass over the image, then the render configuration.
void analyse(TpalDiffusion& stage, const TestImage& image)
{
    // Only the analysis configuration is made here; a test that goes on to diffuse configures for
    // render itself. A failed assertion returns from this helper alone, and the calling test
    // carries on.
    ASSERT_EQ(stage.configure(kPurposeAnalysis), kErrNone);
    EXPECT_TRUE(stage.collecting());
    ASSERT_TRUE(test::runStage(stage, image, 7).ok());
    EXPECT_FALSE(stage.collecting());
}

// With 60 filled cells, fewer than the 240 clusters of a full build, nothing has to be merged and
// each cell keeps its own mean.
TEST(TpalDiffusion, FewCellsGiveTheirExactMeansThenStandardColours)
{
    Setting s(TpalDiffusion::kKindAdaptive);
    TpalDiffusion stage(s.hub.hub(), kImage);
    s.listener.heard = 0; // the stage's publication announced itself
    // 60 cells, cell c holding c + 1 pixels of varied colours inside it.
    std::mt19937 random(2);
    std::vector<std::array<uint16_t, 3>> pixels;
    struct Sum
    {
        double n = 0, r = 0, g = 0, b = 0;
    };
    std::map<size_t, Sum> sums;
    for (int c = 0; c < 60; ++c) {
        for (int i = 0; i <= c; ++i) {
            // The 60 cells are distinct, since c % 16 and c / 16 set red and blue and together
            // identify c.
            const auto p = inCell(c % 16, (c * 7) % 16, (c / 16) * 3, static_cast<uint16_t>(random() & 0xFFF),
                                  static_cast<uint16_t>(random() & 0xFFF), static_cast<uint16_t>(random() & 0xFFF));
            pixels.push_back(p);
            Sum& sum = sums[TpalDiffusion::cellOfPixel(p[0], p[1], p[2])];
            sum.n += 1;
            // Sums use the high byte, the precision of a palette entry, and not the 16-bit sample.
            sum.r += p[0] >> 8;
            sum.g += p[1] >> 8;
            sum.b += p[2] >> 8;
        }
    }
    // 1 + 2 + ... + 60 pixels: whole lines of 10.
    ASSERT_EQ(pixels.size() % 10, 0u);
    ASSERT_EQ(sums.size(), 60u);
    analyse(stage, imageOfPixels(pixels, 10));
    EXPECT_EQ(stage.clusterCount(), 60);
    EXPECT_EQ(s.listener.heard, 1);
    const Tpalette256& palette = stage.adaptivePalette();
    ASSERT_EQ(palette.count(), 256);
    // The order of the clusters isn't part of this check, so sorted collections are compared; a
    // multiset also keeps two cells with equal means as two.
    std::multiset<std::array<int, 3>> expected, got;
    for (const auto& [cell, sum] : sums)
        expected.insert({static_cast<int>(std::trunc(sum.r / sum.n + 0.5)), static_cast<int>(std::trunc(sum.g / sum.n + 0.5)),
                         static_cast<int>(std::trunc(sum.b / sum.n + 0.5))});
    Tpalette256 topped;
    for (int32_t i = 0; i < 60; ++i) {
        got.insert({palette.entry(i).red, palette.entry(i).green, palette.entry(i).blue});
        (void)topped.append(palette.entry(i).red, palette.entry(i).green, palette.entry(i).blue);
    }
    EXPECT_EQ(got, expected);
    // The copy starts from the 60 clusters in the stage's own order, so entries 60 to 255 must be
    // what the standard fill adds to just those.
    topped.fillStandardColours();
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_TRUE(palette.entry(i).sameColour(topped.entry(i))) << "entry " << i;
    // Published for the image, and diffused to in the render pass.
    EXPECT_EQ(ReadImagePalette(s.hub, kImage).count(), 256);
    ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
    EXPECT_TRUE(stage.palette().entry(5).sameColour(palette.entry(5)));
}

TEST(TpalDiffusion, OneFlatColourIsOneClusterAndAnEmptyPassChangesNothing)
{
    Setting s(TpalDiffusion::kKindAdaptive);
    TpalDiffusion stage(s.hub.hub(), kImage);
    s.listener.heard = 0; // the stage's publication announced itself
    // A render of kind 3 before any analysis diffuses to the palette the stage has: the standard one.
    ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
    // 40 pixels make 5 lines of 8. The high bytes 0x12, 0x88 and 0xF0 are the colour expected of
    // the single cluster.
    const TestImage flat = imageOfPixels(std::vector<std::array<uint16_t, 3>>(40, {0x1234, 0x8888, 0xF0F0}), 8);
    const test::ChainRun before = test::runStage(stage, flat, 3);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before.mapAfterInit.format(), kFmtIndexed8);
    EXPECT_EQ(stage.palette().count(), 256);

    analyse(stage, flat);
    EXPECT_EQ(stage.clusterCount(), 1);
    // Held by value, because the stage's palette is compared with it after the next analysis.
    const Tpalette256 adaptive = stage.adaptivePalette();
    EXPECT_TRUE(adaptive.entry(0).sameColour({0, 0x12, 0x88, 0xF0}));
    Tpalette256 expected;
    (void)expected.append(0x12, 0x88, 0xF0);
    expected.fillStandardColours();
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_TRUE(adaptive.entry(i).sameColour(expected.entry(i))) << "entry " << i;
    EXPECT_EQ(s.listener.heard, 1);

    // No pixel seen: the adaptive palette stays and nothing is posted.
    const TestImage empty = imageOfPixels({}, 8);
    analyse(stage, empty);
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_TRUE(stage.adaptivePalette().entry(i).sameColour(adaptive.entry(i))) << "entry " << i;
    // Still 1: the empty analysis announced nothing, just as the render before the first analysis
    // didn't.
    EXPECT_EQ(s.listener.heard, 1);
    const auto* words = static_cast<const uint16_t*>(s.hub.CoGetPointerKeyed(kIMpalette16, kImage.key()));
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words[0], 256);
    // Word 0 is the count, and one more word comes before the red of entry 0, which is therefore
    // word 2.
    EXPECT_EQ(words[1 + 1], 0x12);
}

TEST(TpalDiffusion, KindsChooseThePalette)
{
    struct Case
    {
        int32_t kind;
        int16_t count;
    };
    for (const Case c : {Case{2, 216}, Case{1, 256}, Case{4, 256}, Case{9, 256}}) {
        Setting s(c.kind);
        TpalDiffusion stage(s.hub.hub(), kImage);
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        EXPECT_EQ(stage.palette().count(), c.count) << "kind " << c.kind;
        EXPECT_EQ(ReadImagePalette(s.hub, kImage).count(), c.count) << "kind " << c.kind;
        // Every stage dumps its colour map through the logical palette.
        EXPECT_NE(s.hub.CoGetPointerKeyed(kIMdiffusionPalette, kImage.key()), nullptr);
        std::vector<uint16_t> rgb(3 * 12 * 6);
        // Takes bits 16 to 31 of the product for scattered but repeatable samples: 0 for i = 0,
        // 0x9E37 for i = 1.
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
        const TestImage image = imageOf16(work16Map(kFmtRgb48, 12, 6), rgb);
        const test::ChainRun run = test::runStage(stage, image, 4);
        ASSERT_TRUE(run.ok());
        // This bound has effect for 216 colours; with 256, any byte meets it.
        EXPECT_TRUE(std::all_of(run.bytes.begin(), run.bytes.end(), [&](uint8_t k) { return k < c.count; }));
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
    }
    // Another image type passes.
    Setting colour(1, 3);
    TpalDiffusion stage(colour.hub.hub(), kImage);
    ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
    const TestImage image = TestImage::of(work16Map(kFmtRgb48, 5, 2), TestImage::pattern(kFmtRgb48, 5, 2).bytes);
    EXPECT_EQ(test::runStage(stage, image, 1).bytes, image.bytes);
}

/// The adaptive build written out plainly: cells ordered by the exchange of counts, the 240 largest as
/// clusters, every further cell merged where Ward's cost is least (ties to the lower cluster).
std::vector<std::array<int, 3>> referenceWard(const std::vector<std::array<uint16_t, 3>>& pixels)
{
    struct Cell
    {
        double n = 0, r = 0, g = 0, b = 0;
    };
    std::vector<Cell> cells(4096);
    for (const auto& p : pixels) {
        // Red sits in the lowest four bits here, where a diffusion colour map has it highest:
        // 0x1234, 0x8888, 0xF0F0 goes to cell 0xF81. The numbering matters because it is the
        // starting order of the sort below.
        Cell& c = cells[static_cast<size_t>((p[2] >> 12) << 8 | (p[1] >> 12) << 4 | (p[0] >> 12))];
        c.n += 1;
        c.r += p[0] >> 8;
        c.g += p[1] >> 8;
        c.b += p[2] >> 8;
    }
    std::vector<size_t> order(4096);
    for (size_t i = 0; i < 4096; ++i)
        order[i] = i;
    // This exchange isn't stable, and its order among equal counts decides which cells become
    // clusters, so a library sort can't replace it. Counts 1, 1, 2 end in the order 2, 1, 0, where
    // a stable sort gives 2, 0, 1.
    for (size_t i = 0; i < 4095; ++i)
        for (size_t j = i + 1; j < 4096; ++j)
            if (cells[order[i]].n < cells[order[j]].n)
                std::swap(order[i], order[j]);
    std::vector<Cell> means;
    for (const size_t o : order) {
        const Cell& c = cells[o];
        // Each cell needs at least one pixel: an empty one would give 0 / 0, and the NaN would
        // spread into costs and means.
        means.push_back({c.n, c.r / c.n, c.g / c.n, c.b / c.n});
    }
    std::vector<Cell> clusters(means.begin(), means.begin() + 240);
    for (size_t j = 240; j < means.size(); ++j) {
        const Cell& m = means[j];
        size_t best = 0;
        double bestCost = 0;
        for (size_t k = 0; k < 240; ++k) {
            const Cell& c = clusters[k];
            const double d = (m.r - c.r) * (m.r - c.r) + (m.g - c.g) * (m.g - c.g) + (m.b - c.b) * (m.b - c.b);
            // The squared distance times n1 * n2 / (n1 + n2), so small cells are cheap to absorb:
            // counts 1 and 3 at a squared distance of 16 cost 16 * 0.75 = 12.
            const double cost = d / (1.0 / m.n + 1.0 / c.n);
            if (k == 0 || cost < bestCost) {
                best = k;
                bestCost = cost;
            }
        }
        const Cell c = clusters[best];
        const double n = c.n + m.n;
        // Weighted by count, so 3 pixels at 10 and 1 at 14 give 11. The result replaces the
        // cluster at once and later cells are measured against the moved mean, so the cells must
        // be taken in order.
        const Cell merged{n, (m.n * m.r + c.n * c.r) / n, (m.n * m.g + c.n * c.g) / n, (m.n * m.b + c.n * c.b) / n};
        clusters[best] = merged;
    }
    std::vector<std::array<int, 3>> colours;
    for (const Cell& c : clusters)
        colours.push_back({static_cast<int>(std::trunc(c.r + 0.5)) & 255, static_cast<int>(std::trunc(c.g + 0.5)) & 255,
                           static_cast<int>(std::trunc(c.b + 0.5)) & 255});
    return colours;
}

TEST(TpalDiffusion, AllCellsFilledAgainstAPlainWardBuild)
{
    std::mt19937 random(4);
    std::vector<std::array<uint16_t, 3>> pixels;
    for (int cell = 0; cell < 4096; ++cell) {
        // Gives 1 to 5 pixels a cell, cell 1 getting 1 + 7 % 5 = 3. No cell is empty, and the many
        // equal counts make the exchange order matter.
        const int copies = 1 + (cell * 7) % 5;
        for (int i = 0; i < copies; ++i)
            pixels.push_back(inCell(cell & 15, (cell >> 4) & 15, cell >> 8, static_cast<uint16_t>(random() & 0xFFF),
                                    static_cast<uint16_t>(random() & 0xFFF), static_cast<uint16_t>(random() & 0xFFF)));
    }
    // Whole lines of 64: the rest goes to cell 0.
    while (pixels.size() % 64 != 0)
        pixels.push_back(inCell(0, 0, 0, 7, 7, 7));
    // The loops made 12286 pixels, so two were added to fill 192 lines. The shuffle can't change
    // the reference, whose sums are whole numbers that doubles hold exactly.
    std::shuffle(pixels.begin(), pixels.end(), random);
    Setting s(TpalDiffusion::kKindAdaptive);
    TpalDiffusion stage(s.hub.hub(), kImage);
    analyse(stage, imageOfPixels(pixels, 64));
    EXPECT_EQ(stage.clusterCount(), 240);
    EXPECT_EQ(stage.adaptiveCount(), 240);
    const std::vector<std::array<int, 3>> expected = referenceWard(pixels);
    const Tpalette256& palette = stage.adaptivePalette();
    // Just the clusters: no standard colours follow here, while the palette of 60 clusters was
    // filled up to 256.
    ASSERT_EQ(palette.count(), 240);
    // Compared by position, so the order of the clusters has to match as well as their colours.
    for (int32_t i = 0; i < 240; ++i)
        EXPECT_EQ((std::array<int, 3>{palette.entry(i).red, palette.entry(i).green, palette.entry(i).blue}),
                  expected[static_cast<size_t>(i)])
            << "cluster " << i;
}

} // namespace
} // namespace vortal
