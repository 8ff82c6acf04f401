#include "core/base/TinchRect.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace vortal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expectPixels(const TinchRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    EXPECT_EQ(r.left(), left);
    EXPECT_EQ(r.top(), top);
    EXPECT_EQ(r.right(), right);
    EXPECT_EQ(r.bottom(), bottom);
    EXPECT_EQ(r.pixelWidth(), right - left);
    EXPECT_EQ(r.pixelHeight(), bottom - top);
}

TEST(TinchRect, FromPixelsAndResolutionChange)
{
    TinchRect r(0, 0, 300, 150, 300.0);
    EXPECT_DOUBLE_EQ(r.centerX(), 50.0);
    EXPECT_DOUBLE_EQ(r.centerY(), 25.0);
    EXPECT_DOUBLE_EQ(r.width(), 100.0);
    EXPECT_DOUBLE_EQ(r.height(), 50.0);
    expectPixels(r, 0, 0, 300, 150);
    r.setResolution(600.0);
    expectPixels(r, 0, 0, 600, 300);
    EXPECT_DOUBLE_EQ(r.k(), 6.0);

    const TinchRect d;
    EXPECT_DOUBLE_EQ(d.resolution(), 300.0);
    expectPixels(d, 0, 0, 0, 0);

    const TinchRect fromPixelRect(TpixelRect(10, 20, 110, 220), 200.0);
    expectPixels(fromPixelRect, 20, 10, 220, 110);
}

TEST(TinchRect, EachEdgeRoundsOnItsOwn)
{
    // Closed form per edge: trunc(edge x k + 0.5), toward zero, so negative edges move toward zero.
    struct Case
    {
        int32_t left, top, right, bottom;
        double fromDpi, toDpi;
    };
    const Case cases[] = {
        {0, 0, 3, 3, 100, 150},  {1, 1, 4, 4, 100, 150},    {-3, -3, 3, 3, 100, 150},
        {-5, -1, 7, 2, 100, 70}, {-7, -9, -1, -2, 100, 33}, {-101, 0, 99, 1, 300, 75},
    };
    for (const Case& c : cases) {
        TinchRect r(c.left, c.top, c.right, c.bottom, c.fromDpi);
        r.setResolution(c.toDpi);
        const double scale = c.toDpi / c.fromDpi;
        auto edge = [&](int32_t v) { return static_cast<int32_t>(std::trunc(v * scale + 0.5)); };
        SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " " << c.toDpi);
        expectPixels(r, edge(c.left), edge(c.top), edge(c.right), edge(c.bottom));
    }
    // Explicit negative cases: -1.5 px rounds to -1 (not -2), -2.5 to -2.
    TinchRect n(-3, -5, 3, 5, 100.0);
    n.setResolution(50.0);
    expectPixels(n, -1, -2, 2, 3);
    // A negative whole-pixel edge x becomes trunc(x + 0.5) = x + 1 on every derivation.
    expectPixels(TinchRect(-17, -3, 5, 41, 300.0), -16, -2, 5, 41);
    expectPixels(TinchRect(-1000, -1, 0, 1, 100.0), -999, 0, 0, 1);
}

TEST(TinchRect, InchPixelRoundTrips)
{
    // Pixel bounds -> hundredths -> same pixel bounds, at resolutions that do and do not divide 100. Only
    // edges at or above 0 come back: the rounding moves a negative edge toward zero (see the next test).
    const double resolutions[] = {72.0, 75.0, 96.0, 100.0, 150.0, 300.0, 333.0, 600.0, 1200.0, 4800.0};
    const int32_t edges[][4] = {
        {0, 0, 300, 150}, {17, 3, 25, 41}, {1, 2, 3, 4}, {0, 999, 999, 1000}, {12345, 678, 23456, 9012}};
    for (double dpi : resolutions)
        for (const auto& e : edges) {
            const TinchRect r(e[0], e[1], e[2], e[3], dpi);
            SCOPED_TRACE(testing::Message() << dpi << " " << e[0] << "," << e[1]);
            expectPixels(r, e[0], e[1], e[2], e[3]);
            // Through the interface rectangle and back.
            const TinchRect back(r.toSRect());
            expectPixels(back, e[0], e[1], e[2], e[3]);
            EXPECT_DOUBLE_EQ(back.resolution(), dpi);
            // Up to a higher resolution and down again.
            TinchRect there = r;
            there.setResolution(dpi * 4);
            there.setResolution(dpi);
            expectPixels(there, e[0], e[1], e[2], e[3]);
        }
    const sRect s = TinchRect(0, 0, 300, 150, 300).toSRect();
    EXPECT_DOUBLE_EQ(s.centerX, 150.0);
    EXPECT_DOUBLE_EQ(s.centerY, 75.0);
    EXPECT_DOUBLE_EQ(s.width, 300.0);
    EXPECT_DOUBLE_EQ(s.height, 150.0);
}

TEST(TinchRect, UnusableResolutionNeverDivides)
{
    const double bad[] = {0.0, -300.0, kNaN, std::numeric_limits<double>::infinity()};
    for (double dpi : bad) {
        SCOPED_TRACE(dpi);
        TinchRect r(10, 20, 30, 40, dpi);
        EXPECT_EQ(r.width(), 0.0);
        EXPECT_EQ(r.centerX(), 0.0);
        expectPixels(r, 0, 0, 0, 0);
        const TinchRect fromS(sRect(10, 10, 20, 20, dpi));
        EXPECT_EQ(fromS.width(), 0.0);
        expectPixels(fromS, 0, 0, 0, 0);
        TinchRect good(0, 0, 300, 150, 300);
        good.setResolution(dpi);
        expectPixels(good, 0, 0, 0, 0);
        EXPECT_DOUBLE_EQ(good.width(), 100.0) << "the physical rectangle stays";
        good.setWidthPixels(50);
        EXPECT_EQ(good.width(), 0.0);
        good.setResolution(300); // width 0, height 50 hundredths about the centre (50, 25)
        expectPixels(good, 150, 0, 150, 150);
    }
}

TEST(TinchRect, SizeScaleGrowMirror)
{
    TinchRect r(100, 100, 300, 200, 100.0); // centre (200, 150), size 200 x 100
    r.setWidthPixels(50);
    r.setHeightPixels(10);
    expectPixels(r, 175, 145, 225, 155);
    EXPECT_DOUBLE_EQ(r.widthPixels(), 50.0);
    EXPECT_DOUBLE_EQ(r.centerXPixels(), 200.0);
    r.scaleBy(2.0);
    expectPixels(r, 350, 290, 450, 310);
    r.grow(0.5, 0.0); // width x 2
    expectPixels(r, 300, 290, 500, 310);
    const TinchRect page(0, 0, 1000, 500, 100.0);
    r.mirrorInPage(page);
    expectPixels(r, 500, 290, 700, 310);
}

TEST(TinchRect, FitInside)
{
    const TinchRect bounds(0, 0, 1000, 800, 100.0);
    struct Case
    {
        int32_t left, top, right, bottom;
        bool keepSize;
        bool changed;
        int32_t outLeft, outTop, outRight, outBottom;
    };
    const Case cases[] = {
        {100, 100, 200, 200, true, false, 100, 100, 200, 200},   // inside: unchanged
        {900, 100, 1100, 200, true, true, 800, 100, 1000, 200},  // sticks out right: moved by the overhang
        {900, 100, 1100, 200, false, true, 900, 100, 1000, 200}, // clipped
        {-50, -20, 50, 30, true, true, 0, 0, 100, 50},           // top-left overhang, moved
        {-50, -20, 50, 30, false, true, 0, 0, 50, 30},           // clipped
        {-100, 10, 1200, 20, true, true, 0, 10, 1000, 20},       // wider than bounds: clipped both sides
        {-100, 10, 1200, 20, false, true, 0, 10, 1000, 20},
        {1200, 100, 1300, 200, false, true, 375, 300, 625, 500}, // wholly outside: quarter at the centre
    };
    for (const Case& c : cases) {
        TinchRect r(c.left, c.top, c.right, c.bottom, 100.0);
        SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " keep " << c.keepSize);
        EXPECT_EQ(r.fitInside(bounds, c.keepSize), c.changed);
        expectPixels(r, c.outLeft, c.outTop, c.outRight, c.outBottom);
    }
    // Bounds at another resolution are taken in whole hundredths of an inch.
    TinchRect r(250, 0, 350, 100, 100.0);
    EXPECT_TRUE(r.fitInside(TinchRect(0, 0, 900, 900, 300.0), true));
    expectPixels(r, 200, 0, 300, 100);
}

TEST(TinchRect, RotateFoldsWithoutSwapping)
{
    TinchRect r(0, 0, 200, 100, 100.0);
    r.rotatedBoundingBox(90.0);
    EXPECT_NEAR(r.width(), 200.0, 1e-9);
    EXPECT_NEAR(r.height(), 100.0, 1e-9);
    r.rotatedBoundingBox(0.0);
    EXPECT_EQ(r.width(), 200.0);
    r.unrotateBounds(180.0);
    EXPECT_NEAR(r.width(), 200.0, 1e-9);
    r.rotatedBoundingBox(kNaN);
    EXPECT_EQ(r.width(), 200.0) << "a non-finite angle changes nothing";
}

TEST(TinchRect, RotatedBoundingBoxMatchesTurnedCorners)
{
    // Independent check: turn the four corners and take their extent.
    const double angles[] = {1.0, 7.5, 30.0, -20.0, 44.9, 45.0, -45.0, 100.0, -130.0, 3600.0 + 10.0};
    for (double deg : angles) {
        TinchRect r(-150, -40, 150, 40, 100.0); // 300 x 80, centred on 0
        r.rotatedBoundingBox(deg);
        const double a = deg * std::numbers::pi / 180.0;
        double maxX = 0, maxY = 0;
        for (int sx : {-1, 1})
            for (int sy : {-1, 1}) {
                const double x = sx * 150.0, y = sy * 40.0;
                maxX = std::max(maxX, std::fabs(x * std::cos(a) + y * std::sin(a)));
                maxY = std::max(maxY, std::fabs(-x * std::sin(a) + y * std::cos(a)));
            }
        // Folding by quarter turns swaps the axes for odd turn counts; the box is then the transpose.
        const long quarter = std::lround(deg / 90.0);
        const bool swapped = quarter % 2 != 0;
        SCOPED_TRACE(deg);
        EXPECT_NEAR(r.width(), swapped ? 2 * maxY : 2 * maxX, 1e-6);
        EXPECT_NEAR(r.height(), swapped ? 2 * maxX : 2 * maxY, 1e-6);
        EXPECT_NEAR(r.centerX(), 0.0, 1e-12);
    }
}

TEST(TinchRect, UnrotateInvertsRotate)
{
    const double angles[] = {0.5, 5.0, 15.0, 30.0, 44.0, -10.0, -44.5, 95.0, -170.0};
    const double sizes[][2] = {{300, 80}, {100, 100}, {80, 300}, {1000, 1}};
    for (double deg : angles)
        for (const auto& s : sizes) {
            TinchRect r(0, 0, 100, 100, 100.0);
            r.setWidthPixels(s[0]);
            r.setHeightPixels(s[1]);
            r.rotatedBoundingBox(deg);
            r.unrotateBounds(deg);
            SCOPED_TRACE(testing::Message() << deg << " " << s[0] << "x" << s[1]);
            EXPECT_NEAR(r.width(), s[0], 1e-6 * s[0] + 1e-6);
            EXPECT_NEAR(r.height(), s[1], 1e-6 * s[1] + 1e-6);
        }
}

TEST(TinchRect, UnrotateAtFortyFiveIsFinite)
{
    for (double deg : {45.0, -45.0, 135.0, 225.0}) {
        TinchRect r(0, 0, 300, 200, 100.0);
        r.unrotateBounds(deg);
        SCOPED_TRACE(deg);
        ASSERT_TRUE(std::isfinite(r.width()));
        ASSERT_TRUE(std::isfinite(r.height()));
        // The largest square whose 45-degree box fits the 300 x 200 box: 200 / sqrt 2.
        EXPECT_NEAR(r.width(), 200.0 / std::numbers::sqrt2, 1e-9);
        EXPECT_NEAR(r.height(), r.width(), 1e-12);
        TinchRect box = r;
        box.rotatedBoundingBox(deg);
        EXPECT_LE(box.width(), 300.0 + 1e-9);
        EXPECT_LE(box.height(), 200.0 + 1e-9);
    }
}

TEST(TinchRect, UnrotateOfABoxNoTurnedRectangleMakesFitsInsideIt)
{
    // Boxes too far from square for the angle: the formula's width (or height) is negative. The result
    // has no negative size and, turned by the angle, still fits inside the box: the longest line that does.
    struct Case
    {
        double width, height, degrees;
        double expectWidth, expectHeight; ///< the longest segment fitting: min(W / s, H / c) or its mirror
    };
    const double s40 = std::sin(40.0 * std::numbers::pi / 180.0),
                 c40 = std::cos(40.0 * std::numbers::pi / 180.0);
    const double s30 = 0.5, c30 = std::sqrt(3.0) / 2.0;
    const Case cases[] = {
        {10, 1000, 40.0, 0.0, std::min(10 / s40, 1000 / c40)},
        {1000, 10, 40.0, std::min(1000 / c40, 10 / s40), 0.0},
        {100, 300, 30.0, 0.0, std::min(100 / s30, 300 / c30)},
        {300, 100, -30.0, std::min(300 / c30, 100 / s30), 0.0},
        {100, 200, 44.9999, 0.0,
         std::min(100 / std::sin(44.9999 * std::numbers::pi / 180.0),
                  200 / std::cos(44.9999 * std::numbers::pi / 180.0))},
    };
    for (const Case& c : cases) {
        TinchRect r(0, 0, 100, 100, 100.0);
        r.setWidthPixels(c.width);
        r.setHeightPixels(c.height);
        r.unrotateBounds(c.degrees);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.degrees);
        EXPECT_NEAR(r.width(), c.expectWidth, 1e-9 * (c.width + c.height));
        EXPECT_NEAR(r.height(), c.expectHeight, 1e-9 * (c.width + c.height));
        TinchRect box = r;
        box.rotatedBoundingBox(c.degrees);
        EXPECT_LE(box.width(), c.width * (1 + 1e-9));
        EXPECT_LE(box.height(), c.height * (1 + 1e-9));
    }
}

TEST(TinchRect, RemapQuarterTurn)
{
    const TinchRect page(0, 0, 1000, 600, 100.0); // W 1000, H 600 hundredths
    struct Case
    {
        int32_t turns;
        int32_t left, top, right, bottom;
    };
    // A 100 x 50 rectangle at (100, 200): centre (150, 225).
    const Case cases[] = {
        {0, 100, 200, 200, 250},  {1, 350, 100, 400, 200}, {-3, 350, 100, 400, 200}, {2, 800, 350, 900, 400},
        {-2, 800, 350, 900, 400}, {3, 200, 800, 250, 900}, {-1, 200, 800, 250, 900}, {4, 100, 200, 200, 250},
    };
    for (const Case& c : cases) {
        TinchRect r(100, 200, 200, 250, 100.0);
        r.remapQuarterTurn(c.turns, page);
        SCOPED_TRACE(c.turns);
        expectPixels(r, c.left, c.top, c.right, c.bottom);
    }
    // Four quarter turns, each in the turned page, bring the rectangle back.
    TinchRect r(100, 200, 200, 250, 100.0);
    TinchRect p = page;
    for (int i = 0; i < 4; ++i) {
        r.remapQuarterTurn(1, p);
        p = TinchRect(0, 0, p.pixelHeight(), p.pixelWidth(), 100.0);
    }
    expectPixels(r, 100, 200, 200, 250);
    // Outside the page: nothing happens. The page is compared at this rectangle's resolution.
    TinchRect outside(900, 0, 1100, 10, 100.0);
    outside.remapQuarterTurn(1, page);
    expectPixels(outside, 900, 0, 1100, 10);
    TinchRect fine(300, 600, 600, 750, 300.0);
    fine.remapQuarterTurn(2, page);
    expectPixels(fine, 2400, 1050, 2700, 1200);
}

} // namespace
} // namespace vortal
