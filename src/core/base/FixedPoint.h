#pragma once

#include "core/base/Saturate.h"

#include <cstdint>

namespace vortal {

/// Signed 16.16 fixed point: the form in which real numbers travel through the collaborator hub.
/// One unit is 1/65536; the range is -32768.0 .. 32767.9999847.
inline constexpr double kFixedOne = 65536.0;

/// Converts a fixed-point value to a double: v / 65536.
inline double fixedToDouble(int32_t v)
{
    return static_cast<double>(v) / kFixedOne;
}

/// Converts a double to 16.16 by truncation toward zero (d x 65536). Values above the largest
/// representable number give 0x7FFFFFFF, values below -32768.0 give 0x80000000, NaN gives 0.
inline int32_t doubleToFixed(double d)
{
    return saturateCast<int32_t>(d * kFixedOne);
}

/// Converts a float to 16.16, rounding half away from zero (f x 65536 +- 0.5, then truncated).
/// Saturates like doubleToFixed; NaN gives 0.
inline int32_t floatToFixed(float f)
{
    const double scaled = static_cast<double>(f) * kFixedOne;
    return saturateCast<int32_t>(scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5);
}

} // namespace vortal
