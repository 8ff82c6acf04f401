#include "platform/driver/SimulatedImage.h"

#include <cstring>

namespace vortal {
namespace {

// Coefficients of the line formula (see the header).
constexpr uint64_t kColumn8 = 5, kLine8 = 13, kChannel8 = 67, kOffset8 = 3;
constexpr uint64_t kColumn16 = 97, kLine16 = 1031, kChannel16 = 16411, kOffset16 = 7;

} // namespace

uint16_t SimulatedImage::sample(int64_t line, int64_t column, int32_t channel, int32_t bitsPerSample)
{
    const auto y = static_cast<uint64_t>(line);
    const auto x = static_cast<uint64_t>(column);
    const auto c = static_cast<uint64_t>(channel);
    if (bitsPerSample > 8)
        return static_cast<uint16_t>((kColumn16 * x + kLine16 * y + kChannel16 * c + kOffset16) & 0xFFFFu);
    return static_cast<uint16_t>((kColumn8 * x + kLine8 * y + kChannel8 * c + kOffset8) & 0xFFu);
}

void SimulatedImage::fillLine(int64_t line, std::span<uint8_t> out) const
{
    uint8_t* at = out.data();
    for (int64_t x = 0; x < width; ++x) {
        for (int32_t c = 0; c < channels; ++c) {
            const uint16_t value = sample(line, x, c, bitsPerSample);
            if (bitsPerSample > 8) {
                std::memcpy(at, &value, sizeof value);
                at += sizeof value;
            } else {
                *at++ = static_cast<uint8_t>(value);
            }
        }
    }
}

} // namespace vortal
