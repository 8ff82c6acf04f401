#pragma once

#include "core/base/Status.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vortal {

/// The software detection of dust and scratches on whole 16-bit planes (width x height, no padding), each
/// step a plain function so that it can be checked on its own. Flags: 0 clean, 17 marked, 20 repaired,
/// 50 a clean neighbour of a mark under test.
namespace dust {

inline constexpr uint8_t kClean = 0;
inline constexpr uint8_t kMarked = 17;
inline constexpr uint8_t kRepaired = 20;
inline constexpr uint8_t kNeighbour = 50;

/// A reflected index: -1 reads 0, n reads n - 1; clamped into 0..n-1 for windows wider than the image.
int32_t reflect(int32_t i, int32_t n);

/// The exact median of every k x k window of `in`, reflected at the edges, into `out` (a separate plane).
/// k = 3 combines columns sorted top to bottom; larger windows slide a histogram of the 16-bit values along
/// each row, so that a pixel costs 2k updates and a short walk from the last median. `cancelled` is polled
/// once per row: true stops with kErrCancelled.
Status medianFilter(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, int32_t k,
                    const std::function<bool()>& cancelled);

/// The sample standard deviation of the (2r + 1)^2 window around (x, y); the window must lie inside.
double windowStdDev(const uint16_t* plane, int32_t r, int32_t y, int32_t x, int32_t width);

struct CandidateSettings
{
    int32_t kernel = 3;
    double greyThreshold = 2560.0; ///< t1 x grey step
    double factor = 0.5;
    bool film = false;             ///< transparency adapter: defects are darker than their surroundings
};

/// Marks 17 where the luminance departs from its median by more than the brightness-dependent threshold,
/// weighted by how little the two planes' local structure agrees; rows and columns within r of the
/// edge stay 0. `flags` must hold width x height bytes.
Status markCandidates(const uint16_t* lum, const uint16_t* med, uint8_t* flags, int32_t width, int32_t height,
                      const CandidateSettings& settings, const std::function<bool()>& cancelled);

/// Clears the flags of the outer b rows and columns (clamped into the image).
void clearBorderMarks(uint8_t* flags, int32_t height, int32_t width, int32_t b);

/// Drops every mark whose window of radius min(height, width) / 10 holds more than trunc(r x R / 4 x
/// volume) marks. Returns false (marks unchanged) when the count table cannot be allocated.
bool removeDenseDetect(uint8_t* flags, int32_t height, int32_t width, int32_t r, double volume);

/// Grows the marks by `reach` pixels: each clean neighbour is decided by a two-class test over its
/// (2r + 1)^2 window of the luminance.
void growMarks(const uint16_t* lum, uint8_t* flags, int32_t height, int32_t width, int32_t r, int32_t reach);

/// The reach of the growth for a kernel size: 0 for 3, 1 for 5 and 7, 2 for 9 and 11, 3 for 13 and 15.
int32_t growthReach(int32_t kernel);

/// Repairs every pixel marked 17 at least r + 1 pixels inside the image in raster order, in place, with
/// the edge-directed estimate of its clean and repaired neighbours; sets its flag to 20. Polls
/// `cancelled` once per row (true stops with kErrCancelled). `rowStride` counts samples from row to row.
Status repairMarked(uint16_t* image, ptrdiff_t rowStride, int32_t samples, uint8_t* flags, int32_t height,
                    int32_t width, int32_t r, const std::function<bool()>& cancelled);

} // namespace dust
} // namespace vortal
