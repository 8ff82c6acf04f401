#pragma once

namespace vortal {

/// Two doubles: an x/y pair such as a colour-cast vector, a size or an offset.
struct DoublePair
{
    /// Values strictly inside (-kZeroLimit, kZeroLimit) count as zero.
    static constexpr double kZeroLimit = 0.001;

    double x = 0.0;
    double y = 0.0;

    constexpr DoublePair() = default;
    constexpr DoublePair(double x_, double y_) : x(x_), y(y_) {}

    constexpr void clear() { x = y = 0.0; }
    /// True when both values lie strictly between -0.001 and 0.001 (NaN is not zero).
    constexpr bool isZero() const
    {
        return x > -kZeroLimit && x < kZeroLimit && y > -kZeroLimit && y < kZeroLimit;
    }
};

} // namespace vortal
