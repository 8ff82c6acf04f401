/*
 * Runs the automatic document print stage over a small synthetic page and checks what it puts on
 * the hub and what it does to the lines. A Fixture ties one hub to one stage: analyse() sets the
 * two automatic switches, configures the stage for analysis and pulls the page through, and the
 * tests read the result back with publishedFor(). Hub and stage live as long as their Fixture, so
 * a new one is made wherever a result must not lean on an earlier pass. Rendering comes after
 * analysis, once the published values have been taken into the settings.
 */
#include "analysis/stages/TautoDocPrint.h"
#include "stages/colour/photo/PrintCheckSupport.h"
#include "stages/colour/photo/createPhotoTransform.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

/// A small document page at a resolution level, 16-bit RGB or grey.
TestImage smallPage(uint32_t level, uint32_t samples = 3)
{
    const int32_t w = 80, h = 60;
    TimageMap map = printMap(w, h, level);
    // The format is settled before the buffer is sized, because the byte count and the row stride
    // below both come from this map.
    if (samples == 1)
        map.setFormat(kFmtGray16);
    const TpixelRect rect = centralRect(w, h);
    const PrintLayout layout = documentPage();
    TestImage image;
    image.map = map;
    image.bytes.resize(static_cast<size_t>(map.bytesPerLine() * h));
    auto* out = reinterpret_cast<uint16_t*>(image.bytes.data());
    // The stride is in bytes, so it is halved to step through 16-bit samples. The last argument
    // falls to 1.0, 0.95 and 0.90 for channels 0, 1 and 2; a one-sample page uses just the 1.0.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < samples; ++c)
                out[static_cast<size_t>(y) * (map.bytesPerLine() / 2) + x * samples + c] =
                    scannedValue(layout.reflectanceAt(rect, x, y), 1.0, 1.0 - 0.05 * c);
    return image;
}

struct Fixture
{
    Fixture() : stage(hub.hub(), kPrintImage) {}
    ChainRun analyse(const TestImage& image, int32_t strip, bool expose, bool colour)
    {
        hub.set(kIMautoExpose, expose ? 1 : 0);
        hub.set(kIMautoColor, colour ? 1 : 0);
        // EXPECT, since a fatal ASSERT compiles only in a function that returns void.
        EXPECT_EQ(stage.configure(kPurposeAnalysis), kErrNone);
        return runStage(stage, image, strip);
    }
    // Declared before the stage, so it is built first and destroyed last; the stage is constructed
    // on it.
    PrintChainHub hub;
    TautoDocPrint stage;
};

TEST(TautoDocPrint, IsTheDocumentKindOfTheFactory)
{
    PrintChainHub hub;
    const PhotoStageMade made = createPhotoTransform(0, hub.hub(), kPrintImage);
    ASSERT_NE(made.stage, nullptr);
    EXPECT_NE(dynamic_cast<TautoDocPrint*>(made.stage.get()), nullptr);
    EXPECT_EQ(made.stage->getName(), "TautoDocPrint");
    EXPECT_EQ(made.stage->photoKind(), 0);
    auto& doc = static_cast<TautoDocPrint&>(*made.stage);
    EXPECT_TRUE(doc.printAnalyser().simpleLevels()); // until the first pass starts
    // Locking the stage does not reach its analyser, which still answers unlocked.
    made.stage->setLock(true);
    EXPECT_FALSE(doc.fadedColor());
    EXPECT_FALSE(doc.printAnalyser().isLocked());
}

TEST(TautoDocPrint, AnalysesScreenResolutionOnly)
{
    Fixture full;
    const TestImage fullPage = smallPage(kFullRes);
    const ChainRun run = full.analyse(fullPage, 7, true, false);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(full.stage.isSkipped());
    EXPECT_TRUE(run.bytes == fullPage.bytes); // lines untouched
    EXPECT_TRUE(full.hub.puts().empty());

    Fixture screen;
    ASSERT_TRUE(screen.analyse(smallPage(kScreenRes), 7, true, false).ok());
    EXPECT_FALSE(screen.stage.isSkipped());
    EXPECT_FALSE(screen.stage.printAnalyser().simpleLevels()); // the pass start replaces it
    const Published p = publishedFor(screen.hub, kPrintImage);
    // The paper is lifted to white and the text to black (the values of a full page are worked by hand in
    // the print system check).
    EXPECT_GT(p.highlight, 20);
    EXPECT_LT(p.shadow, -50);
    EXPECT_FALSE(p.castPut);
}

TEST(TautoDocPrint, EveryAnalysisPassAnalysesAndPublishes)
{
    const TestImage page = smallPage(kScreenRes);
    Fixture f;
    ASSERT_TRUE(f.analyse(page, 5, false, false).ok()); // nothing automatic: colour only, levels put
    EXPECT_FALSE(f.stage.isSkipped());
    EXPECT_EQ(f.stage.printAnalyser().analysisMode(), TautoAnalysis::kModeColourOnly);
    int32_t levelPuts = 0;
    for (const TestBoard::Put& put : f.hub.puts())
        levelPuts += put.id == kIMautoHighlight || put.id == kIMautoShadow || put.id == kIMautoMidtoneGamma;
    EXPECT_EQ(levelPuts, 3);
    EXPECT_FALSE(publishedFor(f.hub, kPrintImage).castPut);
    // With automatic colour the cast is put too; strips and a second pass change nothing.
    ASSERT_TRUE(f.analyse(page, 5, true, true).ok());
    const Published first = publishedFor(f.hub, kPrintImage);
    EXPECT_TRUE(first.castPut);
    // One line at a time, then all 60 lines at once. Each run has its own Fixture, so equal values
    // come from that pass and not from ones left on the hub.
    for (int32_t strip : {1, 60}) {
        Fixture g;
        ASSERT_TRUE(g.analyse(page, strip, true, true).ok());
        const Published p = publishedFor(g.hub, kPrintImage);
        EXPECT_EQ(p.highlight, first.highlight);
        EXPECT_EQ(p.shadow, first.shadow);
        EXPECT_EQ(p.cast.x, first.cast.x);
    }
    ASSERT_TRUE(f.analyse(page, 9, true, true).ok());
    EXPECT_EQ(publishedFor(f.hub, kPrintImage).highlight, first.highlight);
    // Inverting swaps the two ends and their signs: a highlight of 30 with a shadow of -60 would
    // become a highlight of 60 with a shadow of -30.
    f.hub.set(kIMinvertColors, 1);
    ASSERT_TRUE(f.analyse(page, 9, true, true).ok());
    EXPECT_EQ(publishedFor(f.hub, kPrintImage).highlight, -first.shadow);
    EXPECT_EQ(publishedFor(f.hub, kPrintImage).shadow, -first.highlight);
}

TEST(TautoDocPrint, GreyDocumentsGoThroughTheCommonCurve)
{
    const TestImage grey = smallPage(kScreenRes, 1);
    Fixture f;
    ASSERT_TRUE(f.analyse(grey, 6, true, false).ok());
    EXPECT_FALSE(f.stage.isMonochrome());
    // Must come before the render configure(): the render pass is to work from the values that the
    // analysis published.
    takeIntoSettings(f.hub, kPrintImage, publishedFor(f.hub, kPrintImage));
    ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
    const ChainRun run = runStage(f.stage, grey, 6);
    ASSERT_TRUE(run.ok());
    const Ttonemap* common = f.stage.printAnalyser().getCommonMap();
    const std::vector<uint16_t> out = run.samples16();
    const auto* in = reinterpret_cast<const uint16_t*>(grey.bytes.data());
    ASSERT_EQ(out.size(), grey.bytes.size() / 2);
    // ASSERT stops at the first differing sample instead of reporting one failure per pixel.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], common->get(in[i])) << i;
    ExpectStripHeightChangesNothing(f.stage, grey);
}

} // namespace
} // namespace vortal::test
