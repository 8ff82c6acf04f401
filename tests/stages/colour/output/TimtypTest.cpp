/*
 * Runs 16-bit RGB images through a Timtyp stage on a test hub and checks its reduction to grey,
 * its bookkeeping of the image type, and its dealings with device controls. A test builds its hub
 * settings first, then the stage, then puts the image type through the hub, and the stage takes or
 * refuses that value. After configure the image is run and the samples are compared with a
 * separate calculation. The type is state that lasts in the stage, so tests about refused values
 * or a lost colour capability depend on the order of puts, messages and runs.
 */
#include "core/base/FixedPoint.h"
#include "core/base/ModelState.h"
#include "device/control/TcompressionControl.h"
#include "device/control/TimtypControl.h"
#include "device/control/TmatrixControl.h"
#include "stages/colour/output/Timtyp.h"
#include "support/StageHarness.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

using test::TestHub;
using test::TestImage;

// Keyed settings are published and read under this id, so a stage built with it ignores values for
// other images, such as id 4 in the bits-per-pixel test.
constexpr ImageId kImage{3};

// Builds the 16-bit working map that the reduction tests feed to the stage: three interleaved
// samples per pixel in the Work16 family.
TimageMap rgb48(int32_t width, int32_t height)
{
    TimageMap map = test::testMap(kFmtRgb48, width, height);
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    return map;
}

// Copies the samples in the machine's own byte order, so samples16 can be compared with plain
// numbers. The vector must hold width x height x 3 values for an rgb48 map, line after line with
// no padding.
TestImage imageOf(const TimageMap& map, const std::vector<uint16_t>& samples)
{
    // Two bytes per sample: a 2 x 1 RGB image has 6 samples and 12 bytes.
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return TestImage::of(map, std::move(bytes));
}

/// A sampled RGB cube, every step of 4369 in each channel (0, 4369, ..., 65535) and its edges.
std::vector<uint16_t> cube()
{
    std::vector<uint16_t> levels;
    // The counter is an int because a 16-bit one would wrap after 65535 and the loop would not
    // end. The steps give 16 levels, from 0 x 4369 to 15 x 4369 = 65535.
    for (int v = 0; v <= 65535; v += 4369)
        levels.push_back(static_cast<uint16_t>(v));
    // Five more values next to the ends, the 8-bit limit and the middle make 21 levels, so the
    // cube has 21 x 21 x 21 = 9261 pixels. The cube test relies on that 21 when it picks the image
    // height.
    levels.insert(levels.end(), {1, 254, 255, 32767, 65534});
    std::vector<uint16_t> out;
    for (uint16_t r : levels)
        for (uint16_t g : levels)
            for (uint16_t b : levels)
                out.insert(out.end(), {r, g, b});
    return out;
}

// The expected grey value, worked out in floating point apart from the stage. Adding 0.5 before
// truncating rounds to nearest, and the limit of 65535 keeps the cast in range. For 1000, 2000,
// 3000 the sum is 300 + 1180 + 330 = 1810.
uint16_t luminanceOf(uint16_t r, uint16_t g, uint16_t b)
{
    return static_cast<uint16_t>(std::min(std::trunc(0.3 * r + 0.59 * g + 0.11 * b + 0.5), 65535.0));
}

/// A hub where the device can scan colour, with the image's type and scan channel.
struct Setting
{
    TestHub hub;
    Setting(int32_t scanChannel = 0, bool deep = false, int32_t depth = 16)
    {
        // Colour capability has to be there before a stage is built, because a stage on a device
        // without it turns its colour type into grey at once.
        hub.publish(kIMhwColorCapable, 1);
        hub.publish(kIMblackWhiteScanChannel, kImage, scanChannel);
        hub.publish(kIMdeepPixel, kImage, deep ? 1 : 0);
        hub.publish(kIMhwBitDepth, depth);
        // Idle matters for the lost-capability test: outside a preview the stage announces a type
        // change immediately, during one it holds the announcement back.
        hub.publish(kIMactivity, kActivityIdle);
    }
};

// ---------------------------------------------------------------------------------------------------------
// The reduction.

TEST(Timtyp, LuminanceOverAnRgbCubeIsTheRoundedWeightedSum)
{
    const std::vector<uint16_t> in = cube();
    const int32_t pixels = static_cast<int32_t>(in.size() / 3);
    // 9261 pixels in 21 lines give a width of 441 with nothing left over, so no cube entry is cut
    // off.
    const TestImage image = imageOf(rgb48(pixels / 21, 21), in);
    // Line art and halftone belong here too: at this stage they are reduced to the same 16-bit
    // grey as grey images, and bi-level output is not made yet.
    for (int32_t type : {Timtyp::kTypeLineArt, Timtyp::kTypeHalftone, Timtyp::kTypeGray}) {
        Setting s;
        Timtyp stage(s.hub.hub(), kImage);
        // The put comes after the stage is built because the stage itself answers for the keyed
        // type; Setting does not publish one.
        s.hub.CoPutValueKeyed(kIMimageType, type, kImage.key());
        ASSERT_EQ(stage.configure(0), kErrNone);
        const test::ChainRun out = test::runStage(stage, image, 5);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.mapAfterInit.format(), kFmtGray16);
        const std::vector<uint16_t> grey = out.samples16();
        ASSERT_EQ(grey.size(), static_cast<size_t>(pixels));
        // The index i steps over pixels, so the three input samples of pixel i start at 3 * i
        // while the output has a single sample per pixel.
        for (int32_t i = 0; i < pixels; ++i)
            ASSERT_EQ(grey[static_cast<size_t>(i)], luminanceOf(in[3 * i], in[3 * i + 1], in[3 * i + 2])) << i;
        // The two helpers run the same configured stage again, so a result that depended on strip
        // borders or on state left over from the first job would show up here.
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
    }
}

TEST(Timtyp, PureRedAndWhiteGiveTheirLuminance)
{
    Setting s;
    Timtyp stage(s.hub.hub(), kImage);
    s.hub.CoPutValueKeyed(kIMimageType, Timtyp::kTypeGray, kImage.key());
    ASSERT_EQ(stage.configure(0), kErrNone);
    const std::vector<uint16_t> grey =
        test::runStage(stage, imageOf(rgb48(3, 1), {65535, 0, 0, 65535, 65535, 65535, 0, 0, 0}), 1).samples16();
    // Pure red is 0.3 x 65535 = 19660.5, which rounds up to 19661. White has weights that add up
    // to 1 and must come out as exactly 65535, without wrapping.
    EXPECT_TRUE(grey == (std::vector<uint16_t>{19661, 65535, 0}));
}

// For types 0 and 1 the scan channels 2, 3 and 4 select red, green and blue, and the mode equals
// the channel number. The other channel values tested, including negative ones and the smallest
// int, fall back to mode 1, the luminance.
TEST(Timtyp, TheScanChannelPicksAChannelOfABiLevelImageAndAnyOtherValueMeansLuminance)
{
    // The three channels differ in both pixels, so a wrong channel cannot give the right answer by
    // chance.
    const std::vector<uint16_t> in = {1000, 2000, 3000, 65535, 7, 300};
    const TestImage image = imageOf(rgb48(2, 1), in);
    struct Case
    {
        int32_t type;
        int32_t scanChannel;
        int32_t mode;
        std::vector<uint16_t> expected;
    };
    // By the weights, the first pixel gives 1810 and the second 19660.5 + 4.13 + 33 = 19697.63,
    // which rounds to 19698.
    const uint16_t lum0 = luminanceOf(1000, 2000, 3000), lum1 = luminanceOf(65535, 7, 300);
    const Case cases[] = {
        {0, 2, 2, {1000, 65535}},
        {1, 3, 3, {2000, 7}},
        {0, 4, 4, {3000, 300}},
        {0, 1, 1, {lum0, lum1}},
        {0, 0, 1, {lum0, lum1}},
        {1, 5, 1, {lum0, lum1}},
        {0, -1, 1, {lum0, lum1}},
        {0, 9, 1, {lum0, lum1}},
        {0, std::numeric_limits<int32_t>::min(), 1, {lum0, lum1}},
        {2, 3, 1, {lum0, lum1}}, // grey images always by luminance
    };
    for (const Case& c : cases) {
        // A new hub and stage per row keep the mode of one case from leaking into the next.
        Setting s(c.scanChannel);
        Timtyp stage(s.hub.hub(), kImage);
        s.hub.CoPutValueKeyed(kIMimageType, c.type, kImage.key());
        ASSERT_EQ(stage.configure(0), kErrNone);
        EXPECT_EQ(stage.mode(), c.mode) << c.type << "/" << c.scanChannel;
        EXPECT_TRUE(test::runStage(stage, image, 1).samples16() == c.expected) << c.type << "/" << c.scanChannel;
    }
}

TEST(Timtyp, ColourAndPalettePassThrough)
{
    const TestImage image = imageOf(rgb48(4, 3), std::vector<uint16_t>(36, 0));
    TestImage pattern = TestImage::pattern(kFmtRgb48, 17, 9);
    // The pattern gets the same family and format as rgb48 gives, so it is data the stage would
    // reduce for a grey type, and the image type alone decides that it passes.
    pattern.map.setFamily(kFamilyWork16);
    pattern.map.setFormat(kFmtRgb48);
    for (int32_t type : {Timtyp::kTypeColour, Timtyp::kTypePalette}) {
        Setting s;
        Timtyp stage(s.hub.hub(), kImage);
        s.hub.CoPutValueKeyed(kIMimageType, type, kImage.key());
        ASSERT_EQ(stage.configure(0), kErrNone);
        const test::ChainRun out = test::runStage(stage, pattern, 4);
        EXPECT_EQ(out.mapAfterInit.format(), kFmtRgb48);
        // Compared byte for byte, since a pass-through may not even round a sample.
        EXPECT_TRUE(out.bytes == pattern.bytes) << type;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Type, bits per pixel and format.

TEST(Timtyp, PublishesTheTypeAndItsBitsPerPixelForItsImage)
{
    Setting s;
    Timtyp stage(s.hub.hub(), kImage);
    // Indexed by image type: 1 bit for types 0 and 1, 8 for type 2, 24 for type 3 and 8 again for
    // type 4, which counts palette indices and not colours.
    const int32_t bits[] = {1, 1, 8, 24, 8};
    for (int32_t type = 0; type <= 4; ++type) {
        ASSERT_TRUE(s.hub.CoPutValueKeyed(kIMimageType, type, kImage.key()));
        EXPECT_EQ(s.hub.CoGetValueKeyed(kIMimageType, kImage.key()), type);
        EXPECT_EQ(s.hub.CoGetValueKeyed(kIMimageBitsPerPixel, kImage.key()), bits[type]) << type;
    }
    EXPECT_EQ(s.hub.CoGetValueKeyed(kIMimageType, ImageId(4).key()), 0); // another image: not this stage's
}

// The accepted range is 0 to 4. The values tried include the first one past each end, 5 and -1,
// and both int extremes.
TEST(Timtyp, ATypeOutsideZeroToFourIsRefusedAndTheTypeKept)
{
    Setting s;
    Timtyp stage(s.hub.hub(), kImage);
    // Grey is a useful starting point because a new stage has the colour type: falling back to the
    // initial type would show up as a change, also in the bits per pixel (24 instead of 8).
    ASSERT_TRUE(s.hub.CoPutValueKeyed(kIMimageType, Timtyp::kTypeGray, kImage.key()));
    for (int32_t bad : {5, 7, -1, 100, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        (void)s.hub.CoPutValueKeyed(kIMimageType, bad, kImage.key());
        EXPECT_EQ(stage.imageType(), Timtyp::kTypeGray) << bad;
        EXPECT_EQ(s.hub.CoGetValueKeyed(kIMimageBitsPerPixel, kImage.key()), 8) << bad;
    }
}

// Checks the choice of format twice, through the static function and through a configured stage
// that reads the same inputs from the hub.
TEST(Timtyp, TheFormatFollowsTypeDeepPixelAndDeviceDepth)
{
    struct Column
    {
        int32_t depth;
        uint32_t deepGrey;
        uint32_t deepColour;
    };
    // The device depth is rounded down to a supported one: 16 and above give 16 bits, 12 and 15
    // give 12 bits, and 11 or less gives 10 bits, also for zero and negative depths. The columns
    // only matter when deep pixels are on.
    const Column columns[] = {
        {16, kFmtGray16, kFmtRgb48}, {24, kFmtGray16, kFmtRgb48},
        {std::numeric_limits<int32_t>::max(), kFmtGray16, kFmtRgb48},
        {12, kFmtGray12, kFmtRgb36}, {15, kFmtGray12, kFmtRgb36},
        {11, kFmtGray10, kFmtRgb30}, {10, kFmtGray10, kFmtRgb30}, {8, kFmtGray10, kFmtRgb30},
        {0, kFmtGray10, kFmtRgb30}, {-3, kFmtGray10, kFmtRgb30},
        {std::numeric_limits<int32_t>::min(), kFmtGray10, kFmtRgb30},
    };
    for (const Column& col : columns) {
        for (bool deep : {false, true}) {
            const std::string what = "depth " + std::to_string(col.depth) + (deep ? ", deep" : "");
            // Bi-level types get 8-bit grey whatever the deep setting and the depth are.
            for (int32_t type : {0, 1})
                EXPECT_EQ(Timtyp::outputFormatFor(type, deep, col.depth), kFmtGray8) << what;
            EXPECT_EQ(Timtyp::outputFormatFor(2, deep, col.depth), deep ? col.deepGrey : kFmtGray8) << what;
            for (int32_t type : {3, 4})
                EXPECT_EQ(Timtyp::outputFormatFor(type, deep, col.depth), deep ? col.deepColour : kFmtRgb24) << what;
            // The stage decides the same from the hub.
            Setting s(0, deep, col.depth);
            // Only type 2 is tried through the hub; its result has to match the static function
            // for the same deep flag and depth.
            Timtyp stage(s.hub.hub(), kImage);
            ASSERT_TRUE(s.hub.CoPutValueKeyed(kIMimageType, 2, kImage.key()));
            ASSERT_EQ(stage.configure(0), kErrNone);
            EXPECT_EQ(stage.outFormat(), deep ? col.deepGrey : kFmtGray8) << what;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The device.

TEST(Timtyp, ADeviceWithoutColourTurnsColourIntoGrey)
{
    // The colour and the palette type both need a colour device, so both end as grey; line art
    // needs none and is kept as put.
    for (int32_t type : {Timtyp::kTypeColour, Timtyp::kTypePalette}) {
        TestHub hub;
        hub.publish(kIMhwColorCapable, 0);
        Timtyp stage(hub.hub(), kImage);
        // Checked before a type is put: the stage already looks at the capability while it is
        // being built.
        EXPECT_EQ(stage.imageType(), Timtyp::kTypeGray); // the colour type of a new stage, at once
        // The put succeeds although the stored type differs from the one asked for, so a caller
        // has to read the type back to learn what it got.
        ASSERT_TRUE(hub.CoPutValueKeyed(kIMimageType, type, kImage.key()));
        EXPECT_EQ(stage.imageType(), Timtyp::kTypeGray) << type;
        ASSERT_TRUE(hub.CoPutValueKeyed(kIMimageType, Timtyp::kTypeLineArt, kImage.key()));
        EXPECT_EQ(stage.imageType(), Timtyp::kTypeLineArt);
    }
    // Unpublished counts as 0.
    CollaboratorHub bare;
    Timtyp alone(&bare, kImage);
    // On a plain CollaboratorHub the new stage keeps its initial colour type. The stage on a
    // TestHub further down has no published capability either, and reads grey once colour has been
    // put.
    EXPECT_EQ(alone.imageType(), Timtyp::kTypeColour);
    TestHub hub;
    Timtyp stage(hub.hub(), kImage);
    ASSERT_TRUE(hub.CoPutValueKeyed(kIMimageType, Timtyp::kTypeColour, kImage.key()));
    EXPECT_EQ(stage.imageType(), Timtyp::kTypeGray);
}

/// Records the posts of the image type that reach a subscriber.
class TypeListener : public cCollaborator
{
public:
    // The keyed subscription limits the posts to kImage, which is why the receiver below can
    // ignore its second argument.
    explicit TypeListener(CollaboratorHub* hub) : cCollaborator(hub) { CoSubscribeKeyedQuiet(kIMimageType, kImage.key()); }
    void CoReceiveMessage(int32_t id, uint32_t) override { posts += id == kIMimageType ? 1 : 0; }
    int posts = 0;
};

// Follows one stage and one listener through a capability loss while idle and another during a
// preview. The steps build on each other: the type has to be put back to colour before the second
// loss can change it.
TEST(Timtyp, ALostColourCapabilityIsAnnouncedAfterARunningPreview)
{
    Setting s;
    Timtyp stage(s.hub.hub(), kImage);
    TypeListener listener(s.hub.hub());
    // Outside a preview: at once.
    s.hub.set(kIMhwColorCapable, 0);
    // The test changes the value and then posts the message itself, since the stage reacts to the
    // message.
    s.hub.CoPostMessage(kIMhwColorCapable);
    EXPECT_EQ(stage.imageType(), Timtyp::kTypeGray);
    EXPECT_EQ(listener.posts, 1);
    // During a preview: after it, when the job ends with the scan done.
    s.hub.set(kIMhwColorCapable, 1);
    ASSERT_TRUE(s.hub.CoPutValueKeyed(kIMimageType, Timtyp::kTypeColour, kImage.key()));
    // The preview has to be under way before the capability message arrives, as the stage then
    // only notes the change in its flag.
    s.hub.set(kIMactivity, kActivityPreviewScan);
    s.hub.set(kIMhwColorCapable, 0);
    s.hub.CoPostMessage(kIMhwColorCapable);
    EXPECT_TRUE(stage.typeChangedDuringScan());
    // Taken after the put of the colour type and the capability message, so posts caused by those
    // steps do not count and only the delayed one is measured.
    const int before = listener.posts;
    const TestImage image = imageOf(rgb48(2, 2), std::vector<uint16_t>(12, 100));
    (void)test::runStage(stage, image, 1);
    EXPECT_EQ(listener.posts, before); // still scanning
    // With the activity moved off the preview, the end of the next job sends the one held post and
    // clears the flag. The run before it ended with the preview still active and had to stay
    // silent.
    s.hub.set(kIMactivity, 5);
    (void)test::runStage(stage, image, 1);
    EXPECT_EQ(listener.posts, before + 1);
    EXPECT_FALSE(stage.typeChangedDuringScan());
}

// Tests when the stage hands its work to the hardware. Line art folds only without a quarter turn,
// without a small angle and up to 1200 dpi; the grey, colour and halftone rows fold in spite of a
// rotation or a higher resolution.
TEST(Timtyp, FoldAnswers)
{
    struct Case
    {
        const char* name;
        int32_t type;
        int32_t orientation;
        double angle;
        int32_t resolution;
        bool folds;
    };
    const Case cases[] = {
        {"grey", 2, 0, 0.0, 600, true},
        {"colour, rotated", 3, 1, 0.5, 2400, true},
        {"line art", 0, 0, 0.0, 1200, true},
        {"line art, quarter turn", 0, 2, 0.0, 300, false},
        {"line art, small angle", 0, 0, 0.25, 300, false},
        {"line art, above 1200 dpi", 0, 0, 0.0, 1201, false},
        {"halftone, quarter turn", 1, 2, 0.0, 300, true},
    };
    for (const Case& c : cases) {
        Setting s;
        s.hub.publish(kIMorientation, kImage, c.orientation);
        // The angle travels through the hub as a fixed-point integer, so the plain double from the
        // table has to be converted.
        s.hub.publish(kIMsmallAngleRotation, kImage, doubleToFixed(c.angle));
        s.hub.publish(kIMfinalResolution, kImage, c.resolution);
        Timtyp stage(s.hub.hub(), kImage);
        ASSERT_TRUE(s.hub.CoPutValueKeyed(kIMimageType, c.type, kImage.key()));
        ASSERT_EQ(stage.configure(0), kErrNone);
        (void)test::runStage(stage, imageOf(rgb48(1, 1), {1, 2, 3}), 1); // preInit: a new scan set-up
        TmatrixControl foreign;
        TimtypControl control;
        // A marker that is no expected result: still finding 99 afterwards proves that a refusing
        // stage left the control untouched.
        control.deviceImageType = 99;
        // The order of the three offers matters. A control of another kind is blocked while the
        // stage still has work to do, then the stage's own control is offered, and after a fold
        // the same foreign control is passed on.
        EXPECT_EQ(stage.offerToHardware(&foreign), kFoldBlockStops) << c.name;
        EXPECT_EQ(stage.offerToHardware(&control), c.folds ? kFoldPassOn : kFoldBlockStops) << c.name;
        EXPECT_EQ(control.deviceImageType, c.folds ? static_cast<int32_t>(stage.outFormat()) : 99) << c.name;
        EXPECT_EQ(stage.folded(), c.folds) << c.name;
        EXPECT_EQ(stage.offerToHardware(&foreign), c.folds ? kFoldPassOn : kFoldBlockStops) << c.name;
    }
}

// Only gamma-coded colour from the device is replaced, and only when the stage's own output is
// grey. Colour output keeps the device type, and so does 24-bit RGB without gamma.
TEST(Timtyp, GammaColourDeviceDataBecomesGammaGreyForAGreyOutput)
{
    struct Case
    {
        int32_t type;
        bool deep;
        int32_t device;
        int32_t expected;
    };
    const Case cases[] = {
        {2, false, kFmtRgb24Gamma, kFmtGray8Gamma}, {2, false, kFmtBgr24Gamma, kFmtGray8Gamma},
        {0, false, kFmtRgb24Gamma, kFmtGray8Gamma}, {2, true, kFmtRgb24Gamma, kFmtGray8Gamma}, // 12-bit: Gray12
        {3, false, kFmtRgb24Gamma, kFmtRgb24Gamma}, {2, false, kFmtRgb24, kFmtRgb24},
    };
    for (const Case& c : cases) {
        // A depth of 12 makes the deep grey row a Gray12 output, which still asks the device for
        // 8-bit gamma grey.
        Setting s(0, c.deep, 12);
        Timtyp stage(s.hub.hub(), kImage);
        ASSERT_TRUE(s.hub.CoPutValueKeyed(kIMimageType, c.type, kImage.key()));
        ASSERT_EQ(stage.configure(0), kErrNone);
        TcompressionControl record;
        record.deviceImageType = c.device;
        EXPECT_EQ(stage.adjustHardwareParams(&record), kFoldPassOn);
        EXPECT_EQ(record.deviceImageType, c.expected) << c.type << "/" << c.device;
    }
    Setting s;
    Timtyp stage(s.hub.hub(), kImage);
    // A missing record is allowed: the stage has nothing to adjust and passes the walk on.
    EXPECT_EQ(stage.adjustHardwareParams(nullptr), kFoldPassOn);
}

} // namespace
} // namespace vortal
