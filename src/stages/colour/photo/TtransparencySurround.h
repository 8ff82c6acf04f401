#pragma once

#include "stages/colour/tables/TdensityTables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vortal {

class Ttonemap;

/// The film-holder surround of a slide, taken out in density: every pixel loses the densities of the
/// surround (one per channel), and its brightest channel is lifted through a curve over densities while
/// the other channels keep their density distance to it, so that the hue stays.
///
/// Densities are codes of `TdensityTables` (0..65535 for optical density 0..4.9). A surround level above
/// 65535 has a negative density and darkens the image; a level of 0 or below counts as 1. Without built
/// density tables the lookups go through the tables' formulas (slow, but the same values).
class TtransparencySurround
{
public:
    /// Densities 65535 in every channel until `set`.
    TtransparencySurround();
    virtual ~TtransparencySurround();

    /// Builds the density tables; true when they exist.
    bool isValid();

    /// The surround densities of three levels on the 0..65535 scale.
    void set(int32_t r, int32_t g, int32_t b);
    /// The density of a level: trunc(-log10(level / 65535) x 65535 / 4.9), a level of 0 or below counting
    /// as 1.
    static int32_t densityOfLevel(int32_t level);
    const std::array<int32_t, 3>& densities() const { return m_density; }

    /// One pixel in place, through the lift curve (65536 entries over densities).
    void apply(const Ttonemap& lift, uint16_t& r, uint16_t& g, uint16_t& b) const;
    /// Every whole pixel of `stride` samples (at least three; samples 0..2 are red, green, blue) in place,
    /// through the lift curve's entries (65536); with `maps` (three tables of 65536 entries) each sample
    /// goes through its channel's map first, in the same pass.
    void applyPixels(std::span<const uint16_t> lift, std::span<uint16_t> samples, size_t stride,
                     const std::array<const uint16_t*, 3>* maps = nullptr) const;

private:
    TdensityTables m_tables;
    std::array<int32_t, 3> m_density{65535, 65535, 65535};
};

} // namespace vortal
