/*
 * Checks two output stages on small images: Tnegative, which inverts samples or a palette, and
 * Tclip, which marks clipped pixels and fades the others. Settings are published on a hub under
 * the image's id before the stage is built and configured, then an image is run and compared
 * sample by sample. Probes and palettes need something upstream, so ProbeAnswer and PaletteSource
 * are attached with setSource. Tests that share one hub between stages also count its posts, which
 * makes their order matter.
 */
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/output/Tclip.h"
#include "stages/colour/output/Tnegative.h"
#include "stages/colour/tables/Ttonemap.h"
#include "support/StageHarness.h"
#include "OutputTestSupport.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::imageOf16;
using test::TestHub;
using test::TestImage;
using test::work16Map;

// The key for the published settings; the stages have to be built with the same id to see them.
constexpr ImageId kImage{8};

/// Serves an image and hands a palette on in its out map.
class PaletteSource : public test::TestSource
{
public:
    // The palette is borrowed and may be null. The caller keeps it alive for as long as the source
    // or a map that points to it is used.
    PaletteSource(CollaboratorHub* hub, const TestImage& image, Tpalette256* palette)
        : TestSource(hub, image), m_palette(palette)
    {
    }

protected:
    Status postInit() override
    {
        // The base class finishes its own set-up first, and the palette is then added to the out
        // map it leaves behind. The status of the base is handed on unchanged.
        const Status s = TestSource::postInit();
        m_outMap.setPalette(m_palette);
        return s;
    }

private:
    Tpalette256* m_palette;
};

// Inversion needs two things: the invert and the black-is-zero settings are equal, both on or both
// off, and the format is one the stage handles. Padded, xRGB and indexed data keep their bytes.
TEST(Tnegative, InvertsTheListedFormatsWhenTheTwoSettingsAgree)
{
    struct Case
    {
        const char* name;
        uint32_t format;
        int32_t invert;
        int32_t blackIsZero;
        bool inverts;
    };
    const Case cases[] = {
        {"8-bit grey, both on", kFmtGray8, 1, 1, true},
        {"8-bit grey, both off", kFmtGray8, 0, 0, true},
        {"8-bit grey, invert only", kFmtGray8, 1, 0, false},
        {"8-bit grey, black is zero only", kFmtGray8, 0, 1, false},
        {"RGB 24", kFmtRgb24, 1, 1, true},
        {"4-bit grey", kFmtGray4, 1, 1, true},
        {"1-bit line art with padding bits", kFmtLineArt1, 1, 1, true},
        {"1-bit halftone", kFmtHalftone1, 1, 1, true},
        {"padded RGB", kFmtRgb24Padded, 1, 1, false},
        {"xRGB", kFmtXrgb32, 1, 1, false},
        {"padded grey", kFmtGray8Padded, 1, 1, false},
        {"indexed", kFmtIndexed8, 1, 1, false},
        {"padded indexed", kFmtIndexed8Padded, 1, 1, false},
    };
    for (const Case& c : cases) {
        TestHub hub;
        hub.publish(kIMinvertColors, kImage, c.invert);
        hub.publish(kIMblackIsZero, kImage, c.blackIsZero);
        hub.publish(kIMimageType, kImage, 2);
        Tnegative stage(hub.hub(), kImage);
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        // A width of 13 leaves incomplete bytes: 1-bit data uses 2 bytes per line with 3 spare
        // bits, and 4-bit data has an odd last pixel.
        const TestImage image = TestImage::pattern(c.format, 13, 5);
        const test::ChainRun run = test::runStage(stage, image, 2);
        ASSERT_TRUE(run.ok()) << c.name;
        ASSERT_EQ(run.bytes.size(), image.bytes.size()) << c.name;
        // Whole bytes are compared, so the spare bits at the end of a line are expected to flip as
        // well. The cast is needed because ~ works on an int and would give a negative number.
        for (size_t i = 0; i < image.bytes.size(); ++i)
            ASSERT_EQ(run.bytes[i], c.inverts ? static_cast<uint8_t>(~image.bytes[i]) : image.bytes[i])
                << c.name << " byte " << i;
        // The out map carries the setting itself, whether or not the samples were inverted.
        EXPECT_EQ(run.mapAfterInit.blackIsZero(), c.blackIsZero != 0) << c.name;
        // The count follows the two settings alone: a padded or indexed image with equal settings
        // counts its 5 lines although its bytes stay as they were.
        EXPECT_EQ(stage.linesDone(), c.invert == c.blackIsZero ? 5 : 0) << c.name;
    }
}

// Both settings start at 1 on the hub shared by the whole test, so the image runs invert; the
// probe part later changes only the invert setting.
TEST(Tnegative, SixteenBitSamplesAndProbes)
{
    TestHub hub;
    hub.publish(kIMinvertColors, kImage, 1);
    hub.publish(kIMblackIsZero, kImage, 1);
    for (const uint32_t format : {kFmtGray16, kFmtRgb48}) {
        Tnegative stage(hub.hub(), kImage);
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        const int32_t samples = format == kFmtRgb48 ? 3 : 1;
        // Six pixels by three lines, times the samples per pixel: 18 values for grey and 54 for
        // RGB.
        std::vector<uint16_t> values(static_cast<size_t>(samples * 6 * 3));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<uint16_t>(i * 3001);
        // A fixed first sample gives one result that can be checked by hand: 65535 - 1000 = 64535.
        values[0] = 1000;
        const TestImage image = imageOf16(work16Map(format, 6, 3), values);
        const std::vector<uint16_t> out = test::runStage(stage, image, 2).samples16();
        ASSERT_EQ(out.size(), values.size());
        EXPECT_EQ(out[0], 64535);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(out[i], 65535 - values[i]);
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
    }
    struct Probe
    {
        int32_t answer;
        int32_t invert;
        uint16_t expected;
    };
    // A probe is inverted when the upstream answer is 1 and the settings agree. An answer of
    // 0x10000 is returned with its colour unchanged, and so is a probe when invert is 0 against
    // black-is-zero 1.
    for (const Probe p : {Probe{1, 1, 64535}, Probe{0x10000, 1, 1000}, Probe{1, 0, 1000}}) {
        hub.set(kIMinvertColors, kImage, p.invert);
        test::ProbeAnswer up(hub.hub(), {1000, 1000, 1000}, p.answer);
        Tnegative stage(hub.hub(), kImage);
        // The source has to be attached before configure and init, since the probe is answered by
        // the stage upstream first and changed on the way back.
        ASSERT_EQ(stage.setSource(&up), kErrNone);
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        ASSERT_EQ(stage.init(), kErrNone);
        PixelProbe probe;
        EXPECT_EQ(stage.probePixel(&probe), p.answer);
        EXPECT_EQ(probe.colour[0], p.expected);
    }
}

// An index is a position in the palette and not a brightness, so flipping it would select an
// unrelated colour. The stage inverts a copy of the palette instead and publishes that in its out
// map.
TEST(Tnegative, PaletteImagesInvertThePaletteNotTheIndices)
{
    TestHub hub;
    // Both settings are 0 and therefore agree, which switches the inversion on.
    hub.publish(kIMinvertColors, kImage, 0);
    hub.publish(kIMblackIsZero, kImage, 0);
    hub.publish(kIMimageType, kImage, 4);
    hub.publish(kIMpaletteChanged);
    Tpalette256 palette;
    palette.makeCube();
    const TestImage image = TestImage::pattern(kFmtIndexed8, 9, 4);
    {
        // Source and stage live in an inner block, so they are gone before a second pair is built
        // on the same hub for the same image.
        PaletteSource source(hub.hub(), image, &palette);
        Tnegative stage(hub.hub(), kImage);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        const test::ChainRun run = test::runChain(stage, 16);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run.bytes, image.bytes);
        // The map points into the stage, so the palette is valid only as long as the stage lives.
        EXPECT_EQ(run.mapAfterInit.palette(), &stage.invertedPalette());
        const Tpalette256& inverted = stage.invertedPalette();
        // 216 entries are a cube of 6 x 6 x 6 colours. Entries past the count are not looked at.
        ASSERT_EQ(inverted.count(), 216);
        for (int32_t i = 0; i < 216; ++i) {
            // The index of an entry stays, while its three colours become 255 minus the old value,
            // for instance 51 becomes 204.
            EXPECT_EQ(inverted.entry(i).index, i);
            EXPECT_EQ(inverted.entry(i).red, 255 - palette.entry(i).red);
            EXPECT_EQ(inverted.entry(i).green, 255 - palette.entry(i).green);
            EXPECT_EQ(inverted.entry(i).blue, 255 - palette.entry(i).blue);
        }
        EXPECT_EQ(hub.postCount(kIMpaletteChanged), 1);
    }
    // No palette in the in map: nothing is touched and nothing posted.
    PaletteSource bare(hub.hub(), image, nullptr);
    Tnegative stage(hub.hub(), kImage);
    ASSERT_EQ(stage.setSource(&bare), kErrNone);
    ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
    const test::ChainRun run = test::runChain(stage, 16);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.bytes, image.bytes);
    EXPECT_EQ(run.mapAfterInit.palette(), nullptr);
    // Still the one post from the first run, as the hub is shared and the run without a palette
    // adds none.
    EXPECT_EQ(hub.postCount(kIMpaletteChanged), 1);
}

// Publishes the four settings Tclip works from. The type defaults to 3, colour; type 2 swaps the
// marking colours for black and white, and types 0 and 1 switch the stage off.
struct ClipSetting
{
    TestHub hub;
    ClipSetting(int32_t highlight, int32_t shadow, int32_t mode, int32_t type = 3)
    {
        hub.publish(kIMhighlightClipAlarm, kImage, highlight);
        hub.publish(kIMshadowClipAlarm, kImage, shadow);
        hub.publish(kIMclipAlarmSensitivity, kImage, mode);
        hub.publish(kIMimageType, kImage, type);
    }
};

// Samples from 65280 up count as highlights and samples up to 255 as shadows. Mode 1 looks at all
// three channels and one hit is enough; modes 2, 3 and 4 look at red, green or blue alone.
// Highlights are tested first, so 65280, 0, 0 turns red although it also holds shadows.
TEST(Tclip, PaintsClippedPixelsAndWashesOutTheRest)
{
    using Pixel = std::array<uint16_t, 3>;
    struct Case
    {
        const char* name;
        int32_t highlight, shadow, mode, type;
        Pixel in, out;
    };
    // A pixel that is not marked is faded to a quarter of its value plus 16383: 100 becomes 25 +
    // 16383 = 16408 and 65535 becomes 32766. In mode 4 the pixel 0, 0, 300 is no shadow, because
    // blue is above 255, and its blue becomes 75 + 16383 = 16458.
    const Case cases[] = {
        {"highlight", 1, 0, 1, 3, {65300, 10, 10}, {65535, 0, 0}},
        {"washed out", 1, 0, 1, 3, {100, 100, 100}, {16408, 16408, 16408}},
        {"shadow alarm off", 1, 0, 1, 3, {10, 10, 10}, {16385, 16385, 16385}},
        {"any channel shadow", 0, 1, 1, 3, {65535, 255, 30000}, {0, 65535, 0}},
        {"highlight before shadow", 1, 1, 1, 3, {65280, 0, 0}, {65535, 0, 0}},
        {"red only: no highlight", 1, 1, 2, 3, {100, 65535, 65535}, {0, 65535, 0}},
        {"red only, shadow off", 1, 0, 2, 3, {100, 65535, 65535}, {16408, 32766, 32766}},
        {"green only", 1, 0, 3, 3, {0, 65280, 0}, {65535, 0, 0}},
        {"blue only", 0, 1, 4, 3, {0, 0, 300}, {16383, 16383, 16458}},
        {"grey type highlight black", 1, 1, 1, 2, {65535, 65535, 65535}, {0, 0, 0}},
        {"grey type shadow white", 1, 1, 1, 2, {0, 0, 0}, {65535, 65535, 65535}},
        {"mode 5 paints nothing", 1, 1, 5, 3, {65535, 0, 0}, {65535, 0, 0}},
        {"mode 0 paints nothing", 1, 1, 0, 3, {65535, 0, 0}, {65535, 0, 0}},
        {"both alarms off", 0, 0, 1, 3, {65535, 0, 0}, {65535, 0, 0}},
        {"line art untouched", 1, 1, 1, 0, {65535, 0, 0}, {65535, 0, 0}},
        {"halftone untouched", 1, 1, 1, 1, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        ClipSetting s(c.highlight, c.shadow, c.mode, c.type);
        Tclip stage(s.hub.hub(), kImage);
        ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
        // The same pixel is sent twice, so a step that goes wrong between pixels shows up in the
        // second one.
        const TestImage image =
            imageOf16(work16Map(kFmtRgb48, 2, 1), {c.in[0], c.in[1], c.in[2], c.in[0], c.in[1], c.in[2]});
        const std::vector<uint16_t> out = test::runStage(stage, image, 1).samples16();
        ASSERT_EQ(out.size(), 6u) << c.name;
        EXPECT_EQ((Pixel{out[0], out[1], out[2]}), c.out) << c.name;
        EXPECT_EQ((Pixel{out[3], out[4], out[5]}), c.out) << c.name;
    }
}

// Grey images go through a lookup table and are not faded, so 40000 stays 40000 here, while the
// colour path would lower it.
TEST(Tclip, GreyDataTableAndInvariants)
{
    ClipSetting s(1, 1, 1, 2);
    Tclip stage(s.hub.hub(), kImage);
    ASSERT_EQ(stage.configure(kPurposeRender), kErrNone);
    // The samples sit on both sides of each limit: 65280 is marked and 65279 is not, 255 is marked
    // and 256 is not.
    const TestImage grey = imageOf16(work16Map(kFmtGray16, 6, 1), {65280, 65279, 255, 256, 0, 40000});
    EXPECT_EQ(test::runStage(stage, grey, 1).samples16(), (std::vector<uint16_t>{0, 65279, 65535, 256, 65535, 40000}));
    // The table: highlights to 0, shadows to 65535, identity between.
    const Ttonemap* table = stage.commonMap();
    // The table is a pointer that may be null, so this check has to stop the test before the
    // lookups.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->get(65280), 0);
    EXPECT_EQ(table->get(65279), 65279);
    EXPECT_EQ(table->get(255), 65535);
    EXPECT_EQ(table->get(256), 256);
    // 8-bit data passes.
    const TestImage eight = TestImage::pattern(kFmtRgb24, 7, 3);
    EXPECT_EQ(test::runStage(stage, eight, 2).bytes, eight.bytes);

    std::vector<uint16_t> samples(3 * 40 * 9);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(i * 977);
    const TestImage colour = imageOf16(work16Map(kFmtRgb48, 40, 9), samples);
    // The colour checks need type 3, so they get a hub and a stage of their own beside the grey
    // ones.
    ClipSetting c(1, 1, 1, 3);
    Tclip colourStage(c.hub.hub(), kImage);
    ASSERT_EQ(colourStage.configure(kPurposeRender), kErrNone);
    test::ExpectStripHeightChangesNothing(colourStage, colour);
    test::ExpectSecondJobChangesNothing(colourStage, colour);
    test::ProbeAnswer up(c.hub.hub(), {65535, 0, 0});
    ASSERT_EQ(colourStage.setSource(&up), kErrNone);
    PixelProbe probe;
    // The stage returns the answer of the stage upstream, which is 1 here.
    EXPECT_EQ(colourStage.probePixel(&probe), 1);
    EXPECT_EQ(probe.colour, (std::array<uint16_t, 3>{65535, 0, 0}));
}

} // namespace
} // namespace vortal
