#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace vortal {

/// Keys' cubic convolution kernel with a = -0.5.
inline double keysKernel(double x)
{
    const double a = std::fabs(x);
    if (a < 1.0)
        return 1.5 * a * a * a - 2.5 * a * a + 1.0;
    if (a <= 2.0)
        return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
    return 0.0;
}

/// One output sample of the five-tap cubic resamplers: the centre input index and the 14-bit weights of
/// inputs centre - 2 .. centre + 2. The weights of a tap sum to 16384.
struct CubicTap
{
    int32_t centre = 0;
    std::array<int32_t, 5> weights{};
};

/// Weight scale of the cubic resamplers: 14 fractional bits.
inline constexpr double kCubicWeightScale = 16384.0;
/// The rounding added before the 14-bit shift.
inline constexpr int32_t kCubicRounding = 8192;
inline constexpr int32_t kCubicShift = 14;

/// The tap of input position p: centre trunc(p), its fraction rounded to fifths of a pixel (so that only
/// six weight rows occur), weights trunc(K(x) x 16384) toward zero.
inline CubicTap cubicTapAt(double position)
{
    CubicTap tap;
    tap.centre = static_cast<int32_t>(position);
    const double fraction = position - tap.centre;
    const double fq = static_cast<int32_t>(fraction * 5.0 + 0.5) / 5.0;
    const double offsets[5] = {-fq - 2.0, -fq - 1.0, fq, 1.0 - fq, 2.0 - fq};
    for (size_t k = 0; k < tap.weights.size(); ++k)
        tap.weights[k] = static_cast<int32_t>(keysKernel(offsets[k]) * kCubicWeightScale);
    return tap;
}

/// (v + 8192) >> 14, clamped to 0..65535.
inline uint16_t cubicResult(int32_t v)
{
    const int32_t r = (v + kCubicRounding) >> kCubicShift;
    return static_cast<uint16_t>(r < 0 ? 0 : r > 65535 ? 65535 : r);
}

} // namespace vortal
