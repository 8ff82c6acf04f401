#pragma once

// The double reference of the slide photo stage's density domain: densities by std::log10 on 4.9 density
// units over 16 bits, the midtone lift and the surround step, truncated as the stage states them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vortal::test {

inline constexpr double kCodes = 65535.0 / 4.9;

inline int32_t refDensity(int32_t v)
{
    return static_cast<int32_t>(-std::log10(std::max(v, 1) / 65535.0) * kCodes);
}

inline int32_t refLinear(int64_t d)
{
    d = std::clamp<int64_t>(d, 0, 65535);
    return static_cast<int32_t>(std::pow(10.0, -(static_cast<double>(d) / 65535.0) * 4.9) * 65535.0);
}

inline int32_t refLift(int32_t m, int32_t d)
{
    if (m < 0)
        return static_cast<int32_t>(std::min(d * (1.0 / ((m * 0.5) / 100.0 + 1.0)) + 0.5, 65535.0));
    const auto k = static_cast<uint32_t>(65536.0 / (m / 100.0 + 1.0) + 0.5);
    const auto lifted = static_cast<int32_t>((static_cast<uint32_t>(d) * k) >> 16);
    const double lin = refLinear(d) / 65535.0;
    const int32_t floor = refDensity(std::min(static_cast<int32_t>(lin * 6.0 * 65535.0 + 0.5), 65535));
    return std::max(lifted, floor);
}

/// The surround step in doubles: densities less the surround, the brightest channel through the lift,
/// the others at their distance to it.
inline std::array<int32_t, 3> refSurround(int32_t m, std::array<int32_t, 3> surround, std::array<int32_t, 3> pixel)
{
    std::array<int32_t, 3> d{};
    for (size_t c = 0; c < 3; ++c)
        d[c] = std::clamp(refDensity(pixel[c]) - surround[c], 0, 65535);
    const int32_t lead = std::min({d[0], d[1], d[2]});
    const int32_t t = refLift(m, lead);
    std::array<int32_t, 3> out{};
    for (size_t c = 0; c < 3; ++c)
        out[c] = refLinear(int64_t{t} - lead + d[c]);
    return out;
}

inline std::array<int32_t, 3> surroundOfLevels(std::array<int32_t, 3> levels)
{
    std::array<int32_t, 3> s{};
    for (size_t c = 0; c < 3; ++c)
        s[c] = static_cast<int32_t>(-std::log10(std::max(levels[c], 1) / 65535.0) * kCodes);
    return s;
}

} // namespace vortal::test
