#include "core/base/TpixelRect.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

namespace vortal {
namespace {

TEST(TpixelRect, SizeAndInsetCollapse)
{
    TpixelRect r(10, 20, 30, 60);
    EXPECT_EQ(r.width(), 40);
    EXPECT_EQ(r.height(), 20);
    EXPECT_FALSE(r.isEmpty());
    r.inset(25, 0);
    EXPECT_EQ(r.left, 45);
    EXPECT_EQ(r.right, 45);
    EXPECT_TRUE(r.isEmpty());

    TpixelRect grown(10, 10, 20, 20);
    grown.inset(-5, -2);
    EXPECT_EQ(grown, TpixelRect(8, 5, 22, 25));
    grown.inset(0, 50);
    EXPECT_EQ(grown.top, 58);
    EXPECT_EQ(grown.bottom, 58);
}

TEST(TpixelRect, FromLeftTopAndOffset)
{
    TpixelRect r = TpixelRect::fromLeftTopRect(1, 2, 3, 4);
    EXPECT_EQ(r, TpixelRect(2, 1, 4, 3));
    r.offset(10, -20);
    EXPECT_EQ(r, TpixelRect(-18, 11, -16, 13));
    r.clear();
    EXPECT_EQ(r, TpixelRect());
    // Edges saturate instead of overflowing.
    TpixelRect far(0, INT32_MAX - 1, 1, INT32_MAX);
    far.offset(10, 0);
    EXPECT_EQ(far.right, INT32_MAX);
    EXPECT_EQ(TpixelRect(0, INT32_MIN, 1, INT32_MAX).width(), INT32_MAX);
}

TEST(TpixelRect, ScaleRoundsEachValueOnItsOwn)
{
    struct Case
    {
        TpixelRect in;
        double factor;
        TpixelRect out;
    };
    // Closed form: left/top/width/height = trunc(v * f + 0.5), right/bottom rebuilt.
    const Case cases[] = {
        {{0, 0, 10, 10}, 0.5, {0, 0, 5, 5}},
        {{3, 3, 6, 6}, 0.5, {2, 2, 4, 4}},       // 1.5 -> 2, size 1.5 -> 2
        {{-3, -3, 1, 1}, 0.5, {-1, -1, 1, 1}},   // -1.5 + 0.5 = -1.0; size 2
        {{-5, -7, 5, 7}, 0.3, {-1, -1, 2, 3}},   // -1.5 -> -1, -2.1 -> -1; sizes 3, 4.2 -> 3, 4
        {{1, 1, 4, 4}, 1.0 / 3.0, {0, 0, 1, 1}}, // 0.33 -> 0, size 1
        {{0, 0, 100, 200}, 2.0, {0, 0, 200, 400}},
    };
    for (const Case& c : cases) {
        TpixelRect r = c.in;
        r.scale(c.factor);
        EXPECT_EQ(r, c.out) << c.in.top << "," << c.in.left << " x" << c.factor;
    }
    TpixelRect nan(0, 0, 10, 10);
    nan.scale(std::nan(""));
    EXPECT_EQ(nan, TpixelRect());
}

TEST(TpixelRect, FitAspect)
{
    const TpixelRect outer(0, 0, 100, 100);
    EXPECT_EQ(TpixelRect(0, 0, 100, 200).fitAspect(outer), TpixelRect(0, 0, 50, 100));
    EXPECT_EQ(TpixelRect(0, 0, 200, 100).fitAspect(outer), TpixelRect(0, 0, 100, 50));
    // Anchored at outer's top-left corner, wherever outer lies.
    const TpixelRect offsetOuter(10, 20, 40, 120); // 100 wide, 30 high
    EXPECT_EQ(TpixelRect(0, 0, 1, 1).fitAspect(offsetOuter), TpixelRect(10, 20, 40, 50));
    EXPECT_EQ(TpixelRect(0, 0, 3, 50).fitAspect(offsetOuter), TpixelRect(10, 20, 16, 120));
    // A size of 0, or a negative one, gives an empty rectangle at outer's corner.
    EXPECT_EQ(TpixelRect(0, 0, 0, 50).fitAspect(offsetOuter), TpixelRect(10, 20, 10, 20));
    EXPECT_EQ(TpixelRect(0, 0, 10, 10).fitAspect(TpixelRect(5, 5, 5, 50)), TpixelRect(5, 5, 5, 5));
    EXPECT_EQ(TpixelRect(10, 10, 0, 20).fitAspect(outer), TpixelRect(0, 0, 0, 0));
}

TEST(TpixelRect, FitAspectInvariants)
{
    // The result always fits inside outer and keeps the aspect ratio within the rounding of one edge.
    for (int w = 1; w < 40; w += 3)
        for (int h = 1; h < 40; h += 5)
            for (int W = 1; W < 60; W += 7)
                for (int H = 1; H < 60; H += 11) {
                    const TpixelRect fit = TpixelRect(0, 0, h, w).fitAspect(TpixelRect(2, 3, 2 + H, 3 + W));
                    ASSERT_EQ(fit.top, 2);
                    ASSERT_EQ(fit.left, 3);
                    ASSERT_LE(fit.width(), W);
                    ASSERT_LE(fit.height(), H);
                    const bool fullWidth =
                        fit.width() == W && std::fabs(fit.height() - double(h) * W / w) <= 0.5;
                    const bool fullHeight =
                        fit.height() == H && std::fabs(fit.width() - double(w) * H / h) <= 0.5;
                    ASSERT_TRUE(fullWidth || fullHeight) << w << "x" << h << " in " << W << "x" << H;
                }
}

} // namespace
} // namespace vortal
