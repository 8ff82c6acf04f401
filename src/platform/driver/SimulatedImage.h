#pragma once

// The lines the simulated scanner delivers, from a closed formula so that every line can be checked on
// its own.
//
// Sample of line y (0 = first line of the scan), pixel x, channel c (0 red or grey, 1 green, 2 blue,
// 3 infrared):
//   8 bits:  (5 x + 13 y + 67 c + 3) mod 256
//   16 bits: (97 x + 1031 y + 16411 c + 7) mod 65536
// Channels are interleaved per pixel (R G B [I], or one grey sample); 16-bit samples are stored in the
// machine's byte order; a line has no padding.
//
// The bed scene is a second picture, for page analysis: a white bed (every sample at full scale) with
// three rectangles lying on it, placed in bed coordinates (1/300 inch from the bed's top left corner).
// A pixel whose centre lies inside a rectangle holds the line formula mapped into 32..200 (8 bits:
// 32 + f * 168 / 255; 16 bits: 8224 + f * 43176 / 65535), so that no pixel of a rectangle passes for
// the bed. The scan window (its top left corner on the bed and its resolution) says where each pixel
// lies on the bed: pixel (x, y) has its centre at
//     (windowLeft + (x + 0.5) * 300 / xResolution,  windowTop + (y + 0.5) * 300 / yResolution).

#include <array>
#include <cstdint>
#include <span>

namespace vortal {

/// What the simulated scanner scans.
enum class SimulatedPicture : int32_t {
    kFormula = 0,  ///< the line formula over the whole image
    kBedScene = 1, ///< three rectangles on a white bed
};

/// A rectangle of the bed scene, in bed units (1/300 inch): its centre, its extents along its own axes
/// and its turn in degrees, clockwise on screen (y downward). A point (x, y) lies inside when
///     u = dx cos a + dy sin a,  v = -dx sin a + dy cos a    (dx = x - centreX, dy = y - centreY)
/// has |u| < width / 2 and |v| < height / 2. The skew that straightens it is -degrees.
struct BedRectangle
{
    double centreX = 0.0;
    double centreY = 0.0;
    double width = 0.0;
    double height = 0.0;
    double degrees = 0.0;

    bool contains(double x, double y) const;
};

struct SimulatedImage
{
    static constexpr int32_t kGrey = 1;
    static constexpr int32_t kRgb = 3;
    static constexpr int32_t kRgbInfrared = 4;

    int32_t width = 64;
    int32_t height = 32;
    int32_t channels = kRgb;   // 1, 3 or 4
    int32_t bitsPerSample = 8; // 8 or 16
    SimulatedPicture picture = SimulatedPicture::kFormula;
    /// Where the scan lies on the bed (the bed scene only): the window's top left corner in bed units and
    /// the output resolution in dots per inch.
    int32_t windowLeft = 0;
    int32_t windowTop = 0;
    int32_t xResolution = kBedUnitsPerInch;
    int32_t yResolution = kBedUnitsPerInch;

    /// Bed coordinates are in 1/300 inch.
    static constexpr int32_t kBedUnitsPerInch = 300;
    /// The rectangles of the bed scene, in the order of their tops: turned by 0, +3 and -7 degrees, clear
    /// of each other and of the edges of a letter or A4 bed (2550 x 3508 units).
    static constexpr std::array<BedRectangle, 3> kBedScene{{
        {600.0, 700.0, 800.0, 600.0, 0.0},
        {1800.0, 900.0, 700.0, 900.0, 3.0},
        {1275.0, 2400.0, 1500.0, 1000.0, -7.0},
    }};

    static uint16_t sample(int64_t line, int64_t column, int32_t channel, int32_t bitsPerSample);
    /// The formula's sample mapped into a rectangle's levels (32..200 at 8 bits).
    static uint16_t sceneSample(int64_t line, int64_t column, int32_t channel, int32_t bitsPerSample);
    /// The level of the empty bed: full scale.
    static uint16_t bedSample(int32_t bitsPerSample) { return bitsPerSample > 8 ? 0xFFFFu : 0xFFu; }

    /// The bed coordinates of the centre of pixel `column` / line `line`.
    double bedX(int64_t column) const;
    double bedY(int64_t line) const;

    int64_t bytesPerSample() const { return bitsPerSample > 8 ? 2 : 1; }
    int64_t bytesPerLine() const { return int64_t{width} * channels * bytesPerSample(); }

    /// Writes line `line` into `out`, which holds at least `bytesPerLine()` bytes.
    void fillLine(int64_t line, std::span<uint8_t> out) const;

private:
    void fillBedSceneLine(int64_t line, std::span<uint8_t> out) const;
};

} // namespace vortal
