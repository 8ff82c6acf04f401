#pragma once

#include <array>
#include <cstdint>

namespace vortal {

/// Four 16-bit channel values, all 0 by default.
struct ChannelQuad16
{
    std::array<uint16_t, 4> channel{};

    constexpr ChannelQuad16() = default;

    constexpr void set(uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3) { channel = {c0, c1, c2, c3}; }

    friend constexpr bool operator==(const ChannelQuad16&, const ChannelQuad16&) = default;
};

} // namespace vortal
