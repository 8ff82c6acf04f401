// The simulated scanner's bed scene: rectangles at known places and angles on a white bed, drawn through
// the scan window at any resolution, checked against the rectangles' corners.

#include "platform/driver/SimulatedScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace vortal {
namespace {

struct Point
{
    double x, y;
};

/// The corners of a rectangle, in order round it: its own corners (+-w/2, +-h/2) turned clockwise on
/// screen by its angle about its centre.
std::array<Point, 4> corners(const BedRectangle& r)
{
    const double a = r.degrees * std::numbers::pi / 180.0;
    std::array<Point, 4> out{};
    const double us[4] = {-0.5, 0.5, 0.5, -0.5}, vs[4] = {-0.5, -0.5, 0.5, 0.5};
    for (int i = 0; i < 4; ++i) {
        const double u = us[i] * r.width, v = vs[i] * r.height;
        out[size_t(i)] = {r.centreX + u * std::cos(a) - v * std::sin(a), r.centreY + u * std::sin(a) + v * std::cos(a)};
    }
    return out;
}

/// The signed distance of p inside the convex polygon (positive inside, negative outside the nearest edge
/// line), from the edges' own lines.
double insideBy(const std::array<Point, 4>& c, Point p)
{
    double least = 1e300;
    double turn = 0.0; // the polygon's winding, from its first corner
    {
        const Point a = c[0], b = c[1], d = c[2];
        turn = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x) > 0 ? 1.0 : -1.0;
    }
    for (size_t i = 0; i < 4; ++i) {
        const Point a = c[i], b = c[(i + 1) % 4];
        const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        least = std::min(least, turn * cross / std::hypot(b.x - a.x, b.y - a.y));
    }
    return least;
}

uint16_t formula(int64_t y, int64_t x, int32_t c, int32_t bits)
{
    if (bits == 16)
        return static_cast<uint16_t>((97 * x + 1031 * y + 16411 * c + 7) % 65536);
    return static_cast<uint16_t>((5 * x + 13 * y + 67 * c + 3) % 256);
}

uint16_t read(const std::vector<uint8_t>& line, int64_t index, int32_t bits)
{
    if (bits == 16) {
        uint16_t v = 0;
        std::memcpy(&v, line.data() + index * 2, 2);
        return v;
    }
    return line[size_t(index)];
}

TEST(SimulatedBedSceneTest, TheRectanglesLieWhereSaidTurnedAsSaidAndClearOfEachOtherAndTheBed)
{
    const auto& scene = SimulatedImage::kBedScene;
    ASSERT_EQ(scene.size(), 3u);
    EXPECT_EQ(scene[0].degrees, 0.0);
    EXPECT_EQ(scene[1].degrees, 3.0);
    EXPECT_EQ(scene[2].degrees, -7.0);
    const SimulatedScannerConfig config;
    for (size_t i = 0; i < scene.size(); ++i) {
        for (const Point p : corners(scene[i])) {
            EXPECT_GT(p.x, 100.0);
            EXPECT_GT(p.y, 100.0);
            EXPECT_LT(p.x, config.flatbedArea.width - 100.0);
            EXPECT_LT(p.y, config.flatbedArea.height - 100.0);
            for (size_t j = 0; j < scene.size(); ++j) {
                if (j != i) {
                    EXPECT_LT(insideBy(corners(scene[j]), p), -100.0) << "rectangles " << i << " and " << j;
                }
            }
        }
    }
}

/// Every pixel of a scan through a window, against the rectangles' corners: inside by more than a hair,
/// the formula mapped into 32..200; outside by more than a hair, the white bed. Counting the pixels also
/// finds each rectangle's area.
TEST(SimulatedBedSceneTest, EveryPixelInsideOrOutsideEachRectangleAsItsCornersSay)
{
    struct Case
    {
        int32_t xResolution, yResolution, left, top, width, height, channels, bits;
    };
    const Case cases[] = {
        {75, 75, 0, 0, 638, 877, SimulatedImage::kRgb, 8},          // the whole bed, a preview
        {50, 100, 0, 0, 425, 1170, SimulatedImage::kGrey, 16},      // unequal resolutions
        {150, 150, 1380, 400, 420, 520, SimulatedImage::kRgbInfrared, 8}, // a window round the +3 rectangle
        {600, 600, 1000, 2300, 300, 300, SimulatedImage::kRgb, 16}, // a window inside the -7 rectangle
    };
    const auto& scene = SimulatedImage::kBedScene;
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.xResolution << "x" << k.yResolution << " dpi at " << k.left << ", "
                                          << k.top);
        SimulatedImage image{k.width, k.height, k.channels, k.bits};
        image.picture = SimulatedPicture::kBedScene;
        image.windowLeft = k.left;
        image.windowTop = k.top;
        image.xResolution = k.xResolution;
        image.yResolution = k.yResolution;
        const double ux = 300.0 / k.xResolution, uy = 300.0 / k.yResolution;
        const double hair = 1e-6;
        const uint16_t white = k.bits == 16 ? 65535 : 255;
        std::vector<uint8_t> line(size_t(image.bytesPerLine()));
        std::array<int64_t, 3> counted{};
        int64_t mismatches = 0;
        for (int64_t y = 0; y < k.height; ++y) {
            image.fillLine(y, line);
            for (int64_t x = 0; x < k.width; ++x) {
                const Point p{k.left + (x + 0.5) * ux, k.top + (y + 0.5) * uy};
                int inside = -1;
                bool onEdge = false;
                for (size_t r = 0; r < scene.size(); ++r) {
                    const double by = insideBy(corners(scene[r]), p);
                    if (std::abs(by) <= hair)
                        onEdge = true;
                    else if (by > 0)
                        inside = int(r);
                }
                if (onEdge)
                    continue;
                if (inside >= 0)
                    ++counted[size_t(inside)];
                for (int32_t c = 0; c < k.channels; ++c) {
                    const uint32_t f = formula(y, x, c, k.bits);
                    const uint16_t want = inside < 0    ? white
                                          : k.bits == 16 ? uint16_t(8224 + f * 43176 / 65535)
                                                         : uint16_t(32 + f * 168 / 255);
                    const uint16_t got = read(line, x * k.channels + c, k.bits);
                    if (got != want && ++mismatches <= 5)
                        ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": " << got << " not "
                                      << want;
                    if (inside >= 0) {
                        EXPECT_GE(got, k.bits == 16 ? 32 * 257 : 32);
                        EXPECT_LE(got, k.bits == 16 ? 200 * 257 : 200);
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        if (k.left == 0 && k.top == 0) {
            // The whole bed: each rectangle's pixels cover its area, within its edge pixels.
            for (size_t r = 0; r < scene.size(); ++r) {
                const double area = scene[r].width * scene[r].height / (ux * uy);
                const double edge = 2 * (scene[r].width / ux + scene[r].height / uy);
                EXPECT_NEAR(double(counted[r]), area, edge) << "rectangle " << r;
            }
        }
    }
}

TEST(SimulatedBedSceneTest, TheFormulaStaysTheDefaultPicture)
{
    const SimulatedScannerConfig config;
    EXPECT_EQ(config.image.picture, SimulatedPicture::kFormula);
    EXPECT_EQ(static_cast<int32_t>(SimulatedPicture::kFormula), 0);
    EXPECT_EQ(static_cast<int32_t>(SimulatedPicture::kBedScene), 1);
}

/// The geometry a scan is sent places its window on the bed; a fixed image keeps its own.
TEST(SimulatedBedSceneTest, TheGeometrySentPlacesTheWindowOnTheBed)
{
    SimulatedScannerConfig config;
    config.image.picture = SimulatedPicture::kBedScene;
    SimulatedScanner scanner(config);
    ASSERT_EQ(scanner.scanInit({}), kDrvOk);
    GeometryRecord request;
    request.left = 1380;
    request.top = 400;
    request.width = 840;
    request.height = 1040;
    request.pixelWidth = 420;
    request.pixelHeight = 520;
    request.xResolution = 150;
    request.yResolution = 150;
    ASSERT_FALSE(scanner.setGeometry(request, 0).failed());
    const SimulatedImage image = scanner.image();
    EXPECT_EQ(image.picture, SimulatedPicture::kBedScene);
    EXPECT_EQ(image.windowLeft, 1380);
    EXPECT_EQ(image.windowTop, 400);
    EXPECT_EQ(image.xResolution, 150);
    EXPECT_EQ(image.yResolution, 150);
    // The centre of the +3 rectangle lies at pixel (210, 250) of that window.
    ASSERT_EQ(scanner.finalScanInit(), kDrvOk);
    std::vector<uint8_t> buffer(size_t(image.bytesPerLine() * image.height));
    int64_t lines = 0;
    while (lines < image.height) {
        const auto answer = scanner.readScanData({0, image.bytesPerLine()},
                                                 std::span(buffer).subspan(size_t(lines * image.bytesPerLine())));
        ASSERT_FALSE(answer.failed());
        ASSERT_GT(answer.value, 0);
        lines += answer.value / image.bytesPerLine();
    }
    const uint8_t* centre = buffer.data() + 250 * image.bytesPerLine() + 210 * 3;
    EXPECT_EQ(centre[0], 32 + formula(250, 210, 0, 8) * 168 / 255);
    EXPECT_EQ(buffer[0], 255); // the bed at the window's corner

    SimulatedScannerConfig fixed = config;
    fixed.fixedImage = true;
    SimulatedScanner still(fixed);
    ASSERT_EQ(still.scanInit({}), kDrvOk);
    ASSERT_FALSE(still.setGeometry(request, 0).failed());
    EXPECT_EQ(still.image().windowLeft, 0);
    EXPECT_EQ(still.image().xResolution, 300);
}

} // namespace
} // namespace vortal
