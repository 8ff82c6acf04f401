#pragma once

#include <array>
#include <cstdint>

namespace vortal {

/// A list of up to 256 colour values sent down a chain (`Transform::mapValueList`) to learn what the
/// chain makes of them, or up through it (`unmapValueList`) to learn which input gives them. Entries
/// 0..count-1 of each channel are meaningful; samples are 16-bit.
struct ValueList
{
    static constexpr int16_t kCapacity = 256;

    int16_t count = 0; ///< meaningful entries, 0..kCapacity
    std::array<uint16_t, kCapacity> red{};
    std::array<uint16_t, kCapacity> green{};
    std::array<uint16_t, kCapacity> blue{};

    /// The count held to 0..kCapacity, so that a bad count never reads past the arrays.
    int32_t validCount() const { return count < 0 ? 0 : (count > kCapacity ? kCapacity : count); }
};

} // namespace vortal
