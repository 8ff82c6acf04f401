#include "analysis/exposure/TchromaticityMap.h"

#include "core/base/Log.h"
#include "core/base/Saturate.h"

#include <algorithm>

namespace vortal {

namespace {

/// The linear value whose density is the base of the centroid's ratios, and the divisor that makes them
/// ratios.
constexpr int32_t kRatioBase = 1000;
constexpr double kRatioScale = 1000.0;
/// Density codes from a cell's edge to its centre.
constexpr double kHalfCell = 512.0;
constexpr double kCellCodes = 1024.0;

} // namespace

TchromaticityMap::TchromaticityMap() : m_cells(static_cast<size_t>(kCells), 0)
{
    (void)clear();
}

Status TchromaticityMap::clear()
{
    std::fill(m_cells.begin(), m_cells.end(), int64_t{0});
    if (!m_density.build())
        return LogError(kErrNoMemory);
    m_toDensity = m_density.linearToDensityTable();
    return kErrNone;
}

int64_t TchromaticityMap::cell(int32_t x, int32_t y) const
{
    if (x < 0 || x >= kCellsPerAxis || y < 0 || y >= kCellsPerAxis)
        return 0;
    return m_cells[static_cast<size_t>(x * kCellsPerAxis + y)];
}

void TchromaticityMap::centroid(double& outRG, double& outBG) const
{
    int64_t sx = 0, sy = 0, sw = 0;
    for (int32_t x = 0; x < kCellsPerAxis; ++x) {
        for (int32_t y = 0; y < kCellsPerAxis; ++y) {
            const int64_t w = m_cells[static_cast<size_t>(x * kCellsPerAxis + y)];
            if (w <= 0)
                continue;
            sx += x * w;
            sy += y * w;
            sw += w;
        }
    }
    // No samples: the neutral cell, as for a grey image.
    double mx = kCentre, my = kCentre;
    if (sw > 0) {
        mx = static_cast<double>(sx) / static_cast<double>(sw);
        my = static_cast<double>(sy) / static_cast<double>(sw);
    }
    const double dx = (mx - kCentre) * kCellCodes + kHalfCell;
    const double dy = (my - kCentre) * kCellCodes + kHalfCell;
    const double base = m_density.linearToDensity(kRatioBase);
    outRG = m_density.densityToLinear(saturateCast<int32_t>(base + dx)) / kRatioScale;
    outBG = m_density.densityToLinear(saturateCast<int32_t>(base + dy)) / kRatioScale;
}

} // namespace vortal
