// The page analyser's contract: call order, refused setups and strips, the edge pages (black, white,
// tiny, cut short), grouping, the bed's level and the region cap; and that strip height changes nothing.

#include "platform/page/LeptonicaPageAnalyser.h"
#include "platform/page/PageTestPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vortal {
namespace {

using test::analysePage;
using test::Page8;

/// A 75-dpi bed with two grey photos, one turned.
Page8 twoPhotoBed()
{
    // On this bed the straight photo covers x 50 to 210 and y 65 to 175. The turned one reaches
    // from about y 176 to 344; tests below rely on these places.
    Page8 page = test::blankPage(500, 400, 1, 75);
    test::drawPhoto(page, {130, 120, 160, 110, 0.0, test::texturedGrey});
    test::drawPhoto(page, {350, 260, 180, 150, 6.0, test::texturedGrey});
    return page;
}

TEST(PageAnalyserOrder, CallsOutOfOrderAreRefusedAndResultsStay)
{
    LeptonicaPageAnalyser analyser;
    // One line of 100 samples. Strides are given in bytes, hence 200.
    const std::vector<uint16_t> row(100, 0);
    EXPECT_EQ(analyser.addStrip(row.data(), 1, 200), PageStatus::kWrongOrder);
    EXPECT_EQ(analyser.endInput(), PageStatus::kWrongOrder);
    EXPECT_EQ(analyser.analyse(), PageStatus::kWrongOrder);

    const Page8 page = twoPhotoBed();
    ASSERT_EQ(analyser.begin(test::setupFor(page)), PageStatus::kOk);
    // A second begin is refused while a page is open, and the page already begun goes on unharmed.
    EXPECT_EQ(analyser.begin(test::setupFor(page)), PageStatus::kWrongOrder);
    // Analysis needs endInput first, even before any line has come in.
    EXPECT_EQ(analyser.analyse(), PageStatus::kWrongOrder);
    const std::vector<uint16_t> rows = test::to16(page);
    ASSERT_EQ(analyser.addStrip(rows.data(), page.height, page.width * 2), PageStatus::kOk);
    ASSERT_EQ(analyser.endInput(), PageStatus::kOk);
    EXPECT_EQ(analyser.addStrip(rows.data(), 1, page.width * 2), PageStatus::kWrongOrder);
    ASSERT_EQ(analyser.analyse(), PageStatus::kOk);
    ASSERT_EQ(analyser.regionCount(), 2);
    // A copy, so that the comparison after the refused second analyse is against the earlier
    // values.
    const PageRegion first = *analyser.region(0);
    EXPECT_EQ(analyser.analyse(), PageStatus::kWrongOrder);
    EXPECT_EQ(analyser.regionCount(), 2);
    EXPECT_EQ(*analyser.region(0), first);
    // An index past the end or below zero gives an empty optional.
    EXPECT_FALSE(analyser.region(2).has_value());
    EXPECT_FALSE(analyser.region(-1).has_value());
}

TEST(PageAnalyserSetup, PagesItCannotAnalyseAreRefusedAtBegin)
{
    struct Case
    {
        const char* what;
        int32_t width, height, depth, resolution;
        PageStatus expected;
    };
    // The limit is 256 * 1024 * 1024 = 268435456 pixels, and 16385 squared is 268468225, just
    // 32769 more. The largest width times 2 does not fit in 32 bits, so a product taken in int32_t
    // would overflow instead of being found too large.
    const Case cases[] = {
        {"no width", 0, 100, kPageDepthGray16, 300, PageStatus::kBadSetup},
        {"negative height", 100, -1, kPageDepthGray16, 300, PageStatus::kBadSetup},
        {"no resolution", 100, 100, kPageDepthGray16, 0, PageStatus::kBadSetup},
        {"8-bit grey", 100, 100, 4, 300, PageStatus::kBadSetup},
        {"other format", 100, 100, 0, 300, PageStatus::kBadSetup},
        {"over 256 Mpixel", 16385, 16385, kPageDepthGray16, 300, PageStatus::kTooLarge},
        {"largest width", 2147483647, 2, kPageDepthRgb48, 300, PageStatus::kTooLarge},
        {"grey", 100, 100, kPageDepthGray16, 300, PageStatus::kOk},
        {"colour", 100, 100, kPageDepthRgb48, 300, PageStatus::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageSetup setup;
        setup.width = c.width;
        setup.height = c.height;
        setup.depth = c.depth;
        setup.resolution = c.resolution;
        // A new analyser for each case, since one that accepted a setup would answer the next
        // begin with kWrongOrder.
        LeptonicaPageAnalyser analyser;
        EXPECT_EQ(analyser.begin(setup), c.expected);
        if (c.expected != PageStatus::kOk) {
            // A refused begin leaves no page open, so there is no input to end.
            EXPECT_EQ(analyser.endInput(), PageStatus::kWrongOrder);
        }
    }
}

TEST(PageAnalyserStrips, BadStripsAreRefusedUnreadAndTheRestStillCounts)
{
    const Page8 page = twoPhotoBed();
    const std::vector<uint16_t> rows = test::to16(page);
    const int64_t stride = page.width * 2;
    LeptonicaPageAnalyser analyser;
    ASSERT_EQ(analyser.begin(test::setupFor(page)), PageStatus::kOk);
    // In turn: one line more than the page has, a stride one sample shorter than a row, an odd
    // stride that would split 16-bit samples, no data, and a negative count.
    EXPECT_EQ(analyser.addStrip(rows.data(), page.height + 1, stride), PageStatus::kBadStrip);
    EXPECT_EQ(analyser.addStrip(rows.data(), 10, stride - 2), PageStatus::kBadStrip);
    EXPECT_EQ(analyser.addStrip(rows.data(), 10, stride + 1), PageStatus::kBadStrip);
    EXPECT_EQ(analyser.addStrip(nullptr, 10, stride), PageStatus::kBadStrip);
    EXPECT_EQ(analyser.addStrip(rows.data(), -1, stride), PageStatus::kBadStrip);
    // No lines is a valid strip that adds nothing.
    EXPECT_EQ(analyser.addStrip(rows.data(), 0, stride), PageStatus::kOk);
    // Accepted only if the refused strips above used up none of the page's lines.
    ASSERT_EQ(analyser.addStrip(rows.data(), page.height - 1, stride), PageStatus::kOk);
    // One line is still due, so two are refused as a whole and not cut down to one. The strip
    // after it then delivers that line.
    EXPECT_EQ(analyser.addStrip(rows.data(), 2, stride), PageStatus::kBadStrip);
    // The pointer advances in samples while the stride counts bytes, so the offset uses the width
    // and not the stride.
    ASSERT_EQ(analyser.addStrip(rows.data() + int64_t(page.height - 1) * page.width, 1, stride), PageStatus::kOk);
    ASSERT_EQ(analyser.endInput(), PageStatus::kOk);
    ASSERT_EQ(analyser.analyse(), PageStatus::kOk);

    // The same page in a single strip. The regions must be equal exactly, which shows that no
    // refused strip left a trace.
    LeptonicaPageAnalyser whole;
    ASSERT_EQ(analysePage(whole, page, kGroupPerObject, page.height), PageStatus::kOk);
    ASSERT_EQ(analyser.regionCount(), whole.regionCount());
    for (int32_t i = 0; i < whole.regionCount(); ++i)
        EXPECT_EQ(*analyser.region(i), *whole.region(i));
}

TEST(PageAnalyserStrips, StripHeightAndStrideChangeNothing)
{
    for (const int32_t samples : {1, 3}) {
        Page8 page = test::blankPage(500, 400, samples, 75);
        test::drawPhoto(page, {130, 120, 160, 110, 0.0, test::texturedColour});
        test::drawPhoto(page, {350, 260, 180, 150, -6.0, test::texturedGrey});
        LeptonicaPageAnalyser reference;
        ASSERT_EQ(analysePage(reference, page, kGroupPerObject, page.height), PageStatus::kOk);
        ASSERT_EQ(reference.regionCount(), 2);
        // Of the 400 lines, strips of 7 and of 399 leave a last strip of one line, and strips of
        // 64 leave one of 16.
        for (const int32_t lines : {1, 7, 64, 399}) {
            SCOPED_TRACE(::testing::Message() << samples << " samples, strips of " << lines);
            LeptonicaPageAnalyser analyser;
            ASSERT_EQ(analysePage(analyser, page, kGroupPerObject, lines), PageStatus::kOk);
            // Exact equality on purpose: where the page is cut must not alter even the rounding of
            // the result.
            EXPECT_EQ(analyser.skew(), reference.skew());
            EXPECT_EQ(analyser.blankPage(), reference.blankPage());
            ASSERT_EQ(analyser.regionCount(), reference.regionCount());
            for (int32_t i = 0; i < reference.regionCount(); ++i)
                EXPECT_EQ(*analyser.region(i), *reference.region(i));
        }
        // Rows padded to a longer stride give the same answers.
        const std::vector<uint16_t> rows = test::to16(page);
        // Five samples is no multiple of three, so on a colour page (1500 samples, padded to 1505)
        // a reader that ignored the stride would shift the channels as well as the pixels.
        const int32_t rowSamples = page.width * samples, padded = rowSamples + 5;
        // The filler is much darker than the white bed, so padding read as part of the picture
        // would disturb the regions.
        std::vector<uint16_t> wide(size_t(padded) * page.height, 0x1234);
        for (int32_t y = 0; y < page.height; ++y)
            std::copy_n(rows.begin() + int64_t(y) * rowSamples, rowSamples, wide.begin() + int64_t(y) * padded);
        LeptonicaPageAnalyser strided;
        ASSERT_EQ(strided.begin(test::setupFor(page)), PageStatus::kOk);
        ASSERT_EQ(strided.addStrip(wide.data(), page.height, int64_t(padded) * 2), PageStatus::kOk);
        ASSERT_EQ(strided.endInput(), PageStatus::kOk);
        ASSERT_EQ(strided.analyse(), PageStatus::kOk);
        ASSERT_EQ(strided.regionCount(), reference.regionCount());
        for (int32_t i = 0; i < reference.regionCount(); ++i)
            EXPECT_EQ(*strided.region(i), *reference.region(i));
    }
}

TEST(PageAnalyserPages, BlackWhiteTinyAndShortPages)
{
    {
        SCOPED_TRACE("all black: one whole-image region, not blank");
        LeptonicaPageAnalyser analyser;
        // The last argument is the page's level, here 0 for black. The analyser is not told of a
        // different bed, so the whole page differs from it.
        ASSERT_EQ(analysePage(analyser, test::blankPage(300, 200, 1, 100, 0)), PageStatus::kOk);
        EXPECT_EQ(analyser.blankPage(), 0);
        ASSERT_EQ(analyser.regionCount(), 1);
        EXPECT_EQ(*analyser.region(0), (PageRegion{0, 0, 300, 200, 0.0, kPageTypeBiLevel}));
    }
    {
        SCOPED_TRACE("all white: no region, blank");
        LeptonicaPageAnalyser analyser;
        ASSERT_EQ(analysePage(analyser, test::blankPage(300, 200, 3, 100)), PageStatus::kOk);
        EXPECT_EQ(analyser.blankPage(), 1);
        EXPECT_EQ(analyser.regionCount(), 0);
    }
    {
        SCOPED_TRACE("under 32 pixels: the box of what differs from the bed");
        // Only the height is below 32 here; one short side is enough.
        Page8 page = test::blankPage(40, 20, 1, 300);
        // Fills columns 7 to 14 and rows 5 to 10. The expected box is {7, 5, 15, 11} because right
        // and bottom lie one past the last pixel.
        for (int32_t y = 5; y < 11; ++y)
            for (int32_t x = 7; x < 15; ++x)
                *page.at(x, y) = 100;
        LeptonicaPageAnalyser analyser;
        ASSERT_EQ(analysePage(analyser, page), PageStatus::kOk);
        ASSERT_EQ(analyser.regionCount(), 1);
        EXPECT_EQ(*analyser.region(0), (PageRegion{7, 5, 15, 11, 0.0, kPageTypeGrey}));
        EXPECT_EQ(analyser.blankPage(), 0);
        LeptonicaPageAnalyser empty;
        // The smallest page there can be: one white pixel, blank and without a region.
        ASSERT_EQ(analysePage(empty, test::blankPage(1, 1, 1, 300)), PageStatus::kOk);
        EXPECT_EQ(empty.regionCount(), 0);
        EXPECT_EQ(empty.blankPage(), 1);
    }
    {
        SCOPED_TRACE("cut short: only the lines received are analysed");
        const Page8 page = twoPhotoBed();
        const std::vector<uint16_t> rows = test::to16(page);
        LeptonicaPageAnalyser analyser;
        ASSERT_EQ(analyser.begin(test::setupFor(page)), PageStatus::kOk);
        ASSERT_EQ(analyser.addStrip(rows.data(), 180, page.width * 2), PageStatus::kOk);
        ASSERT_EQ(analyser.endInput(), PageStatus::kOk);
        ASSERT_EQ(analyser.analyse(), PageStatus::kOk);
        ASSERT_EQ(analyser.regionCount(), 1); // the first photo; 4 lines of the second are too few
        EXPECT_NEAR(0.5 * (analyser.region(0)->left + analyser.region(0)->right), 130, 3);
        // With no line received at all, ending and analysing still succeed and find nothing.
        LeptonicaPageAnalyser none;
        ASSERT_EQ(none.begin(test::setupFor(page)), PageStatus::kOk);
        ASSERT_EQ(none.endInput(), PageStatus::kOk);
        ASSERT_EQ(none.analyse(), PageStatus::kOk);
        EXPECT_EQ(none.regionCount(), 0);
    }
}

TEST(PageAnalyserRegions, GroupingChoosesObjectsTheirUnionOrThePage)
{
    const Page8 page = twoPhotoBed();
    LeptonicaPageAnalyser each, all, whole;
    ASSERT_EQ(analysePage(each, page, kGroupPerObject), PageStatus::kOk);
    ASSERT_EQ(analysePage(all, page, kGroupAll), PageStatus::kOk);
    ASSERT_EQ(analysePage(whole, page, kGroupPage), PageStatus::kOk);
    ASSERT_EQ(each.regionCount(), 2);
    ASSERT_EQ(all.regionCount(), 1);
    ASSERT_EQ(whole.regionCount(), 1);
    const PageRegion a = *each.region(0), b = *each.region(1), u = *all.region(0);
    // The box of both, straight: the turned photo's corners reach beyond its own rectangle.
    EXPECT_EQ(u.skew, 0.0);
    // The straight photo lies furthest left and highest, so it alone sets these two edges of the
    // union.
    EXPECT_NEAR(u.left, a.left, 2);
    EXPECT_NEAR(u.top, a.top, 2);
    // b is the turned photo's own rectangle, with its right edge near 440 and its bottom near 335,
    // while its corners reach about 447 and 344.
    EXPECT_GT(u.right, b.right);
    EXPECT_GT(u.bottom, b.bottom);
    // 0.10472 is 6 degrees in radians. Half the width of the box around a turned rectangle is half
    // of (width * cos + height * sin), here about 97.3; for the height the sine and cosine change
    // places, giving about 84.
    EXPECT_NEAR(u.right, 350 + 0.5 * (180 * std::cos(0.10472) + 150 * std::sin(0.10472)), 2);
    EXPECT_NEAR(u.bottom, 260 + 0.5 * (180 * std::sin(0.10472) + 150 * std::cos(0.10472)), 2);
    EXPECT_EQ(whole.region(0)->left, 0);
    EXPECT_EQ(whole.region(0)->top, 0);
    EXPECT_EQ(whole.region(0)->right, page.width);
    EXPECT_EQ(whole.region(0)->bottom, page.height);
    // Unknown modes group as one region an object.
    LeptonicaPageAnalyser other;
    ASSERT_EQ(analysePage(other, page, 7), PageStatus::kOk);
    EXPECT_EQ(other.regionCount(), 2);
}

TEST(PageAnalyserRegions, ObjectsDifferFromTheBedByMoreThanTheTolerance)
{
    // A mid-grey bed: a darker and a lighter photo are found, one within 24 levels of the bed is not.
    Page8 page = test::blankPage(600, 300, 1, 75, 128);
    // The inner lambda takes level by value because it outlives the call that makes it. It ignores
    // the position and sets all three channels alike, so a photo is one flat grey.
    const auto flat = [](uint8_t level) {
        return [level](double, double, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = level; };
    };
    test::drawPhoto(page, {100, 150, 120, 100, 0.0, flat(128 - 40)});
    test::drawPhoto(page, {300, 150, 120, 100, 0.0, flat(128 + 40)});
    // Level 152 is exactly 24 from the bed, so this pins the limit: a difference equal to the
    // tolerance still counts as bed.
    test::drawPhoto(page, {500, 150, 120, 100, 0.0, flat(128 + 24)});
    LeptonicaPageAnalyser analyser;
    // The last argument gives the analyser the bed's level; it has to match the 128 the page was
    // filled with.
    ASSERT_EQ(analysePage(analyser, page, kGroupPerObject, 64, 128), PageStatus::kOk);
    ASSERT_EQ(analyser.regionCount(), 2);
    EXPECT_NEAR(0.5 * (analyser.region(0)->left + analyser.region(0)->right), 100, 2);
    EXPECT_NEAR(0.5 * (analyser.region(1)->left + analyser.region(1)->right), 300, 2);
}

TEST(PageAnalyserRegions, AtMost256RegionsTheLargestKeptAndSmallOnesDropped)
{
    // 75 dpi: objects under 0.25 inch (18 pixels) either way are dropped.
    Page8 page = test::blankPage(20 * 30 + 10, 17 * 30 + 10, 1, 75);
    for (int32_t row = 0; row < 17; ++row)
        for (int32_t col = 0; col < 20; ++col) {
            // The first row is 14 pixels a side and too small to report. Below it the first column
            // is 22 and the rest 20, so 16 * 20 = 320 objects qualify and the cap must drop 64 of
            // them.
            const double side = row == 0 ? 14 : (col == 0 ? 22 : 20);
            // Centres are 30 pixels apart, which leaves 9 or 10 pixels of bed between neighbours
            // below the first row, so they remain separate objects.
            test::drawPhoto(page, {20.0 + 30 * col, 20.0 + 30 * row, side, side, 0.0, test::texturedGrey});
        }
    LeptonicaPageAnalyser analyser;
    ASSERT_EQ(analysePage(analyser, page), PageStatus::kOk);
    ASSERT_EQ(analyser.regionCount(), 256); // 16 rows of 20 are large enough; the first column is kept
    int32_t large = 0;
    for (int32_t i = 0; i < analyser.regionCount(); ++i) {
        const PageRegion r = *analyser.region(i);
        // Objects of the first row start at y 13 and those of the second at 39 or 40, so a limit
        // of 18 catches any small one that got through.
        EXPECT_GE(r.top, 30 - 12);
        // 21 lies between the two sizes, 20 and 22, and so counts the first column only.
        if (r.right - r.left >= 21)
            ++large;
    }
    // One for each of the 16 rows that qualify: all the larger objects survive the cap. Which of
    // the equal 20-pixel ones remain is left open.
    EXPECT_EQ(large, 16);
}

} // namespace
} // namespace vortal
