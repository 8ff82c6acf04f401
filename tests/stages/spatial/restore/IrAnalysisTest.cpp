/*
 * Checks the infrared analysis functions on small hand-made planes: the search for the picture's
 * edges inside a black frame, and the in-place conversion of infrared values to a confidence from
 * 0 to 255.
 */
#include "stages/spatial/restore/IrAnalysis.h"

#include <gtest/gtest.h>
#include <vector>

namespace vortal {
namespace {

// Sets just the first of the three channels, so a pixel has to count as non-black on the strength
// of one channel.
std::vector<uint16_t> framed(int32_t w, int32_t h, int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    std::vector<uint16_t> rgb(static_cast<size_t>(w * h * 3), 0);
    for (int32_t y = top; y < h - bottom; ++y)
        for (int32_t x = left; x < w - right; ++x)
            rgb[static_cast<size_t>((y * w + x) * 3)] = 1000;
    return rgb;
}

TEST(IrEdges, OneInsideTheOutermostNonBlackPixels)
{
    struct Case
    {
        int32_t w, h, left, right, top, bottom;
        ir::ImageEdges want;
    };
    // The wanted edges are listed as top, bottom, left, right. In the second case columns 3 to 114
    // and rows 7 to 77 are lit, and one step inwards gives 4, 113, 8 and 76.
    const Case cases[] = {
        {120, 80, 40, 0, 0, 0, {1, 78, 41, 118}},   // a black frame of 40 columns on the left
        {120, 80, 3, 5, 7, 2, {8, 76, 4, 113}},
        {60, 40, 0, 0, 0, 0, {1, 38, 1, 58}},
    };
    for (const Case& c : cases) {
        const std::vector<uint16_t> rgb = framed(c.w, c.h, c.left, c.right, c.top, c.bottom);
        const ir::ImageEdges e = ir::findImageEdge(rgb.data(), c.w, c.h, 3, c.w * 3);
        EXPECT_EQ(e.left, c.want.left);
        EXPECT_EQ(e.right, c.want.right);
        EXPECT_EQ(e.top, c.want.top);
        EXPECT_EQ(e.bottom, c.want.bottom);
    }
    // With no lit pixel the result is the full image, without the step inwards.
    const std::vector<uint16_t> black(30 * 20 * 3, 0);
    const ir::ImageEdges e = ir::findImageEdge(black.data(), 30, 20, 3, 90);
    EXPECT_EQ(e.left, 0);
    EXPECT_EQ(e.right, 29);
    EXPECT_EQ(e.top, 0);
    EXPECT_EQ(e.bottom, 19);
}

TEST(IrConfidence, RampInNoiseUnitsBelowTheBackground)
{
    // background 10000, noise 100: z = v - 10000 in hundredths of a noise unit.
    std::vector<uint16_t> v = {10000, 9900, 9800, 9700, 9600, 9699, 65535, 0};
    // The bounds -3 and -1 become z = -300 and -100. 9800 has z = -200, halfway up, and 127.5 is
    // cut to 127; 9699 lies just below the ramp and gives 0.
    ASSERT_TRUE(ir::computeConfidence(v.data(), v.size(), 10000.0, 100.0, -3.0, -1.0));
    const std::vector<uint16_t> want = {255, 255, 127, 0, 0, 0, 255, 0};
    EXPECT_EQ(v, want);
    std::vector<uint16_t> equal = {9950, 9951};
    ASSERT_TRUE(ir::computeConfidence(equal.data(), 2, 10000.0, 100.0, -0.5, -0.5));
    EXPECT_EQ(equal, (std::vector<uint16_t>{0, 255})) << "0 up to and including z = -50";
    // z is about -0.4 with the noise taken as 1, which is above the upper bound of -1.
    std::vector<uint16_t> flat = {5000, 5000};
    ASSERT_TRUE(ir::computeConfidence(flat.data(), 2, 5000.4, 0.0, -3.0, -1.0));
    EXPECT_EQ(flat, (std::vector<uint16_t>{255, 255})) << "noise 0 counts as 1";
}

} // namespace
} // namespace vortal
