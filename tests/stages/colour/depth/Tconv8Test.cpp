/*
 * Checks how a stage turns working-format lines into the layout that the destination's format
 * family asks for. Most tests go through one helper, which joins a source, the stage and a
 * destination and returns the output bytes with the map agreed at init. Tables list input format,
 * family and expected output format; the expected bytes are computed from the input image,
 * independently of the stage. Further tests cover refused pairs, repeated jobs, four-bit packing
 * and colour probes.
 */
#include "stages/colour/depth/Tconv8.h"

#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelProbe.h"
#include "pipeline/frame/Tdest.h"
#include "stages/spatial/SpatialTestSupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::TestHub;
using test::TestImage;

/// A destination that asks for a format family and keeps the lines it is given.
class FamilyDest : public Tdest
{
public:
    FamilyDest(CollaboratorHub* hub, uint32_t family) : Tdest(hub)
    {
        setName("FamilyDest");
        setFormatFamily(family);
    }
};

/// Runs source > Tconv8 > a destination asking for the family; the output lines as the destination's
/// map lays them out (its padding as the line buffer was filled: 0xFF).
test::ChainRun convert(Tconv8& stage, const TestImage& image, uint32_t family, int32_t strip = 3)
{
    // The destination and the source are locals while the stage belongs to the caller, so both
    // links are undone before returning; otherwise the stage would keep a pointer to a dead
    // source.
    FamilyDest dest(stage.Hub(), family);
    test::TestSource source(stage.Hub(), image, strip);
    (void)stage.setSource(&source);
    (void)dest.setSource(&stage);
    test::ChainRun run = test::runChain(dest, 4);
    (void)dest.setSource(nullptr);
    (void)stage.setSource(nullptr);
    return run;
}

/// A 16-bit image of the working family whose samples are given by a formula.
TestImage words(uint32_t format, int32_t width, int32_t height)
{
    return test::work16Image(format, width, height, 300, 300, test::roughSample);
}

uint16_t sampleOf(const TestImage& image, int64_t x, int64_t y, int64_t c)
{
    // Copied bytewise because the line is a byte buffer. With four samples a pixel, x = 2 and c =
    // 1 give byte offset (2 * 4 + 1) * 2 = 18.
    uint16_t v = 0;
    std::memcpy(&v, image.line(y) + (x * image.map.samples() + c) * 2, 2);
    return v;
}

// One expected conversion. The byte function works from the input image alone, so a new row needs
// the output layout written out as index arithmetic.
struct ReductionCase
{
    // Serves both as the failure message and, with other characters replaced, as the test's name.
    const char* name;
    uint32_t inFormat;
    uint32_t family;
    uint32_t outFormat;
    /// Byte i of output line y (i within the line's stride), or -1 for a byte left as it was (0xFF).
    std::function<int(const TestImage&, int64_t y, int64_t i)> byte;
};

// Truncates: 0x12FF gives 0x12, not 0x13.
int hi(uint16_t v)
{
    return v >> 8;
}

// In the first row each pixel is a zero byte followed by its three colours: byte 4 is the zero of
// pixel 1, and byte 6 is its sample 6 % 4 - 1 = 1, green.
const ReductionCase kReductions[] = {
    {"colour to padded 32-bit", kFmtRgb48, kFamilyPadded32, kFmtXrgb32,
     [](const TestImage& im, int64_t y, int64_t i) { return i % 4 == 0 ? 0 : hi(sampleOf(im, i / 4, y, i % 4 - 1)); }},
    {"colour to bitmap rows", kFmtRgb48, kFamilyDib, kFmtRgb24Padded,
     [](const TestImage& im, int64_t y, int64_t i) {
         // Blue comes first: byte 3 belongs to pixel 1 and takes sample 2. From width * 3 on the
         // bytes are padding, which the stage must leave alone.
         return i < im.map.width() * 3 ? hi(sampleOf(im, i / 3, y, 2 - i % 3)) : -1;
     }},
    {"colour with infrared to bitmap rows", kFmtRgbi64, kFamilyDib, kFmtRgb24Padded,
     [](const TestImage& im, int64_t y, int64_t i) {
         // The same arithmetic fits four-sample input, because sampleOf steps by the input's own
         // sample count; the fourth sample is never asked for.
         return i < im.map.width() * 3 ? hi(sampleOf(im, i / 3, y, 2 - i % 3)) : -1;
     }},
    {"colour packed", kFmtRgb48, kFamilyPacked8, kFmtRgb24,
     [](const TestImage& im, int64_t y, int64_t i) { return hi(sampleOf(im, i / 3, y, i % 3)); }},
    {"colour with infrared packed", kFmtRgbi64, kFamilyColourOrGray8, kFmtRgb24,
     [](const TestImage& im, int64_t y, int64_t i) { return hi(sampleOf(im, i / 3, y, i % 3)); }},
    {"colour deep", kFmtRgb48, kFamilyDeep, kFmtRgb48,
     [](const TestImage& im, int64_t y, int64_t i) {
         // Six bytes a pixel, low byte first. Byte 9 belongs to pixel 1, sample 9 / 2 % 3 = 1, and
         // being odd it is the high byte.
         const uint16_t v = sampleOf(im, i / 6, y, i / 2 % 3);
         return i % 2 == 0 ? v & 0xFF : v >> 8;
     }},
    {"colour with infrared deep: no infrared", kFmtRgbi64, kFamilyDeep, kFmtRgb48,
     [](const TestImage& im, int64_t y, int64_t i) {
         const uint16_t v = sampleOf(im, i / 6, y, i / 2 % 3);
         return i % 2 == 0 ? v & 0xFF : v >> 8;
     }},
    {"colour deep, blue first", kFmtRgb48, kFamilyDeepB, kFmtRgb48,
     [](const TestImage& im, int64_t y, int64_t i) {
         // Only the order of the samples is reversed; within a sample the low byte still comes
         // first.
         const uint16_t v = sampleOf(im, i / 6, y, 2 - i / 2 % 3);
         return i % 2 == 0 ? v & 0xFF : v >> 8;
     }},
    {"grey to padded 32-bit: inverted, padding white", kFmtGray16, kFamilyPadded32, kFmtGray8Padded,
     [](const TestImage& im, int64_t y, int64_t i) {
         // A sample of 0 becomes 255 here. The padding is expected to be written as 255, though
         // the untouched fill would look the same.
         return i < im.map.width() ? 255 - hi(sampleOf(im, i, y, 0)) : 255;
     }},
    {"grey to bitmap rows", kFmtGray16, kFamilyDib, kFmtGray8Padded,
     [](const TestImage& im, int64_t y, int64_t i) { return i < im.map.width() ? hi(sampleOf(im, i, y, 0)) : -1; }},
    {"grey packed", kFmtGray16, kFamilyPacked8c, kFmtGray8,
     [](const TestImage& im, int64_t y, int64_t i) { return hi(sampleOf(im, i, y, 0)); }},
    {"grey deep", kFmtGray16, kFamilyDeepB, kFmtGray16,
     [](const TestImage& im, int64_t y, int64_t i) {
         // With one sample a pixel there is no colour order to reverse, so the blue-first family
         // gives plain grey words.
         const uint16_t v = sampleOf(im, i / 2, y, 0);
         return i % 2 == 0 ? v & 0xFF : v >> 8;
     }},
    {"working family: as it is", kFmtRgb48, kFamilyWork16, kFmtRgb48,
     [](const TestImage& im, int64_t y, int64_t i) { return im.line(y)[i]; }},
};

class Tconv8Reductions : public ::testing::TestWithParam<ReductionCase>
{};

TEST_P(Tconv8Reductions, EveryByteOfEveryLine)
{
    const ReductionCase& c = GetParam();
    // At three bytes a pixel these widths take 21, 24 and 3 bytes, so lines both on and off a
    // four-byte boundary are covered.
    for (int32_t width : {7, 8, 1}) {
        TestHub hub;
        Tconv8 stage(hub.hub());
        const TestImage image = words(c.inFormat, width, 5);
        const test::ChainRun run = convert(stage, image, c.family);
        ASSERT_TRUE(run.ok()) << c.name;
        ASSERT_EQ(run.mapAfterInit.format(), c.outFormat) << c.name;
        const int64_t stride = run.mapAfterInit.bytesPerLine();
        // Must stop the test on a mismatch, since the loops below index the bytes by this stride.
        ASSERT_EQ(static_cast<int64_t>(run.bytes.size()), stride * 5) << c.name;
        for (int64_t y = 0; y < 5; ++y)
            for (int64_t i = 0; i < stride; ++i) {
                const int want = c.byte(image, y, i);
                // An expected -1 means a byte the stage did not touch, which still holds the line
                // buffer's 0xFF.
                ASSERT_EQ(run.bytes[static_cast<size_t>(y * stride + i)], want < 0 ? 0xFF : want)
                    << c.name << " width " << width << " line " << y << " byte " << i;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Tconv8Reductions, ::testing::ValuesIn(kReductions),
                         [](const ::testing::TestParamInfo<ReductionCase>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique: "colour packed" becomes colour_packed. Two
                             // case names that differ only in punctuation would collide.
                             for (const char* p = info.param.name; *p != 0; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Tconv8, TheHighByteIsKeptWithoutRounding)
{
    TestHub hub;
    Tconv8 stage(hub.hub());
    TimageMap map = test::testMap(kFmtRgb48, 1, 1);
    map.setFamily(kFamilyWork16);
    // Low byte first, these are 0x12FF, 0x3400 and 0x5680. Rounding would turn the first into 0x13
    // and the last into 0x57.
    std::vector<uint8_t> bytes{0xFF, 0x12, 0x00, 0x34, 0x80, 0x56};
    const test::ChainRun run = convert(stage, TestImage::of(map, bytes), kFamilyPacked8);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.bytes, (std::vector<uint8_t>{0x12, 0x34, 0x56}));
}

/// The rows of a format without a change of depth: the pixel bytes, then the padding as the family wants.
struct RepackCase
{
    uint32_t inFormat;
    uint32_t family;
    uint32_t outFormat;
    int padding; // the byte the padding holds, -1 left as it was
};

class Tconv8Repacking : public ::testing::TestWithParam<RepackCase>
{};

// The stage is shared by the three widths, so each later job also runs on a stage that has already
// handled another line size.
TEST_P(Tconv8Repacking, PixelBytesCopiedPaddingAsTheFamilyWants)
{
    const RepackCase c = GetParam();
    TestHub hub;
    Tconv8 stage(hub.hub());
    // Width 13 ends within a byte in both packed depths: it takes 7 bytes at four bits a pixel and
    // 2 at one bit.
    for (int32_t width : {13, 16, 3}) {
        TestImage image = TestImage::pattern(c.inFormat, width, 4);
        const test::ChainRun run = convert(stage, image, c.family);
        ASSERT_TRUE(run.ok()) << c.inFormat << " " << c.family;
        EXPECT_EQ(run.mapAfterInit.format(), c.outFormat);
        const int64_t stride = run.mapAfterInit.bytesPerLine();
        // Counted from the input format, so padding that the input itself carries is not expected
        // in the output.
        const int64_t pixels = linePixelBytes(c.inFormat, width);
        for (int64_t y = 0; y < 4; ++y)
            for (int64_t i = 0; i < stride; ++i) {
                // Past the pixel bytes the row's own padding value applies, with -1 standing for
                // the 0xFF fill.
                const int want = i < pixels ? image.line(y)[i] : c.padding < 0 ? 0xFF : c.padding;
                ASSERT_EQ(run.bytes[static_cast<size_t>(y * stride + i)], want)
                    << c.inFormat << " family " << c.family << " width " << width << " byte " << i;
            }
    }
}

// Only two rows expect padding written as 0: line art for the padded 32-bit family and halftone
// for the packed one. The same line art for bitmap rows leaves its padding alone.
INSTANTIATE_TEST_SUITE_P(
    Formats, Tconv8Repacking,
    ::testing::Values(RepackCase{kFmtGray4, kFamilyDib, kFmtGray4Padded, -1},
                      RepackCase{kFmtGray4, kFamilyPacked8, kFmtGray4, -1},
                      RepackCase{kFmtGray4Padded, kFamilyPacked8, kFmtGray4, -1},
                      RepackCase{kFmtGray4Padded, kFamilyPadded32, kFmtGray4Padded, -1},
                      RepackCase{kFmtIndexed8, kFamilyPadded32, kFmtIndexed8Padded, -1},
                      RepackCase{kFmtIndexed8Padded, kFamilyDeep, kFmtIndexed8, -1},
                      RepackCase{kFmtLineArt1, kFamilyPadded32, kFmtLineArt1Padded, 0},
                      RepackCase{kFmtLineArt1, kFamilyDib, kFmtLineArt1Padded, -1},
                      RepackCase{kFmtHalftone1, kFamilyDib, kFmtHalftone1Padded, -1},
                      RepackCase{kFmtHalftone1, kFamilyPacked8, kFmtHalftone1, 0}));

TEST(Tconv8, FormatsAndFamiliesWithoutAConversionAreRefused)
{
    TestHub hub;
    Tconv8 stage(hub.hub());
    // The pair decides, not the format alone: this four-bit grey is accepted above for the packed
    // and bitmap families. The refusal shows in init.
    EXPECT_EQ(convert(stage, TestImage::pattern(kFmtGray4, 8, 2), kFamilyColourOrGray8).init, kErrInvalid);
    EXPECT_EQ(convert(stage, TestImage::pattern(kFmtGray8, 8, 2), kFamilyDib).init, kErrInvalid);
    EXPECT_EQ(convert(stage, TestImage::pattern(kFmtRgb24, 8, 2), kFamilyPacked8).init, kErrInvalid);
}

TEST(Tconv8, DeepFamiliesTakeTheLayoutFromTheData)
{
    // The image type of the current image says grey; the data is colour: the line is colour-sized.
    TestHub hub;
    hub.publish(kIMcurrentImageID, 1);
    hub.publish(kIMimageType, ImageId(1), 2);
    Tconv8 stage(hub.hub());
    const TestImage colour = words(kFmtRgbi64, 9, 3);
    const test::ChainRun run = convert(stage, colour, kFamilyDeep);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.mapAfterInit.format(), static_cast<uint32_t>(kFmtRgb48));
    // Nine pixels of six bytes on three lines, 162 bytes; the infrared sample is gone.
    EXPECT_EQ(run.bytes.size(), 9u * 6 * 3);
    // The published image type is unchanged, yet grey data now gives a grey line, so the layout
    // follows the incoming map.
    EXPECT_EQ(convert(stage, words(kFmtGray16, 9, 3), kFamilyDeep).mapAfterInit.format(),
              static_cast<uint32_t>(kFmtGray16));
}

TEST(Tconv8, KeepsTheInvariants)
{
    for (uint32_t format : {kFmtRgb48, kFmtGray16, kFmtRgbi64}) {
        TestHub hub;
        Tconv8 stage(hub.hub());
        // 17 lines are prime, so a strip height between 2 and 16 leaves a short last strip.
        const TestImage image = words(format, 11, 17);
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
    }
}

// Each sample keeps its top four bits, the first pixel of a pair in the high half of the byte. The
// flag inverts the result.
TEST(packGray4, TwoPixelsAByteAndAnOddLastPixelHigh)
{
    const std::vector<uint16_t> grey{0x1234, 0xF000, 0x0FFF, 0xA000, 0x7777};
    // The prefill shows that the unused half of the last byte is written too: 0x70, not 0x7E.
    std::vector<uint8_t> out(3, 0xEE);
    packGray4(grey, out, false);
    // The samples reduce to 1, F, 0, A and 7; 0x0FFF gives 0, so nothing is rounded.
    EXPECT_EQ(out, (std::vector<uint8_t>{0x1F, 0x0A, 0x70}));
    packGray4(grey, out, true);
    // Whole bytes are inverted, including the unused half: 0x70 becomes 0x8F.
    EXPECT_EQ(out, (std::vector<uint8_t>{0xE0, 0xF5, 0x8F}));
}

/// A source end that answers a colour.
class ColourSource : public test::TestSource
{
public:
    using TestSource::TestSource;
    // Fills in fixed 16-bit colours whatever the probe asks, so the stage's own change to them can
    // be seen. The 1 returned is what the stage is expected to pass on.
    int32_t probePixel(PixelProbe* probe) override
    {
        probe->sourceColour = {0x1234, 0x5678, 0x9ABC};
        probe->colour = {0xFFFF, 0x0100, 0x00FF};
        return 1;
    }
};

TEST(Tconv8, ProbesAnswerEightBitColours)
{
    TestHub hub;
    Tconv8 stage(hub.hub());
    // Asks for bitmap rows, whose lines are blue first; the probe's colours are still expected in
    // their original order.
    FamilyDest dest(hub.hub(), kFamilyDib);
    const TestImage image = words(kFmtRgb48, 4, 4);
    ColourSource source(hub.hub(), image, 4);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ASSERT_EQ(dest.setSource(&stage), kErrNone);
    ASSERT_EQ(dest.init(), kErrNone);
    PixelProbe probe;
    EXPECT_EQ(stage.probePixel(&probe), 1);
    EXPECT_EQ(probe.sourceColour, (std::array<uint16_t, 3>{0x12, 0x56, 0x9A}));
    // Truncated like the lines: 0x00FF gives 0 and 0x0100 gives 1.
    EXPECT_EQ(probe.colour, (std::array<uint16_t, 3>{0xFF, 0x01, 0x00}));
    (void)dest.term();
    (void)dest.setSource(nullptr);
    (void)stage.setSource(nullptr);
}

} // namespace
} // namespace vortal
