#pragma once

#include "stages/colour/photo/PhotoTestSupport.h"

#include <cstdint>

namespace vortal::test {

/// A negative-like 16-bit RGB image: a smooth spread of densities over a blue-heavy orange base, with
/// a bright film border in the outer columns.
inline TestImage negativeImage(int32_t width, int32_t height)
{
    TestImage image = coordinateImage(width, height);
    auto* s = reinterpret_cast<uint16_t*>(image.bytes.data());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint16_t* p = s + (int64_t{y} * width + x) * 3;
            const double t = (x * 7 + y * 13) % 97 / 97.0;
            p[0] = static_cast<uint16_t>(30000 - 25000 * t);
            p[1] = static_cast<uint16_t>(16000 - 14000 * t);
            p[2] = static_cast<uint16_t>(9000 - 8000 * t);
            if (x < 3 || x >= width - 2) { // the border, brighter than any frame pixel
                p[0] = static_cast<uint16_t>(40000 + 100 * y + x);
                p[1] = static_cast<uint16_t>(20000 + 100 * y + x);
                p[2] = static_cast<uint16_t>(11000 + 100 * y + x);
            }
        }
    return image;
}

} // namespace vortal::test
