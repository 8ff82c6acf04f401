#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vortal {

/// The logarithm and antilogarithm of the retinex stage on the 16-bit scale: 65535 log units span the
/// 16 octaves of the 16-bit range (about 4095.94 units an octave).
///   log[x] = round(65535 ln(x) / ln(65535)) for x >= 1, log[0] = 0;
///   antilog[y] = round(65535^(y / 65535)).
/// Halves round up. Built once for the process on first use, then only read.
struct RetinexTables
{
    static constexpr size_t kEntries = 65536;
    std::array<uint16_t, kEntries> log{};
    std::array<uint16_t, kEntries> antilog{};

    static const RetinexTables& get();
};

} // namespace vortal
