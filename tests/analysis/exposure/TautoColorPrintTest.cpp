/*
 * Checks how the print analyser turns brightness, contrast, device values and step commands into
 * highlight, shadow, midtone and tone maps. The hub is filled first and the analyser built on it
 * afterwards, because the constructor already reads defaults and device values. From there a value
 * goes in through the analyser's own setters or through a client that puts and gets under the
 * image's key. Results are read from the analyser and from the hub, and the two must agree. Levels
 * run from 0 to 65535, highlight and shadow from -100 to 100.
 */
#include "analysis/exposure/TautoColorPrint.h"
#include "core/base/MessageIds.h"
#include "support/TestHub.h"

#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace vortal::test {
namespace {

constexpr ImageId kImage{4};

/// A hub with the ids the print analyser reads, puts and posts.
struct PrintHub : TestHub
{
    PrintHub()
    {
        // All start at 0, so kIMdefUseBrightnessContrast is off until a test sets it. The device
        // ids and kIMuseADF are left out; a test that needs them publishes them before it builds
        // the analyser.
        for (int32_t id : {kIMdefUseBrightnessContrast, kIMdefBrightness, kIMdefContrast, kIMdefHighlight,
                           kIMdefShadow, kIMhighlight, kIMshadow, kIMmidtoneGamma, kIMrestoreAutoLevels})
            publish(id, 0);
    }
};

/// A client's keyed get and put, as a property call makes them.
struct Client : cCollaborator
{
    explicit Client(CollaboratorHub* hub) : cCollaborator(hub) {}
};

TEST(TautoColorPrint, NewAnalyserHasThePrintDefaults)
{
    PrintHub hub;
    TautoColorPrint a(hub.hub(), kImage);
    // The published kIMdefHighlight of 0 does not win while the switch is off. The highlight
    // follows the print white: (65535 - 52428) / 491.51 = 26.7, rounded to 27.
    EXPECT_EQ(a.getHighlight(), 27);
    EXPECT_EQ(a.getShadow(), 0);
    EXPECT_EQ(a.getBrightness(), 0); // highlight 27 is white level 52264, just below the print white
    EXPECT_EQ(a.brightnessStep(), 3);
    EXPECT_EQ(a.highlightGain(), 0.45);
    Client client(hub.hub());
    EXPECT_EQ(client.CoGetValueKeyed(kIMprintBrightnessStep, kImage.key()), 3);
}

TEST(TautoColorPrint, DefaultBrightnessAndContrastSetThePrintLevels)
{
    PrintHub hub;
    // These must be in place before the analyser exists: its constructor turns them into levels
    // and writes highlight and shadow back to the hub.
    hub.set(kIMdefUseBrightnessContrast, 1);
    hub.set(kIMdefBrightness, 64);
    hub.set(kIMdefContrast, 64);
    TautoColorPrint a(hub.hub(), kImage);
    // Brightness 64: white level 52428 - 64 / 128 x (52428 - 16383.75) = 34405, highlight 63.
    EXPECT_EQ(a.getHighlight(), 63);
    EXPECT_EQ(hub.value(kIMdefHighlight), 63);
    // The print white comes from the rounded highlight, 65535 - 63 x 491.51, about 34569, and not
    // from the 34405 that the brightness gave.
    EXPECT_EQ(a.printWhite(), TautoAnalysis::interpolate(63, 0, 100, 65535, 16384));
    // Contrast 64: black offset 1092, shadow -50.
    EXPECT_EQ(a.getShadow(), -50);
    EXPECT_EQ(hub.value(kIMdefShadow), -50);
    // 64 / 128 x 2184.5 = 1092.25, cut to 1092. Raising the contrast moves the input black up,
    // which counts as a negative shadow.
    EXPECT_EQ(a.printBlack(), 1092);
}

TEST(TautoColorPrint, BrightnessAndContrastCases)
{
    PrintHub hub;
    struct Case
    {
        int32_t brightness;
        int32_t whiteLevel, whiteOut, highlight;
    };
    // Bright values pull the input white level down to 16383. Dark ones run out of input range at
    // 65535 and lower the output white to 49151 instead. 500 and -1000 must act as the ends of the
    // range, 128 and -127.
    const Case cases[] = {{128, 16383, 65535, 100}, {500, 16383, 65535, 100}, {-127, 65535, 49151, -100},
                          {-1000, 65535, 49151, -100}};
    for (const Case& c : cases) {
        TautoColorPrint a(hub.hub(), kImage);
        a.setBrightness(c.brightness);
        EXPECT_EQ(a.whiteLevel(), c.whiteLevel) << c.brightness;
        EXPECT_EQ(a.whiteOut(), c.whiteOut) << c.brightness;
        EXPECT_EQ(a.getHighlight(), c.highlight) << c.brightness;
    }
    TautoColorPrint a(hub.hub(), kImage);
    a.setContrast(128);
    EXPECT_EQ(a.blackOffset(), 2184);
    EXPECT_EQ(a.getShadow(), -100);
    EXPECT_EQ(a.getContrast(), 127); // 2184 of 2184.5
    a.setContrast(-1000);
    EXPECT_EQ(a.getShadow(), 100);
    EXPECT_EQ(a.getContrast(), -127);
}

TEST(TautoColorPrint, BrightnessAndContrastRoundTripWithinOne)
{
    PrintHub hub;
    TautoColorPrint a(hub.hub(), kImage);
    std::vector<int32_t> missesB, missesC;
    // Values pass through whole-number levels, so a drift of one is allowed: contrast 128 becomes
    // offset 2184 and reads back as 127. One analyser takes all 256 values, so a put must not
    // depend on the one before.
    for (int32_t v = -127; v <= 128; ++v) {
        a.setBrightness(v);
        if (std::abs(a.getBrightness() - v) > 1)
            missesB.push_back(v);
        a.setContrast(v);
        if (std::abs(a.getContrast() - v) > 1)
            missesC.push_back(v);
    }
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(missesB.empty()) << "brightness misses: " << missesB.size() << " first " << missesB.front();
    EXPECT_TRUE(missesC.empty()) << "contrast misses: " << missesC.size() << " first " << missesC.front();
}

TEST(TautoColorPrint, DeviceValuesSetThePrintLevelsClamped)
{
    struct Case
    {
        int32_t deviceHighlight;
        int32_t printWhite, highlight;
    };
    // 1200 is the default; 900 would wrap to 6553 in 16 bits: held at 65535.
    const Case cases[] = {{1200, 52428, 27}, {1000, 65535, 0}, {2000, 0, 100}, {900, 65535, 0},
                          {INT32_MIN, 65535, 0}, {INT32_MAX, 0, 100}};
    // The print white falls by 65.535 for each unit above 1000: 1200 gives 0.8 x 65535 = 52428. A
    // print white of 0 would mean highlight 133, which is held at 100.
    for (const Case& c : cases) {
        PrintHub hub;
        hub.publish(kIMdeviceHighlight, c.deviceHighlight);
        TautoColorPrint a(hub.hub(), kImage);
        EXPECT_EQ(a.printWhite(), c.printWhite) << c.deviceHighlight;
        EXPECT_EQ(a.getHighlight(), c.highlight) << c.deviceHighlight;
    }
    struct ShadowCase
    {
        int32_t deviceShadow, printBlack;
    };
    // The print black grows as the value drops below 1000: 990 gives 10 / 1000 x 65535 = 655.
    // Above 1000 it stays at 0.
    for (const ShadowCase& c : {ShadowCase{1000, 0}, ShadowCase{990, 655}, ShadowCase{0, 65535},
                                ShadowCase{3000, 0}, ShadowCase{INT32_MIN, 65535}}) {
        PrintHub hub;
        hub.publish(kIMdeviceShadow, c.deviceShadow);
        TautoColorPrint a(hub.hub(), kImage);
        EXPECT_EQ(a.printBlack(), c.printBlack) << c.deviceShadow;
        EXPECT_EQ(a.getShadow(), 0); // the feeder is not in use
    }
}

TEST(TautoColorPrint, TheFeederBringsThePrintBlack)
{
    PrintHub hub;
    hub.publish(kIMdeviceShadow, 990); // print black 655: shadow -30
    hub.publish(kIMuseADF, 0);
    TautoColorPrint a(hub.hub(), kImage);
    EXPECT_EQ(a.getShadow(), 0);
    a.clearAdjustments();
    EXPECT_EQ(a.getShadow(), 0); // feeder clear: shadow 0 whatever the print black
    // The value is stored before the post, so that the new setting is there when the analyser
    // handles the message.
    hub.set(kIMuseADF, 1);
    hub.CoPostMessage(kIMuseADF);
    EXPECT_TRUE(a.adfMode());
    EXPECT_EQ(a.getShadow(), -30);
    // A shadow of 5 replaces the -30 first, so the next check proves that clearAdjustments
    // restores the print black's shadow.
    a.setShadow(5);
    a.clearAdjustments();
    EXPECT_EQ(a.getShadow(), -30);
    EXPECT_EQ(a.getHighlight(), 27);
    hub.set(kIMuseADF, 0);
    hub.CoPostMessage(kIMuseADF);
    EXPECT_FALSE(a.adfMode());
    EXPECT_EQ(a.getShadow(), 0);
}

TEST(TautoColorPrint, PutsReachTheImagesLevels)
{
    PrintHub hub;
    TautoColorPrint a(hub.hub(), kImage);
    Client client(hub.hub());
    ASSERT_TRUE(client.CoPutValueKeyed(kIMbrightness, 64, kImage.key()));
    EXPECT_EQ(a.getHighlight(), 63);
    EXPECT_EQ(hub.value(kIMhighlight, kImage), 63);
    EXPECT_NEAR(client.CoGetValueKeyed(kIMbrightness, kImage.key()), 64, 1);
    ASSERT_TRUE(client.CoPutValueKeyed(kIMcontrast, -64, kImage.key()));
    EXPECT_EQ(hub.value(kIMshadow, kImage), a.getShadow());
    EXPECT_EQ(a.getShadow(), 50);
    EXPECT_NEAR(client.CoGetValueKeyed(kIMcontrast, kImage.key()), -64, 1);
    // Out-of-range values are clamped.
    ASSERT_TRUE(client.CoPutValueKeyed(kIMbrightness, 100000, kImage.key()));
    EXPECT_EQ(hub.value(kIMhighlight, kImage), 100);
}

TEST(TautoColorPrint, TwoPrintsKeepTheirOwnBrightness)
{
    PrintHub hub;
    const ImageId other{9};
    // Held by pointer so that it can be destroyed while the second analyser and the client are
    // still on the hub.
    auto first = std::make_unique<TautoColorPrint>(hub.hub(), kImage);
    TautoColorPrint second(hub.hub(), other);
    Client client(hub.hub());
    client.CoPutValueKeyed(kIMbrightness, 100, kImage.key());
    client.CoPutValueKeyed(kIMbrightness, -100, other.key());
    EXPECT_NEAR(client.CoGetValueKeyed(kIMbrightness, kImage.key()), 100, 1);
    EXPECT_NEAR(client.CoGetValueKeyed(kIMbrightness, other.key()), -100, 1);
    EXPECT_GT(first->getHighlight(), 0);
    EXPECT_LT(second.getHighlight(), 0);
    // A withdrawn analyser answers no more.
    first.reset();
    EXPECT_EQ(client.CoGetValueKeyed(kIMprintBrightnessStep, kImage.key()), 0);
    EXPECT_EQ(client.CoGetValueKeyed(kIMprintBrightnessStep, other.key()), 3);
}

TEST(TautoColorPrint, StepCommandPosts)
{
    struct Case
    {
        int32_t step;
        std::vector<int32_t> posts;
        // Empty where the command must leave the midtone as it was.
        std::optional<int32_t> midtone;
        int32_t brightnessStep;
    };
    // The midtone is (step - 3) x 33.3, rounded. Steps 4 and 5 leave the highlight alone and do
    // not post it. 9 and 0 are no valid steps: the restore and the shadow are still posted, but
    // the step reads 3.
    const Case cases[] = {
        {1, {kIMrestoreAutoLevels, kIMshadow, kIMhighlight, kIMmidtoneGamma}, -67, 1},
        {2, {kIMrestoreAutoLevels, kIMshadow, kIMhighlight, kIMmidtoneGamma}, -33, 2},
        {3, {kIMrestoreAutoLevels, kIMshadow, kIMhighlight, kIMmidtoneGamma}, 0, 3},
        {4, {kIMrestoreAutoLevels, kIMshadow, kIMmidtoneGamma}, 33, 4},
        {5, {kIMrestoreAutoLevels, kIMshadow, kIMmidtoneGamma}, 67, 5},
        {9, {kIMrestoreAutoLevels, kIMshadow}, std::nullopt, 3},
        {0, {kIMrestoreAutoLevels, kIMshadow}, std::nullopt, 3},
    };
    for (const Case& c : cases) {
        PrintHub hub;
        TautoColorPrint a(hub.hub(), kImage);
        // No step results in 11, so an untouched midtone can be told from one set to 0.
        a.setMidtone(11);
        a.buildToneMaps(0);
        const int16_t highlight = a.getHighlight();
        Client client(hub.hub());
        client.CoPutValueKeyed(kIMprintBrightnessStep, c.step, kImage.key());
        std::vector<int32_t> posts;
        for (const TestBoard::Post& p : hub.postRecords()) {
            posts.push_back(p.id);
            EXPECT_EQ(p.key, kImage.key());
        }
        // The order counts too. The records are not cleared after construction, so a post from the
        // constructor, setMidtone or buildToneMaps would also fail here.
        EXPECT_EQ(posts, c.posts) << c.step;
        EXPECT_EQ(a.getMidtone(), c.midtone.value_or(11)) << c.step;
        EXPECT_EQ(a.brightnessStep(), c.brightnessStep);
        if (c.step == 1) { // white level 52264 x 1.2 = 62716: highlight 6
            EXPECT_EQ(a.getHighlight(), 6);
        }
        if (c.step >= 4) {
            EXPECT_EQ(a.getHighlight(), highlight);
        }
    }
}

TEST(TautoColorPrint, CommonMapIsTheLevelsWithoutColour)
{
    PrintHub hub;
    TautoColorPrint a(hub.hub(), kImage);
    DoublePair cast(0.5, 0.2);
    a.setColorVector(cast, 1);
    a.setHighlight(50); // white level 40959
    a.setShadow(-50);   // black offset 1092
    a.buildToneMaps(0);
    EXPECT_EQ(a.whiteLevel(), 40959);
    EXPECT_EQ(a.blackOffset(), 1092);
    Ttonemap expected(65536, Ttonemap::kPlain);
    expected.makeStretch(1092, 40959);
    ASSERT_NE(a.getCommonMap(), nullptr);
    EXPECT_FALSE(a.getCommonMap()->differs(expected));
    EXPECT_TRUE(a.toneMap(0)->differs(expected)); // the channels carry the cast
    a.setMidtone(100);
    a.setShadow(50); // output black 2184
    a.buildToneMaps(0);
    // A positive shadow leaves the input black at 0 and raises the output black, so the stretch
    // starts at 0 and its result is squeezed into 2184..65535. The midtone curve comes last;
    // before the rescale it would bend different values.
    expected.makeStretch(0, 40959);
    expected.rescaleValues(0, 65535, 2184, 65535);
    Ttonemap curve(65536, Ttonemap::kPlain);
    curve.makeGammaLimitedSlope(2.0, 4.0);
    expected.compose(curve);
    EXPECT_FALSE(a.getCommonMap()->differs(expected));
}

} // namespace
} // namespace vortal::test
