#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace vortal {

/// The one way a double becomes an integer: truncated toward zero, clamped to the range of `To`, and 0 for
/// NaN. Values at or beyond a limit give that limit (so +inf gives the maximum, -inf the minimum).
template <std::integral To>
constexpr To saturateCast(double value) noexcept
{
    // 2^digits is the first value above the maximum; it and the minimum (0 or -2^digits) are exact doubles.
    constexpr double kAboveMax = 2.0 * static_cast<double>(std::numeric_limits<To>::max() / 2 + 1);
    constexpr double kMin = static_cast<double>(std::numeric_limits<To>::min());
    if (value != value) // NaN
        return 0;
    if (value >= kAboveMax)
        return std::numeric_limits<To>::max();
    if (value <= kMin)
        return std::numeric_limits<To>::min();
    return static_cast<To>(value);
}

/// Narrows one integer type to another, clamping to the range of `To`.
template <std::integral To, std::integral From>
constexpr To saturateCast(From value) noexcept
{
    if (std::cmp_less(value, std::numeric_limits<To>::min()))
        return std::numeric_limits<To>::min();
    if (std::cmp_greater(value, std::numeric_limits<To>::max()))
        return std::numeric_limits<To>::max();
    return static_cast<To>(value);
}

/// The engine's pixel rounding: value + 0.5, truncated toward zero, saturating, NaN gives 0. Halves round up
/// for positive values; for negative ones the truncation is toward zero, so -1.5 gives -1 and -2.7 gives -2.
template <std::integral To>
constexpr To roundAddHalf(double value) noexcept
{
    return saturateCast<To>(value + 0.5);
}

} // namespace vortal
