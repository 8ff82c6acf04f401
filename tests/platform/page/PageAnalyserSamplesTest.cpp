// The page analyser on real scans from the shared samples folder: $VORTAL_SAMPLES_DIR, else
// ../shared/samples relative to the repository. The tests skip when it is absent; nothing from it is kept
// in the project.

#include "platform/page/LeptonicaPageAnalyser.h"
#include "platform/page/PageTestPages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vortal {
namespace {

using test::analysePage;
using test::Page8;
using test::PixHandle;

std::filesystem::path samplesFolder()
{
    // A variable that is set but empty counts as unset.
    if (const char* folder = std::getenv("VORTAL_SAMPLES_DIR"); folder != nullptr && *folder != '\0')
        return folder;
    return std::filesystem::path(VORTAL_TEST_DATA_DIR) / ".." / ".." / ".." / "shared" / "samples";
}

// Returns null both when the file is missing and when pixRead cannot decode it, so either case
// skips the test. Otherwise the handle owns the picture.
PixHandle readSample(const std::string& relative)
{
    const std::filesystem::path path = samplesFolder() / relative;
    if (!std::filesystem::exists(path))
        return nullptr;
    return PixHandle(pixRead(path.c_str()));
}

// Has to be a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper. It expands to a bare if, so use it as a statement of its own and
// never directly before an else.
#define SKIP_WITHOUT(pix, name)                                                                                  \
    if (!(pix))                                                                                                  \
    GTEST_SKIP() << "no sample " << (name) << " under " << samplesFolder()

TEST(PageSamples, FeynmanPageAndItsQuarterTurnsAgreeOnSkewAndTurnBack)
{
    PixHandle pix = readSample("pages/feyn.tif");
    SKIP_WITHOUT(pix, "pages/feyn.tif");
    const Page8 upright = test::fromPix(pix.get(), 300);
    LeptonicaPageAnalyser reference;
    ASSERT_EQ(analysePage(reference, upright, kGroupPage), PageStatus::kOk);
    EXPECT_EQ(reference.orientation(), 0);
    EXPECT_EQ(reference.blankPage(), 0);
    for (const int32_t quarters : {1, 2, 3}) {
        SCOPED_TRACE(quarters);
        LeptonicaPageAnalyser analyser;
        ASSERT_EQ(analysePage(analyser, test::quarterTurn(upright, quarters), kGroupPage), PageStatus::kOk);
        // No modulo is needed as quarters runs from 1 to 3, giving 270, 180 and 90.
        EXPECT_EQ(analyser.orientation(), (4 - quarters) * 90);
        // Compared with the upright scan and not with zero, since a real scan may have a slant of
        // its own, which quarter turns must not change.
        EXPECT_NEAR(analyser.skew(), reference.skew(), 0.1);
    }
}

TEST(PageSamples, LightTextIsNotBlank)
{
    PixHandle pix = readSample("pages/lighttext.jpg");
    SKIP_WITHOUT(pix, "pages/lighttext.jpg");
    LeptonicaPageAnalyser analyser;
    ASSERT_EQ(analysePage(analyser, test::fromPix(pix.get(), 300), kGroupPage), PageStatus::kOk);
    EXPECT_EQ(analyser.blankPage(), 0);
}

TEST(PageSamples, PrintsOnAWhiteBedAreFoundWhereTheyLie)
{
    PixHandle plate = readSample("prints/wet-day.jpg");
    SKIP_WITHOUT(plate, "prints/wet-day.jpg");
    PixHandle screen = readSample("prints/colour-screen.png");
    SKIP_WITHOUT(screen, "prints/colour-screen.png");
    // Both prints are brought to three samples a pixel, the layout of the bed, so that rows can be
    // copied as they are.
    const Page8 a = test::fromPixRgb(plate.get(), 150), b = test::fromPixRgb(screen.get(), 150);
    Page8 bed = test::blankPage(2000, 2400, 3, 150);
    struct Placed
    {
        const Page8* print;
        int32_t x, y;
    };
    // The order matters: region i is compared with entry i below.
    const Placed placed[] = {{&a, 150, 200}, {&b, 1500, 400}};
    // Nothing is clipped. On a bed 2000 pixels wide the second print may be at most 500 wide, and
    // the first at most 1350 if it is not to run into the second.
    for (const Placed& p : placed)
        for (int32_t y = 0; y < p.print->height; ++y)
            std::copy_n(p.print->at(0, y), size_t(p.print->width) * 3, bed.at(p.x, p.y + y));
    LeptonicaPageAnalyser analyser;
    ASSERT_EQ(analysePage(analyser, bed), PageStatus::kOk);
    ASSERT_EQ(analyser.regionCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        const PageRegion r = *analyser.region(i);
        const Placed& p = placed[i];
        SCOPED_TRACE(i);
        // Light margins of a print may merge with the bed; what is found lies within the print.
        EXPECT_GE(r.left, p.x - 3);
        EXPECT_GE(r.top, p.y - 3);
        EXPECT_LE(r.right, p.x + p.print->width + 3);
        EXPECT_LE(r.bottom, p.y + p.print->height + 3);
        // The bounds above would also accept a tiny fragment, so the region must cover more than
        // half of the print. The product is taken in 64 bits.
        EXPECT_GT(int64_t(r.right - r.left) * (r.bottom - r.top), int64_t(p.print->width) * p.print->height / 2);
        EXPECT_NEAR(r.skew, 0.0, 0.3);
    }
    EXPECT_EQ(analyser.region(1)->imageType, kPageTypeColour);
}

} // namespace
} // namespace vortal
