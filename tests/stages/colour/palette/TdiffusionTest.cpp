/*
 * Checks a stage that turns 16-bit RGB rows into 8-bit palette indices by error diffusion. A
 * settings holder first publishes the image's values on a hub, from which the stage is then built
 * and configured. Several tests run a whole image through in strips and compare the bytes, with a
 * plain reference diffusion fed the stage's own colour map and work palette or with known indices.
 * Others reach the palette, map and row methods through a subclass and check them on small inputs.
 */
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/palette/TpalDiffusion.h"
#include "stages/colour/palette/Tdiffusion.h"
#include "stages/colour/tables/PaletteReader.h"
#include "support/StageHarness.h"
#include "../output/OutputTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace vortal {
namespace {

using test::imageOf16;
using test::TestHub;
using test::TestImage;
using test::work16Map;

constexpr ImageId kImage{11};

// Publishes its values in the constructor, so a test declares it before the stage; reverse
// destruction then also keeps the hub alive until the stage is gone.
struct Setting
{
    TestHub hub;
    explicit Setting(int32_t mask = 0, int32_t serpentine = 1, int32_t type = 4, int32_t kind = 1)
    {
        hub.publish(kIMimageType, kImage, type);
        hub.publish(kIMditherNoise, kImage, mask);
        hub.publish(kIMditherSerpentine, kImage, serpentine);
        hub.publish(kIMpaletteType, kImage, kind);
        hub.publish(kIMblackWhiteThreshold, kImage, 32768);
    }
};

/// The stage with its palette and row operations open to the test.
class OpenDiffusion : public Tdiffusion
{
public:
    using Tdiffusion::Tdiffusion;
    void setPalette(const Tpalette256& palette) { m_palette = palette; }
    Status makeColourMap() { return buildColourMap(); }
    Status makeGreyMap() { return buildGreyMap(); }
    void startRows(size_t width)
    {
        // Width 9 gives (18 + 4) * 3 = 66 zeros. Call this once before a group of rows, not before
        // each, since errors, carry and register run on from row to row.
        m_errors.assign((2 * width + 4) * 3, 0);
        m_carry.fill(0);
        m_ditherRegister = kDitherSeed;
    }
    void forward(std::span<const uint16_t> s, std::span<uint8_t> d) { colourRowForward(s, d); }
    void backward(std::span<const uint16_t> s, std::span<uint8_t> d) { colourRowBackward(s, d); }
    void greyForward(std::span<const uint16_t> s, std::span<uint8_t> d) { greyRowForward(s, d); }
    void nibbles(std::span<const uint16_t> s, std::span<uint8_t> d) { colourRowNibbles(s, d); }
    const std::vector<int16_t>& errors() const { return m_errors; }
    const std::array<int16_t, 3>& carry() const { return m_carry; }
};

int32_t channelOf(const PaletteEntry& e, int c)
{
    return c == 0 ? e.red : c == 1 ? e.green : e.blue;
}

/// The whole image diffused in one piece, written out plainly: the dither register, the two halves of
/// each error (next pixel, next row), the carry across rows and the alternating direction.
std::vector<uint8_t> referenceDiffusion(const std::vector<uint16_t>& rgb, int32_t width, int32_t height,
                                        const std::array<uint8_t, 4096>& map, const Tpalette256& work,
                                        uint16_t mask, bool serpentine)
{
    std::vector<uint8_t> out(static_cast<size_t>(width * height));
    std::vector<int> below(static_cast<size_t>(3 * width), 0);
    // Set once for the image, not per row: the carry left by a row's last pixel enters the first
    // pixel of the next row.
    int carry[3] = {0, 0, 0};
    uint32_t reg = 12354;
    for (int32_t y = 0; y < height; ++y) {
        const bool leftToRight = !serpentine || y % 2 == 0;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t x = leftToRight ? i : width - 1 - i;
            const uint16_t* px = &rgb[static_cast<size_t>(3 * (y * width + x))];
            int p[3], q[3];
            for (int n = 0; n < 3; ++n) {
                // Channels are visited in reverse on right-to-left rows. The register advances
                // once a channel, so this order decides which noise value each channel receives.
                const int c = leftToRight ? n : 2 - n;
                int v = (px[c] >> 8) + carry[c];
                v = std::max(-256, std::min(511, v));
                p[c] = v;
                // A 16-bit shift register that advances even with a mask of 0. From 12354 (0x3042)
                // it steps to 0x6084, then to 0xC108, where bit 15 is set and the result becomes
                // 0xC55F. Under mask 15 the noise is 4, then 15.
                reg = (reg * 2) % 65536;
                if (reg & 0x8000)
                    reg ^= 0x457;
                v += static_cast<int>(reg & mask);
                q[c] = std::max(0, std::min(255, v));
            }
            // The top four bits of each channel form a 12-bit cell, red highest: 0x12, 0x88, 0xF0
            // gives 0x100 + 0x80 + 0xF = 0x18F.
            const uint8_t k = map[static_cast<size_t>(((q[0] & 0xF0) << 4) + (q[1] & 0xF0) + ((q[2] & 0xF0) >> 4))];
            out[static_cast<size_t>(y * width + x)] = k;
            for (int c = 0; c < 3; ++c) {
                // Measured from p, which has neither the noise nor the clamp to 0..255, so the
                // dither isn't counted as error and an excess beyond that range is passed on.
                const int e = p[c] - channelOf(work.entry(k), c);
                // The shift rounds down and the carry takes the rest, so the halves add up to e: 5
                // splits into 2 below and 3 onward, -5 into -3 and -2.
                const int h = e >> 1;
                // The column's old value must be read before the next line replaces it. It joins
                // the carry, so an error from the row above reaches the pixel visited after this
                // column.
                carry[c] = (e - h) + below[static_cast<size_t>(3 * x + c)];
                below[static_cast<size_t>(3 * x + c)] = h;
            }
        }
    }
    return out;
}

std::vector<uint16_t> randomRgb(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint16_t> s(static_cast<size_t>(3 * width * height));
    for (auto& v : s)
        v = static_cast<uint16_t>(random());
    return s;
}

TEST(Tdiffusion, MatchesTheWholeImageReferenceAtEveryStripHeight)
{
    // A strip height of 64 leaves a last strip of 6 rows, and one of 7 makes every other strip
    // start on an odd row, which runs backward under serpentine.
    const int32_t width = 37, height = 70;
    const std::vector<uint16_t> rgb = randomRgb(width, height, 5);
    const TestImage image = imageOf16(work16Map(kFmtRgb48, width, height), rgb);
    for (const int32_t mask : {0, 15}) {
        for (const int32_t serpentine : {1, 0}) {
            Setting s(mask, serpentine);
            Tdiffusion stage(s.hub.hub(), kImage);
            ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
            // The reference takes map and palette from the configured stage, so this checks the
            // diffusion and not which entry a cell holds.
            const std::vector<uint8_t> expected = referenceDiffusion(
                rgb, width, height, stage.colourMap(), stage.workPalette(), static_cast<uint16_t>(mask), serpentine);
            for (const int32_t strip : {1, 7, 64}) {
                const test::ChainRun run = test::runStage(stage, image, strip, 5);
                ASSERT_TRUE(run.ok());
                EXPECT_EQ(run.mapAfterInit.format(), kFmtIndexed8);
                // Pointers are compared: the output map refers to the palette inside the stage, so
                // the stage must outlive the use of that map.
                EXPECT_EQ(run.mapAfterInit.palette(), &stage.palette());
                EXPECT_TRUE(run.bytes == expected) << "mask " << mask << " serpentine " << serpentine
                                                   << " strip height " << strip;
            }
            test::ExpectStripHeightChangesNothing(stage, image);
            test::ExpectSecondJobChangesNothing(stage, image);
        }
    }
    // The dither moves the choices.
    Setting plain(0), noisy(15);
    Tdiffusion a(plain.hub.hub(), kImage), b(noisy.hub.hub(), kImage);
    ASSERT_EQ(a.configure(kPurposeRender), kErrNone);
    ASSERT_EQ(b.configure(kPurposeRender), kErrNone);
    EXPECT_NE(test::runStage(a, image, 7).bytes, test::runStage(b, image, 7).bytes);
}

TEST(Tdiffusion, PassesWhatItDoesNotDiffuse)
{
    struct Case
    {
        const char* name;
        int32_t type;
        uint32_t format;
    };
    // Each case departs in one way from 16-bit RGB at type 4: in the type, the channels or the
    // sample depth.
    for (const Case c : {Case{"colour type", 3, kFmtRgb48}, Case{"grey data", 4, kFmtGray16},
                         Case{"8-bit data", 4, kFmtRgb24}}) {
        Setting s(15, 1, c.type);
        Tdiffusion stage(s.hub.hub(), kImage);
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        TimageMap map = c.format == kFmtRgb24 ? test::testMap(kFmtRgb24, 9, 4) : work16Map(c.format, 9, 4);
        const TestImage image = TestImage::of(map, TestImage::pattern(map.format(), 9, 4).bytes);
        const test::ChainRun run = test::runStage(stage, image, 3);
        ASSERT_TRUE(run.ok()) << c.name;
        EXPECT_EQ(run.bytes, image.bytes) << c.name;
        EXPECT_EQ(run.mapAfterInit.format(), map.format()) << c.name;
    }
}

TEST(Tdiffusion, FlatPaletteColoursAndMidGrey)
{
    // A palette colour whose cell is its own gives its index everywhere, with or without dither.
    struct Case
    {
        uint16_t r, g, b;
        uint8_t index;
    };
    // Noise of up to 15 can't move these colours to another cell: 255 + 15 is clamped to 255, and
    // 0 + 15 still has a high nibble of 0.
    for (const int32_t mask : {0, 15}) {
        // The indices fit a cube counted down from white, (5 - r) * 36 + (5 - g) * 6 + (5 - b)
        // with levels 0 to 5: red gives 0 + 30 + 5 = 35, black 215.
        for (const Case c : {Case{255, 255, 255, 0}, Case{0, 0, 0, 215}, Case{255, 0, 0, 35}, Case{0, 255, 255, 180}}) {
            Setting s(mask);
            Tdiffusion stage(s.hub.hub(), kImage);
            ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
            ASSERT_EQ(stage.palette().entry(c.index).red, c.r);
            std::vector<uint16_t> rgb;
            // Times 257 repeats the byte, 255 becoming 65535, so the high byte is the palette
            // value again and the right entry leaves no error.
            for (int i = 0; i < 16 * 8; ++i)
                rgb.insert(rgb.end(), {static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                                       static_cast<uint16_t>(c.b * 257)});
            const test::ChainRun run = test::runStage(stage, imageOf16(work16Map(kFmtRgb48, 16, 8), rgb), 3);
            ASSERT_TRUE(run.ok());
            EXPECT_TRUE(std::all_of(run.bytes.begin(), run.bytes.end(), [&](uint8_t k) { return k == c.index; }))
                << "colour " << c.r << " " << c.g << " " << c.b << " mask " << mask;
        }
    }
    // Mid-grey on the cube: a mix of neighbouring colours whose mean is the input.
    Setting cube(0, 1, 4, TpalDiffusion::kKindCube);
    TpalDiffusion stage(cube.hub.hub(), kImage);
    ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
    const int32_t side = 256;
    const std::vector<uint16_t> rgb(static_cast<size_t>(3 * side * side), 128 << 8);
    const test::ChainRun run = test::runStage(stage, imageOf16(work16Map(kFmtRgb48, side, side), rgb), 64, 64);
    ASSERT_TRUE(run.ok());
    double sums[3] = {0, 0, 0};
    for (const uint8_t k : run.bytes)
        for (int c = 0; c < 3; ++c)
            sums[c] += channelOf(stage.palette().entry(k), c);
    // Error that is passed on cancels out over the image. What the sums lack is the error still
    // pending after the last row, small against 0.5 * 65536 = 32768.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(sums[c] / (side * side), 128.0, 0.5) << "channel " << c;
}

TEST(Tdiffusion, ARedOnlyErrorStaysInRedBothWays)
{
    Setting s;
    OpenDiffusion stage(s.hub.hub(), kImage);
    const size_t width = 9;
    // Red 100 is 2 below the cube's 102; green and blue sit on palette levels.
    std::vector<uint16_t> row;
    for (size_t x = 0; x < width; ++x)
        row.insert(row.end(), {100 << 8, 0, 255 << 8});
    std::vector<uint8_t> out(width);
    // Called once for four passes: later rows work on errors left by a row in the other direction,
    // so both directions must agree on where a channel is stored.
    stage.startRows(width);
    for (int pass = 0; pass < 4; ++pass) {
        if (pass % 2 == 0)
            stage.forward(row, out);
        else
            stage.backward(row, out);
        // An all-zero buffer would satisfy the green and blue expectations too, so red has to show
        // up in each pass.
        bool redSeen = false;
        for (size_t x = 0; x < width; ++x) {
            EXPECT_EQ(stage.errors()[3 * x + 1], 0) << "pass " << pass;
            EXPECT_EQ(stage.errors()[3 * x + 2], 0) << "pass " << pass;
            redSeen = redSeen || stage.errors()[3 * x] != 0;
        }
        EXPECT_TRUE(redSeen) << "pass " << pass;
        EXPECT_EQ(stage.carry()[1], 0);
        EXPECT_EQ(stage.carry()[2], 0);
    }
}

TEST(Tdiffusion, ColourMapCellsOutOfReachAreTheNearestEntry)
{
    Setting s;
    OpenDiffusion stage(s.hub.hub(), kImage);
    Tpalette256 sparse;
    for (const auto& c : {std::array<uint16_t, 3>{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 128}, {128, 128, 128}})
        (void)sparse.append(c[0], c[1], c[2]);
    stage.setPalette(sparse);
    ASSERT_EQ(stage.makeColourMap(), kErrNone);
    size_t outOfReach = 0;
    for (size_t i = 0; i < 4096; ++i) {
        // Zero or more is the entry a cell was given by growing, which the map must keep; a
        // negative value marks a cell out of reach.
        if (stage.grownCells()[i] >= 0) {
            EXPECT_EQ(stage.colourMap()[i], stage.grownCells()[i]);
            continue;
        }
        ++outOfReach;
        // A cell stands for its lower corner, not its centre: 0x18F gives (16, 128, 240).
        const int colour[3] = {static_cast<int>((i >> 8) & 15) * 16, static_cast<int>((i >> 4) & 15) * 16,
                               static_cast<int>(i & 15) * 16};
        int best = -1;
        long bestDistance = 0;
        for (int k = 0; k < sparse.count(); ++k) {
            long d = 0;
            for (int c = 0; c < 3; ++c)
                d += static_cast<long>(colour[c] - channelOf(sparse.entry(k), c)) * (colour[c] - channelOf(sparse.entry(k), c));
            // The strict comparison keeps the lower index when two entries are equally far.
            if (best < 0 || d < bestDistance) {
                best = k;
                bestDistance = d;
            }
        }
        EXPECT_EQ(stage.colourMap()[i], best) << "cell " << i;
    }
    EXPECT_GT(outOfReach, 0u);
}

TEST(Tdiffusion, StandardPaletteSurvivesAndReadsBackThroughTheDumpColourMap)
{
    Setting s;
    Tdiffusion stage(s.hub.hub(), kImage);
    Tpalette256 standard;
    standard.makeStandard();
    // No configure call comes first: the palette and what is read from the hub below have to exist
    // once the stage is constructed.
    ASSERT_EQ(stage.palette().count(), 256);
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(stage.palette().entry(i).index, i);
        EXPECT_TRUE(stage.palette().entry(i).sameColour(standard.entry(i))) << "entry " << i;
    }
    const Tpalette256 read = ReadImagePalette(s.hub, kImage);
    ASSERT_EQ(read.count(), 256);
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_TRUE(read.entry(i).sameColour(standard.entry(i))) << "entry " << i;
    const auto* blob = static_cast<const uint8_t*>(s.hub.CoGetPointerKeyed(kIMdiffusionPalette, kImage.key()));
    ASSERT_NE(blob, nullptr);
    // Joins the first two bytes as a little-endian word, 0x00 then 0x03, whatever the byte order
    // of the machine.
    EXPECT_EQ(blob[0] | blob[1] << 8, 0x300);
}

TEST(Tdiffusion, OneChannelRowsPackingAndNibbles)
{
    // Filled with 0xAA so that a byte left unwritten shows. Ten one-bit values, the first in the
    // highest bit, end in the second byte; its spare bits and the third byte must be zero.
    std::vector<uint8_t> row(3, 0xAA);
    Tdiffusion::packBits(std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, row, 1);
    EXPECT_EQ(row, (std::vector<uint8_t>{0b10110001, 0b11000000, 0}));
    Tdiffusion::packBits(std::vector<uint8_t>{0x1, 0xF, 0x3}, row, 4);
    EXPECT_EQ(row, (std::vector<uint8_t>{0x1F, 0x30, 0}));

    Setting s;
    OpenDiffusion stage(s.hub.hub(), kImage);
    // The grey map of the standard palette: each grey goes to the nearest grey entry, ties to the higher.
    ASSERT_EQ(stage.makeGreyMap(), kErrNone);
    std::vector<int> greys;
    for (int32_t i = 0; i < 256; ++i)
        if (stage.palette().entry(i).sameColour({0, stage.palette().entry(i).red, stage.palette().entry(i).red,
                                                 stage.palette().entry(i).red}))
            greys.push_back(i);
    // The second condition settles ties: of two greys equally far, the larger value wins. Two
    // entries of the same grey keep the lower index.
    for (int v = 0; v < 256; ++v) {
        int best = -1;
        for (const int k : greys) {
            const int d = std::abs(v - stage.palette().entry(k).red);
            if (best < 0 || d < std::abs(v - stage.palette().entry(best).red) ||
                (d == std::abs(v - stage.palette().entry(best).red) && stage.palette().entry(k).red > stage.palette().entry(best).red))
                best = k;
        }
        // The grey map fills the first 256 places of the table the colour map also uses, so
        // makeColourMap has to run again before colour cells are read below.
        EXPECT_EQ(stage.colourMap()[static_cast<size_t>(v)], best) << "grey " << v;
    }
    // A flat grey row on a grey entry stays on it.
    stage.startRows(4);
    std::vector<uint8_t> out(4);
    stage.greyForward(std::vector<uint16_t>(4, 255 << 8), out);
    EXPECT_EQ(out, std::vector<uint8_t>(4, stage.colourMap()[255]));

    // Nibbles: the map's index of each colour, two a byte.
    ASSERT_EQ(stage.makeColourMap(), kErrNone);
    const std::vector<uint16_t> rgb{0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0};
    std::vector<uint8_t> packed(2);
    stage.nibbles(rgb, packed);
    // An index keeps only its low four bits in a nibble: with 0, 215 and 35, the indices in the
    // flat colour test, the bytes are 0x07 and 0x30.
    const uint8_t white = stage.colourMap()[0xFFF], black = stage.colourMap()[0], red = stage.colourMap()[0xF00];
    EXPECT_EQ(packed[0], ((white & 15) << 4) | (black & 15));
    EXPECT_EQ(packed[1], (red & 15) << 4);
}

} // namespace
} // namespace vortal
