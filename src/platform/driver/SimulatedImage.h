#pragma once

// The lines the simulated scanner delivers, from a closed formula so that every line can be checked on
// its own.
//
// Sample of line y (0 = first line of the scan), pixel x, channel c (0 red or grey, 1 green, 2 blue,
// 3 infrared):
//   8 bits:  (5 x + 13 y + 67 c + 3) mod 256
//   16 bits: (97 x + 1031 y + 16411 c + 7) mod 65536
// Channels are interleaved per pixel (R G B [I], or one grey sample); 16-bit samples are stored in the
// machine's byte order; a line has no padding.

#include <cstdint>
#include <span>

namespace vortal {

struct SimulatedImage
{
    static constexpr int32_t kGrey = 1;
    static constexpr int32_t kRgb = 3;
    static constexpr int32_t kRgbInfrared = 4;

    int32_t width = 64;
    int32_t height = 32;
    int32_t channels = kRgb;   // 1, 3 or 4
    int32_t bitsPerSample = 8; // 8 or 16

    static uint16_t sample(int64_t line, int64_t column, int32_t channel, int32_t bitsPerSample);

    int64_t bytesPerSample() const { return bitsPerSample > 8 ? 2 : 1; }
    int64_t bytesPerLine() const { return int64_t{width} * channels * bytesPerSample(); }

    /// Writes line `line` into `out`, which holds at least `bytesPerLine()` bytes.
    void fillLine(int64_t line, std::span<uint8_t> out) const;
};

} // namespace vortal
