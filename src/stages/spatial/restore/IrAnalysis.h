#pragma once

#include "core/base/Status.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vortal::ir {

/// The rectangle of the picture inside a film scan: one pixel inside the outermost non-black pixels.
struct ImageEdges
{
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;
};

/// Finds the picture's edges from the red samples (the first of `samplesPerPixel`; `rowStride` counts
/// samples from row to row) as the running mean of each row's (column's) first non-zero position, with an
/// acceptance window that narrows as the estimate settles. An image without any non-zero red sample gives
/// the whole image. Sums are 64-bit.
ImageEdges findImageEdge(const uint16_t* image, int32_t width, int32_t height, int32_t samplesPerPixel,
                         ptrdiff_t rowStride);

/// Turns cleaned infrared samples into confidences 0..255 in place: z = trunc((v - background) / noise x
/// 100), the distance from the background in hundredths of a noise unit, through the ramp from
/// trunc(100 t1) (0) to trunc(100 t2) (255). A noise below 1 counts as 1. False when the ramp could not
/// be allocated (the samples unchanged).
bool computeConfidence(uint16_t* samples, size_t count, double background, double noise, double t1, double t2);

/// What the decorrelation of the infrared plane found.
struct Decorrelation
{
    enum class Outcome : uint8_t
    {
        kCleaned,       ///< the plane holds the cleaned infrared values
        kSmallInterior, ///< the interior is under 10 pixels in a direction: nothing fitted
        kZeroMaximum,   ///< the red or infrared maximum is 0: no densities
        kNoFit          ///< the fit accepted no pixel
    };
    Outcome outcome = Outcome::kSmallInterior;
    uint16_t maxRed = 0;
    uint16_t maxInfrared = 0;
    int32_t border = 0;
    double slope = 1.0;     ///< A of the final fit
    double intercept = 0.0; ///< C of the final fit
    double sx = 0.0, sxx = 0.0, sxy = 0.0, sy = 0.0;
    int64_t used = 0;
    int64_t unused = 0;
    double background = 0.0;
    double noise = 0.0;
    /// The cleaned values carry the infrared statistics (background and noise are set).
    bool cleaned() const { return outcome == Outcome::kCleaned; }
};

/// The border of the decorrelation fit: 100, 50 under 300 pixels, 25 under 200, 0 under 100 (the height's
/// rules after the width's, each overriding).
int32_t fitBorder(int32_t width, int32_t height);

/// Removes from the infrared plane (one sample per pixel, `width` a row) the part that follows the visible
/// image: infrared density Y = -log10(max(i, 1) / maxI) is fitted against red density X =
/// -log10(max(r, 1) / maxR) over the interior by a running robust line fit (pixels further than 5 scales
/// from the line are left out; the line is renewed after every accepted pixel past the first 1000), then
/// every infrared sample becomes maxI x 10^-D with D = Y - (A Xm + C) + 0.05 (0 when negative) and Xm the
/// densest red of its 3 x 3 neighbourhood, limited to 65535 and rounded. The background is maxI / 10^0.05,
/// the noise the root mean square departure of the interior's cleaned values from it over the fit's
/// accepted count. A degenerate fit (a denominator at most 1e-12 of Sxx) has slope 0 and the mean as
/// intercept. Densities come from two 65536-entry tables. The plane is left as it is when the outcome is
/// not kCleaned. `cancelled` is polled once per row of the fit and of the cleaning (kErrCancelled).
Status decorrelate(const uint16_t* image, int32_t width, int32_t height, int32_t samplesPerPixel,
                   ptrdiff_t rowStride, uint16_t* infrared, const std::function<bool()>& cancelled,
                   Decorrelation& result);

} // namespace vortal::ir
