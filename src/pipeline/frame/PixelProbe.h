#pragma once

#include <array>
#include <cstdint>

namespace vortal {

/// A question sent up a chain: what colour the chain delivers at a position of its output.
///
/// The probe travels upstream through `Transform::probePixel`: geometric stages map the position into
/// their input's coordinates on the way up, the source fills in the colour it holds there, and on the way
/// back each tone stage maps `colour` as it maps pixels. A probe answer whose low 16 bits are 0 means that
/// nobody found the pixel.
struct PixelProbe
{
    int32_t x = 0; ///< column, in the coordinates of the stage that is asked
    int32_t y = 0; ///< row
    std::array<uint16_t, 3> sourceColour{}; ///< red, green, blue as the source holds them (16-bit samples)
    std::array<uint16_t, 3> colour{};       ///< red, green, blue as mapped by the stages on the way back
};

} // namespace vortal
