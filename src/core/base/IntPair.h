#pragma once

#include <cstdint>

namespace vortal {

/// Two int32: a size, a point, or x and y resolutions.
struct IntPair
{
    int32_t first = 0;
    int32_t second = 0;

    constexpr IntPair() = default;
    constexpr IntPair(int32_t first_, int32_t second_) : first(first_), second(second_) {}

    friend constexpr bool operator==(const IntPair&, const IntPair&) = default;
};

} // namespace vortal
