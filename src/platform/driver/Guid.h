#pragma once

// A 128-bit class or interface identifier as the driver uses it (device class of a scanner, class id of
// the component that drives it).

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortal {

struct Guid
{
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    /// True for the all-zero identifier, which stands for "no identifier".
    bool isNull() const;

    /// Parses the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, hex digits of
    /// either case, exactly 38 characters). Anything else gives no value.
    static std::optional<Guid> fromString(std::string_view text);

    /// The registry form with braces and upper-case digits.
    std::string toString() const;

    auto operator<=>(const Guid&) const = default;
};

} // namespace vortal
