#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vortal {

/// The flag of a pixel that still waits for its repair: it gives no gradient to its right and lower
/// neighbours and no value to an estimate.
inline constexpr uint8_t kFlagToRepair = 17;

/// A window of samples with a flag per pixel, addressed around a centre. `samples` and `flags` point at
/// the centre; the row above the window and the column left of it must be addressable as well (the
/// gradients of the window's first row and column read them).
struct EdgePatch
{
    const uint16_t* samples = nullptr;
    ptrdiff_t sampleRowStride = 0; ///< samples from one row to the next
    int32_t samplesPerPixel = 1;   ///< 1 or 3
    const uint8_t* flags = nullptr;
    ptrdiff_t flagRowStride = 0;
    /// Weight of a pixel by its flag (0 or 1): which pixels may give values.
    const double* flagWeights = nullptr; ///< 256 entries
};

/// The edge-directed estimate of the centre pixel of a (2r + 1)^2 window: where the window's gradients
/// (on the green sample for colour, else the only one) have a clear orientation, the pixels of usable
/// weight on the line through the centre along the edge, weighted by their distance; otherwise the plain
/// mean of the usable pixels; the centre's own values when no pixel is usable. `step` is one grey step:
/// gradients below 3 steps give no vote, above 30 steps a full one. Each channel is truncated to 16 bits;
/// for grey only the first entry is meaningful.
std::array<uint16_t, 3> estimateAlongEdge(const EdgePatch& patch, int32_t r, double step);

} // namespace vortal
