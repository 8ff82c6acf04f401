// The geometry stages in the order of the geometry chain (crop, deskew, quarter turn) on a generated scan
// bed: a photo of four coloured quarters lying tilted on white. Plain code applying the crop, the angle and
// the turn to the bed predicts the output's size and the colour of a patch near each of its corners.

#include "stages/spatial/geometry/Tcrop.h"
#include "stages/spatial/geometry/Trotate90.h"
#include "stages/spatial/geometry/TsmallAngleRotate.h"

#include "stages/spatial/geometry/GeometryTestSupport.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::ChainRun;
using test::TestHub;

constexpr double kPi = 3.141592653589793;
constexpr int32_t kBedW = 600, kBedH = 500;
constexpr double kPhotoCx = 300, kPhotoCy = 250, kPhotoHalfW = 150, kPhotoHalfH = 100;
constexpr std::array<uint16_t, 3> kWhite = {65535, 65535, 65535};
constexpr std::array<std::array<uint16_t, 3>, 4> kQuarters = {{
    {60000, 5000, 5000},  // top left
    {5000, 60000, 5000},  // top right
    {5000, 5000, 60000},  // bottom left
    {20000, 20000, 20000} // bottom right
}};

/// The bed's colour at (x, y): the photo tilted by `degrees` counter-clockwise (as the deskew by the same
/// angle levels it), white around it.
std::array<uint16_t, 3> bedColour(double x, double y, double degrees)
{
    const double r = degrees * kPi / 180.0;
    const double ex = x - kPhotoCx, ey = y - kPhotoCy;
    const double u = ex * std::cos(r) - ey * std::sin(r);
    const double v = ex * std::sin(r) + ey * std::cos(r);
    if (std::fabs(u) >= kPhotoHalfW || std::fabs(v) >= kPhotoHalfH)
        return kWhite;
    return kQuarters[static_cast<size_t>((v < 0 ? 0 : 2) + (u < 0 ? 0 : 1))];
}

struct ChainCase
{
    double degrees;
    int32_t turn;
};

class GeometryChain : public ::testing::TestWithParam<ChainCase>
{};

TEST_P(GeometryChain, SizeAndCornerPatchesAreThoseThePlainGeometryPredicts)
{
    const ChainCase& c = GetParam();
    TestHub board;
    board.publish(kIMcancelLevel, 0);
    board.publish(kIMfinalResolution, 300);
    board.publish(kIMpipelineMode, 0);

    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    map.setWidth(kBedW);
    map.setHeight(kBedH);
    map.setXResolution(300);
    map.setYResolution(300);
    test::TestSource bed(board.hub(), map, test::SampleFormula([&](int64_t x, int64_t y, int64_t k) {
                             return bedColour(static_cast<double>(x), static_cast<double>(y), c.degrees)[k];
                         }));
    bed.setStripHeight(16);

    // The crop: the photo's bounding box and a margin, in pixels at 300 dpi.
    const int32_t left = 140, top = 135, right = 460, bottom = 365;
    Tcrop crop(board.hub());
    crop.setCrop(true);
    crop.setCropRect(TinchRect(left, top, right, bottom, 300.0));
    TsmallAngleRotate deskew(board.hub(), 1);
    deskew.setAngle(c.degrees);
    Trotate90 turn(board.hub(), 1);
    turn.setAngle(c.turn * 90);
    ASSERT_EQ(crop.setSource(&bed), kErrNone);
    ASSERT_EQ(deskew.setSource(&crop), kErrNone);
    ASSERT_EQ(turn.setSource(&deskew), kErrNone);
    const ChainRun run = test::runChain(turn, 23);
    ASSERT_TRUE(run.ok());

    // The plain geometry: the inscribed size of the crop at the angle, less 2, then the turn.
    const double cw = right - left, ch = bottom - top;
    const double r = c.degrees * kPi / 180.0;
    const double co = std::fabs(std::cos(r)), si = std::fabs(std::sin(r)), ta = std::fabs(std::tan(r));
    const auto a = static_cast<int64_t>((ch * ta - cw) / (si * ta - co));
    const int64_t dw = a - 2;
    const int64_t dh = static_cast<int64_t>((ch - a * si) / co) - 2;
    const bool quarter = c.turn % 2 != 0;
    ASSERT_EQ(run.mapAfterTerm.width(), quarter ? dh : dw);
    ASSERT_EQ(run.mapAfterTerm.height(), quarter ? dw : dh);

    const std::vector<uint16_t> out = test::words(run);
    const int64_t ow = run.mapAfterTerm.width(), oh = run.mapAfterTerm.height();
    // A patch 15 pixels in from each corner of the output, traced back through the turn, the deskew and
    // the crop to the bed.
    for (const auto& [px, py] : {std::pair<int64_t, int64_t>{15, 15}, {ow - 16, 15}, {15, oh - 16}, {ow - 16, oh - 16}}) {
        int64_t x = px, y = py; // in the deskewed image
        if (c.turn == 1) {
            x = py;
            y = dh - 1 - px;
        } else if (c.turn == 2) {
            x = dw - 1 - px;
            y = dh - 1 - py;
        } else if (c.turn == 3) {
            x = dw - 1 - py;
            y = px;
        }
        const double dx = x - dw / 2.0, dy = y - dh / 2.0;
        const double sx = dx * std::cos(r) + dy * std::sin(r) + cw / 2.0;
        const double sy = dy * std::cos(r) - dx * std::sin(r) + ch / 2.0;
        const std::array<uint16_t, 3> want = bedColour(sx + left, sy + top, c.degrees);
        EXPECT_NE(want, kWhite) << "the patch should lie on the photo";
        for (int64_t k = 0; k < 3; ++k)
            EXPECT_EQ(out[static_cast<size_t>((py * ow + px) * 3 + k)], want[static_cast<size_t>(k)])
                << "patch " << px << "," << py << " turn " << c.turn << " angle " << c.degrees;
    }
}

INSTANTIATE_TEST_SUITE_P(AnglesAndTurns, GeometryChain,
                         ::testing::Values(ChainCase{4.0, 1}, ChainCase{4.0, 0}, ChainCase{-3.0, 2},
                                           ChainCase{-3.0, 3}, ChainCase{2.5, 1}));

} // namespace
} // namespace vortal
