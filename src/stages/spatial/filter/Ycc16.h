#pragma once

#include <cstdint>

namespace vortal {

/// In-place conversions of runs of `count` 16-bit pixels of `samplesPerPixel` samples between RGB and
/// YCbCr: ITU-R BT.601 full range in fixed point with 11 fractional bits, the chroma centred on 32767.5
/// going forward and on 32767 coming back. Samples 0, 1 and 2 of a pixel are converted; further samples
/// (infrared) are stepped over untouched. Runs of one or two samples a pixel are left alone.
///
/// The inverse moves the luminance of a colour outside the RGB cube until it fits and clips only what
/// still does not, so saturated colours keep their hue. Neither conversion allocates or fails.
void RgbToYcc16(uint16_t* pixels, int32_t count, int32_t samplesPerPixel);
void YccToRgb16(uint16_t* pixels, int32_t count, int32_t samplesPerPixel);

} // namespace vortal
