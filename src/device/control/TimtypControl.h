#pragma once

#include "device/control/TscanControl.h"

#include <cstdint>

namespace vortal {

/// The image type asked of the device: a pixel-format code (the gamma-encoded 8-bit formats 6, 7 and 19,
/// the linear ones 0, 2 and 12, or a deep format). Owned by the image-type hardware stage, which sends it
/// to the device at its initialisation; the output image-type stage and the tone decompression fold into it.
class TimtypControl : public TscanControl
{
public:
    static constexpr int32_t kDefaultImageType = 0;
    static constexpr int16_t kDefaultBitsPerSample = 8;

    int32_t deviceImageType = kDefaultImageType;
    /// Carried with the type; no stage reads it.
    int16_t bitsPerSample = kDefaultBitsPerSample;
};

} // namespace vortal
