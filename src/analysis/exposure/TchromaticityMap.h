#pragma once

#include "core/base/Status.h"
#include "stages/colour/tables/TdensityTables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vortal {

/// A two-dimensional histogram of sampled colours in log-chromaticity coordinates: x is the density of red
/// minus that of green, y blue minus green, each in cells of 1024 density codes (0.077 density) around the
/// centre 64, so a grey pixel of any brightness falls in cell (64, 64) or a neighbour and a colour cast moves
/// the mass away from it. Brighter samples weigh more. Its centroid gives the cast as red/green and
/// blue/green ratios. Weights and sums are 64-bit. Not thread-safe; no virtuals.
class TchromaticityMap
{
public:
    /// Cells per axis.
    static constexpr int32_t kCellsPerAxis = 128;
    static constexpr int32_t kCells = kCellsPerAxis * kCellsPerAxis;
    /// The coordinate of a neutral colour.
    static constexpr int32_t kCentre = 64;
    /// Density codes per cell: the coordinate is the density difference shifted right by this.
    static constexpr int kCellShift = 10;
    /// A sample is taken only when all three channels are above this.
    static constexpr uint16_t kFloor = 327;

    /// An empty map (a failed allocation throws).
    TchromaticityMap();

    /// Every cell 0, and the shared density tables built: `kErrNoMemory` (logged) when they cannot be.
    Status clear();

    /// Counts one sample: nothing when a channel is at or below the floor; else cell
    /// (((D(r) - D(g)) >> 10) + 64, ((D(b) - D(g)) >> 10) + 64) gains ((r + g + b) >> 13) + 2 (2 dark to
    /// 25 white), D being the linear-to-density lookup.
    [[gnu::always_inline]] void addPixel(uint16_t r, uint16_t g, uint16_t b)
    {
        if (r <= kFloor || g <= kFloor || b <= kFloor)
            return;
        const uint16_t* toDensity = m_toDensity;
        const int32_t dr = toDensity != nullptr ? toDensity[r] : m_density.linearToDensity(r);
        const int32_t dg = toDensity != nullptr ? toDensity[g] : m_density.linearToDensity(g);
        const int32_t db = toDensity != nullptr ? toDensity[b] : m_density.linearToDensity(b);
        const int32_t x = ((dr - dg) >> kCellShift) + kCentre;
        const int32_t y = ((db - dg) >> kCellShift) + kCentre;
        m_cells[static_cast<std::size_t>(x * kCellsPerAxis + y)] +=
            ((int32_t{r} + g + b) >> kWeightShift) + kWeightBase;
    }

    /// The red/green and blue/green ratios at the centre of the cell that holds the weighted centre of
    /// mass: L(trunc(D(1000) + (m - 64) x 1024 + 512)) / 1000 per axis, L being the density-to-linear
    /// lookup. A map without samples answers the neutral cell, as a grey map does (about 0.915 each).
    void centroid(double& outRG, double& outBG) const;

    /// The weight of cell (x, y); 0 outside the map.
    int64_t cell(int32_t x, int32_t y) const;

private:
    static constexpr int kWeightShift = 13;
    static constexpr int32_t kWeightBase = 2;

    std::vector<int64_t> m_cells;
    TdensityTables m_density;
    /// The built linear-to-density table (null while the tables could not be built).
    const uint16_t* m_toDensity = nullptr;
};

} // namespace vortal
