#pragma once

#include <cstddef>
#include <cstdint>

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

} // namespace vortal::ir
