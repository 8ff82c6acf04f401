#include "platform/driver/Guid.h"

#include <cstdio>

namespace vortal {
namespace {

constexpr size_t kGuidTextLength = 38;
// Offsets of the four dashes inside the braced text.
constexpr std::array<size_t, 4> kDashOffsets{9, 14, 19, 24};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// Reads `digits` hex digits from `text` at `offset`; false when one is not a hex digit.
bool readHex(std::string_view text, size_t offset, size_t digits, uint32_t& out)
{
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int v = hexValue(text[offset + i]);
        if (v < 0)
            return false;
        out = (out << 4) | static_cast<uint32_t>(v);
    }
    return true;
}

} // namespace

bool Guid::isNull() const
{
    return *this == Guid{};
}

std::optional<Guid> Guid::fromString(std::string_view text)
{
    if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    for (size_t dash : kDashOffsets)
        if (text[dash] != '-')
            return std::nullopt;

    Guid guid;
    uint32_t value = 0;
    if (!readHex(text, 1, 8, value))
        return std::nullopt;
    guid.data1 = value;
    if (!readHex(text, 10, 4, value))
        return std::nullopt;
    guid.data2 = static_cast<uint16_t>(value);
    if (!readHex(text, 15, 4, value))
        return std::nullopt;
    guid.data3 = static_cast<uint16_t>(value);
    // data4: two bytes before the last dash, six after it.
    constexpr std::array<size_t, 8> kByteOffsets{20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < kByteOffsets.size(); ++i) {
        if (!readHex(text, kByteOffsets[i], 2, value))
            return std::nullopt;
        guid.data4[i] = static_cast<uint8_t>(value);
    }
    return guid;
}

std::string Guid::toString() const
{
    char text[kGuidTextLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                  unsigned{data2}, unsigned{data3}, unsigned{data4[0]}, unsigned{data4[1]},
                  unsigned{data4[2]}, unsigned{data4[3]}, unsigned{data4[4]}, unsigned{data4[5]},
                  unsigned{data4[6]}, unsigned{data4[7]});
    return text;
}

} // namespace vortal
