// Accuracy of the page analyser over Leptonica, on pages made in the test: text turned by the test's own
// rotation, quarter turns, photos at known places and angles, blank and faint pages.

#include "platform/page/LeptonicaPageAnalyser.h"
#include "platform/page/PageTestPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace vortal {
namespace {

using test::analysePage;
using test::Page8;

/// A page of text (4 x 5 inches) at a resolution, made once per resolution.
const Page8& prosePage(int32_t resolution)
{
    // Lives until the program ends. Map nodes do not move, so references handed out earlier stay
    // valid when another resolution is added.
    static std::map<int32_t, Page8> pages;
    auto found = pages.find(resolution);
    if (found == pages.end())
        found = pages.emplace(resolution, test::textPage(400, 500, resolution)).first;
    return found->second;
}

// The parameters are resolution and degrees; three resolutions by thirteen angles give 39 cases.
class TextSkew : public ::testing::TestWithParam<std::tuple<int32_t, double>>
{
};

TEST_P(TextSkew, TurnedTextIsFoundWithinItsTolerance)
{
    const auto [resolution, degrees] = GetParam();
    const Page8 page = test::turn(prosePage(resolution), degrees);
    LeptonicaPageAnalyser analyser;
    ASSERT_EQ(analysePage(analyser, page, kGroupPage), PageStatus::kOk);
    // Low resolution leaves less to measure: across a page 4 inches wide at 75 dpi (300 pixels),
    // 0.1 degree is a rise of about half a pixel and 0.25 degree about 1.3 pixels.
    const double tolerance = resolution >= 150 ? 0.1 : 0.25;
    // Skew is the turn that straightens the page, so text turned by 7 degrees must report -7.
    EXPECT_NEAR(analyser.skew(), -degrees, tolerance);
    // kGroupPage yields one region, and its skew has to agree with the page's.
    ASSERT_EQ(analyser.regionCount(), 1);
    EXPECT_NEAR(analyser.region(0)->skew, -degrees, tolerance);
    EXPECT_EQ(analyser.blankPage(), 0);
}

INSTANTIATE_TEST_SUITE_P(Angles, TextSkew,
                         ::testing::Combine(::testing::Values(300, 150, 75),
                                            ::testing::Values(0.0, 0.3, -0.3, 1.0, -1.0, 3.0, -3.0, 7.0, -7.0,
                                                              15.0, -15.0, 19.0, -19.0)));

class QuarterTurns : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>>
{
};

TEST_P(QuarterTurns, OrientationIsTheTurnBackExactly)
{
    const auto [resolution, quarters] = GetParam();
    const Page8 page = test::quarterTurn(prosePage(resolution), quarters);
    LeptonicaPageAnalyser analyser;
    ASSERT_EQ(analysePage(analyser, page, kGroupPage), PageStatus::kOk);
    // Orientation completes the circle: one quarter gives 3 * 90 = 270, and the modulo brings an
    // unturned page from 4 back to 0.
    EXPECT_EQ(analyser.orientation(), (4 - quarters) % 4 * 90);
    // A quarter turn shows up in the orientation alone; the skew stays near zero even when the
    // text runs sideways.
    EXPECT_NEAR(analyser.skew(), 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Turns, QuarterTurns,
                         ::testing::Combine(::testing::Values(300, 150), ::testing::Values(0, 1, 2, 3)));

/// Photos on a white bed: where they lie, how they are turned and what they hold.
struct BedCase
{
    int32_t resolution;
    int32_t samples;
};

class PhotosOnTheBed : public ::testing::TestWithParam<BedCase>
{
};

TEST_P(PhotosOnTheBed, EachPhotoIsFoundWithItsOwnRectangleSkewAndType)
{
    const BedCase bed = GetParam();
    const double k = bed.resolution / 100.0; // pixels a hundredth of an inch
    // A bed of 8.5 by 11.7 inches. The sizes are cut to whole pixels: at 75 dpi, 637.5 by 877.5
    // becomes 637 by 877.
    Page8 page = test::blankPage(int32_t(850 * k), int32_t(1170 * k), bed.samples, bed.resolution);
    struct Expected
    {
        test::Photo photo;
        int32_t type;
    };
    // Each photo is given by its centre, size, angle and texture, in that order. The angles cover
    // a straight photo, turns both ways and a steep one of 17 degrees.
    std::vector<Expected> expected = {
        {{220 * k, 250 * k, 300 * k, 200 * k, 0.0, test::texturedGrey}, kPageTypeGrey},
        {{600 * k, 280 * k, 350 * k, 250 * k, -4.0, test::texturedGrey}, kPageTypeGrey},
        {{230 * k, 700 * k, 320 * k, 420 * k, 9.5, test::blackAndWhite(320 * k, 420 * k)}, kPageTypeBiLevel},
        {{640 * k, 800 * k, 300 * k, 380 * k, 17.0, test::texturedGrey}, kPageTypeGrey},
    };
    // Only two photos turn to colour. The others stay grey and bi-level on a colour bed, so the
    // type has to come from each photo's own content and not from the page's format.
    if (bed.samples == 3) {
        expected[1].photo.texture = test::texturedColour;
        expected[1].type = kPageTypeColour;
        expected[3].photo.texture = test::texturedColour;
        expected[3].type = kPageTypeColour;
    }
    for (const Expected& e : expected)
        test::drawPhoto(page, e.photo);

    LeptonicaPageAnalyser analyser;
    ASSERT_EQ(analysePage(analyser, page), PageStatus::kOk);
    ASSERT_EQ(analyser.regionCount(), int32_t(expected.size()));
    EXPECT_EQ(analyser.blankPage(), 0);
    for (const Expected& e : expected) {
        SCOPED_TRACE(::testing::Message() << "photo at " << e.photo.centreX << ", " << e.photo.centreY);
        // The region whose centre is nearest.
        std::optional<PageRegion> best;
        // Larger than any distance on the bed, so the first region is taken as the initial best.
        // Matching by centre avoids relying on the order of the regions.
        double bestDistance = 1e9;
        for (int32_t i = 0; i < analyser.regionCount(); ++i) {
            const PageRegion r = *analyser.region(i);
            const double d = std::hypot(0.5 * (r.left + r.right) - e.photo.centreX,
                                        0.5 * (r.top + r.bottom) - e.photo.centreY);
            if (d < bestDistance) {
                bestDistance = d;
                best = r;
            }
        }
        // Stops here if there was no region, before best is dereferenced below.
        ASSERT_TRUE(best.has_value());
        EXPECT_NEAR(0.5 * (best->left + best->right), e.photo.centreX, 3.0);
        EXPECT_NEAR(0.5 * (best->top + best->bottom), e.photo.centreY, 3.0);
        // The region is the photo's own rectangle about its centre, not the box around the turned
        // photo. At 75 dpi the photo turned by -4 degrees is 262.5 pixels wide while its
        // surrounding box would be about 275, far outside the tolerance of 3.
        EXPECT_NEAR(best->right - best->left, e.photo.width, 3.0);
        EXPECT_NEAR(best->bottom - best->top, e.photo.height, 3.0);
        EXPECT_NEAR(best->skew, -e.photo.degrees, 0.3);
        EXPECT_EQ(best->imageType, e.type);
    }
}

INSTANTIATE_TEST_SUITE_P(Beds, PhotosOnTheBed,
                         ::testing::Values(BedCase{75, 1}, BedCase{75, 3}, BedCase{150, 1}, BedCase{150, 3}),
                         [](const ::testing::TestParamInfo<BedCase>& info) {
                             // Test names must be unique and made of letters, digits or
                             // underscores; the result is, for example, "75dpiColour".
                             return std::to_string(info.param.resolution) + "dpi" +
                                    (info.param.samples == 3 ? "Colour" : "Grey");
                         });

TEST(PageBlank, AWhitePageIsBlankAndHasNoRegion)
{
    for (const int32_t resolution : {75, 150, 300}) {
        SCOPED_TRACE(resolution);
        LeptonicaPageAnalyser analyser;
        // blankPage takes pixels, so 4 by 5 inches is multiplied out here, whereas textPage is
        // given hundredths of an inch.
        ASSERT_EQ(analysePage(analyser, test::blankPage(4 * resolution, 5 * resolution, 1, resolution)),
                  PageStatus::kOk);
        EXPECT_EQ(analyser.blankPage(), 1);
        EXPECT_EQ(analyser.regionCount(), 0);
        // Compared exactly: with nothing to measure, the skew must be zero itself and not an
        // estimate close to it.
        EXPECT_EQ(analyser.skew(), 0.0);
        EXPECT_EQ(analyser.orientation(), 0);
    }
}

TEST(PageBlank, FaintTextIsNotBlank)
{
    for (const int32_t resolution : {150, 300}) {
        SCOPED_TRACE(resolution);
        LeptonicaPageAnalyser analyser;
        // Text at level 235, just 20 below white. A flat photo that close to its bed is not
        // reported as an object, yet text this faint must still keep the page from counting as
        // blank.
        ASSERT_EQ(analysePage(analyser, test::textPage(400, 500, resolution, 255 - 20), kGroupPage),
                  PageStatus::kOk);
        EXPECT_EQ(analyser.blankPage(), 0);
    }
}

} // namespace
} // namespace vortal
