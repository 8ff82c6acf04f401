/*
 * Checks the print stage against synthetic scans held in memory: smallPrint paints the image,
 * Fixture runs analysis passes over it, and the tests compare what reached the hub or left the
 * render. Automatic values travel in two steps: an analysis pass publishes them for the image,
 * then takeIntoSettings copies them into its settings before the stage is configured for
 * rendering. Tests, stage and client share state through the hub, so switches are set there before
 * configure is called.
 */
#include "stages/colour/photo/PrintCheckSupport.h"
#include "stages/colour/photo/TphotPrt.h"
#include "stages/colour/photo/createPhotoTransform.h"

#include <gtest/gtest.h>
#include <memory>

namespace vortal::test {
namespace {

/// A small print: patches and paper, with a cast, at full resolution (or one channel).
TestImage smallPrint(uint32_t samples = 3, uint32_t level = kFullRes)
{
    const int32_t w = 96, h = 64;
    TimageMap map = printMap(w, h, level);
    // The format has to change before the map is copied into the image and its line size is used
    // for the buffer.
    if (samples == 1)
        map.setFormat(kFmtGray16);
    const TpixelRect rect = centralRect(w, h);
    const PrintLayout layout = patchPrint();
    // One factor per channel: the second and third are scanned weaker than the first, which gives
    // the analysis a cast to find. With one channel just the 1.0 is used.
    const double cast[] = {1.0, 0.9, 0.8};
    TestImage image;
    image.map = map;
    image.bytes.resize(static_cast<size_t>(map.bytesPerLine() * h));
    // Offsets count 16-bit samples, hence the line size in bytes divided by 2. With three
    // channels, x = 10 and c = 2 lie 10 * 3 + 2 = 32 samples into the line.
    auto* out = reinterpret_cast<uint16_t*>(image.bytes.data());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < samples; ++c)
                out[static_cast<size_t>(y) * (map.bytesPerLine() / 2) + x * samples + c] =
                    scannedValue(layout.reflectanceAt(rect, x, y), 0.9, cast[c]);
    return image;
}

struct Fixture
{
    Fixture() : stage(hub.hub(), kPrintImage) {}
    // Both automatic switches are rewritten on each call, so a fixture can be analysed repeatedly.
    // Other switches a test has set, such as inversion or faded colour, stay in force.
    Published analyse(const TestImage& image, int32_t strip, bool expose = true, bool colour = true)
    {
        hub.set(kIMautoExpose, expose ? 1 : 0);
        hub.set(kIMautoColor, colour ? 1 : 0);
        // EXPECT rather than ASSERT, because ASSERT macros return void and cannot be used in a
        // function that returns a value.
        EXPECT_EQ(stage.configure(kPurposeAnalysis), kErrNone);
        EXPECT_TRUE(runStage(stage, image, strip).ok());
        return publishedFor(hub, kPrintImage);
    }
    // Must stay declared before the stage: members are built in this order, and the stage's
    // constructor takes the hub.
    PrintChainHub hub;
    TphotPrt stage;
};

TEST(TphotPrt, IsThePrintKindOfTheFactory)
{
    PrintChainHub hub;
    const PhotoStageMade made = createPhotoTransform(1, hub.hub(), kPrintImage);
    ASSERT_NE(made.stage, nullptr);
    EXPECT_NE(dynamic_cast<TphotPrt*>(made.stage.get()), nullptr);
    EXPECT_EQ(made.stage->getName(), "TphotPrt");
    EXPECT_EQ(made.stage->photoKind(), 1);
    EXPECT_EQ(made.stage->lutMode(), 3);
}

TEST(TphotPrt, PublishedValuesDoNotDependOnStripsOrASecondAnalysis)
{
    const TestImage image = smallPrint();
    Fixture first;
    const Published whole = first.analyse(image, image.map.height());
    EXPECT_TRUE(whole.castPut);
    EXPECT_FALSE(whole.cast.isZero());
    // The 64 lines leave a last strip of a single line for heights 3 and 7, so short final strips
    // are covered too.
    for (int32_t strip : {1, 3, 7}) {
        Fixture f;
        const Published p = f.analyse(image, strip);
        EXPECT_EQ(p.highlight, whole.highlight) << strip;
        EXPECT_EQ(p.shadow, whole.shadow) << strip;
        EXPECT_EQ(p.midtone, whole.midtone) << strip;
        EXPECT_EQ(p.cast.x, whole.cast.x) << strip;
        EXPECT_EQ(p.cast.y, whole.cast.y) << strip;
    }
    // Runs on the stage that has already analysed once; anything carried over from that pass would
    // shift these values.
    const Published again = first.analyse(image, 5);
    EXPECT_EQ(again.highlight, whole.highlight);
    EXPECT_EQ(again.shadow, whole.shadow);
    EXPECT_EQ(again.cast.x, whole.cast.x);
    // The render maps through the analyser's curves whatever the strips.
    takeIntoSettings(first.hub, kPrintImage, whole);
    ASSERT_EQ(first.stage.configure(kPurposeRender), kErrNone);
    ExpectStripHeightChangesNothing(first.stage, image);
    ExpectSecondJobChangesNothing(first.stage, image);
}

TEST(TphotPrt, OneChannelPrintsGoThroughTheCommonCurve)
{
    const TestImage grey = smallPrint(1);
    Fixture f;
    const Published p = f.analyse(grey, 8, true, false);
    EXPECT_TRUE(f.stage.isMonochrome());
    EXPECT_TRUE(f.stage.printAnalyser().modeFlag());
    takeIntoSettings(f.hub, kPrintImage, p);
    ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
    const ChainRun run = runStage(f.stage, grey, 8);
    ASSERT_TRUE(run.ok());
    // Fetched after the render, so the comparison uses the curve as that pass left it.
    const Ttonemap* common = f.stage.printAnalyser().getCommonMap();
    ASSERT_NE(common, nullptr);
    const std::vector<uint16_t> out = run.samples16();
    const auto* in = reinterpret_cast<const uint16_t*>(grey.bytes.data());
    ASSERT_EQ(out.size(), grey.bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], common->get(in[i])) << i;
    // Colour data of the same stage goes through the channel maps, and the mode flag follows the data.
    const TestImage colour = smallPrint(3);
    // The same stage was monochrome a moment ago, so both flags have to switch back from true.
    f.analyse(colour, 8, true, false);
    EXPECT_FALSE(f.stage.isMonochrome());
    EXPECT_FALSE(f.stage.printAnalyser().modeFlag());
}

TEST(TphotPrt, InvertedImagesGetTheExchangedLevels)
{
    const TestImage image = smallPrint();
    Fixture plain;
    const Published p = plain.analyse(image, 8);
    Fixture inverted;
    inverted.hub.set(kIMinvertColors, 1);
    const Published q = inverted.analyse(image, 8);
    // With a highlight of 0 the sign change would go untested. As an example, plain values of 30,
    // -10 and 5 for highlight, shadow and midtone must become 10, -30 and -5.
    EXPECT_NE(p.highlight, 0);
    EXPECT_EQ(q.highlight, -p.shadow);
    EXPECT_EQ(q.shadow, -p.highlight);
    EXPECT_EQ(q.midtone, -p.midtone);
}

TEST(TphotPrt, AnalysesOnlyFullResolutionAndFadedColourAnalysesColour)
{
    const TestImage screen = smallPrint(3, kScreenRes);
    Fixture f;
    f.analyse(screen, 8);
    EXPECT_TRUE(f.stage.isSkipped());
    EXPECT_TRUE(f.hub.puts().empty());
    // Only faded colour: colour is analysed, the levels are not put (no earlier automatic pass), the
    // cast always is.
    const TestImage image = smallPrint();
    Fixture faded;
    // Both automatic switches are off in the call below, so this one alone has to cause the
    // analysis.
    faded.hub.set(kIMfadedColor, 1);
    const Published p = faded.analyse(image, 8, false, false);
    EXPECT_EQ(faded.stage.printAnalyser().analysisMode(), TautoAnalysis::kModeColourOnly);
    EXPECT_TRUE(p.castPut);
    for (const TestBoard::Put& put : faded.hub.puts())
        EXPECT_NE(put.id, kIMautoHighlight);
}

TEST(TphotPrt, BrightnessOfTheStageImageReachesTheRender)
{
    // The client sets brightness through the stage's analyser; the put lands in the image's highlight,
    // which the next render hands back to the analyser.
    const TestImage image = smallPrint();
    Fixture f;
    cCollaborator client(f.hub.hub());
    ASSERT_TRUE(client.CoPutValueKeyed(kIMbrightness, 100, kPrintImage.key()));
    // Read before the render, so that the analyser's value afterwards is compared with what the
    // client's put produced. No analysis pass runs in this test.
    const int32_t highlight = f.hub.value(kIMhighlight, kPrintImage);
    EXPECT_GT(highlight, 27);
    ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
    ASSERT_TRUE(runStage(f.stage, image, 8).ok());
    EXPECT_EQ(f.stage.printAnalyser().getHighlight(), highlight);
    // Brightness is read back with a tolerance of 1, so 99 to 101 passes.
    EXPECT_NEAR(client.CoGetValueKeyed(kIMbrightness, kPrintImage.key()), 100, 1);
}

} // namespace
} // namespace vortal::test
