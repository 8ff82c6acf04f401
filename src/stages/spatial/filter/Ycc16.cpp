/*
 * Converts runs of 16-bit pixels in place between RGB and YCbCr, using integer factors scaled by
 * 2048. Both directions compute scaled components, clamp them and shift right by 11; the inverse
 * first tries one luminance shift for colours outside the RGB range. Pixels are independent and no
 * state is kept.
 */
#include "stages/spatial/filter/Ycc16.h"

#include <algorithm>

namespace vortal {

namespace {

/// The largest scaled component: 65535.99... x 2048.
constexpr int32_t kTop = 134217727;
/// 32767.5 x 2048: the forward chroma offset.
constexpr int32_t kChromaOffset = 67107840;
constexpr int32_t kChromaCentre = 32767;
// Half of 2048, so that the final shift rounds to the nearest value instead of down.
constexpr int32_t kHalf = 1024;

int32_t clampScaled(int32_t v)
{
    // Clamping before the shift guarantees a 16-bit result, as kTop >> 11 is 65535.
    return std::clamp(v, 0, kTop);
}

struct Scaled
{
    int32_t r, g, b;
};

Scaled scaled(int32_t y, int32_t cb, int32_t cr)
{
    const int32_t base = 2048 * y + kHalf;
    return {base + 2871 * cr, base - 707 * cb - 1463 * cr, base + 3627 * cb};
}

bool inCube(int32_t v)
{
    return v >= 0 && v <= kTop;
}

/// The luminance change that brings a component back into range (0 when it is in range).
int32_t shiftFor(int32_t v)
{
    // One step of luminance moves all three components by 2048. For v = -5000 this gives 3 steps,
    // which lift it to 1144.
    if (v < 0)
        return 1 + ((-v) >> 11);
    if (v > kTop)
        return -(((v - kTop) >> 11) + 1);
    return 0;
}

} // namespace

void RgbToYcc16(uint16_t* pixels, int32_t count, int32_t samplesPerPixel)
{
    if (pixels == nullptr || samplesPerPixel < 3 || count <= 0)
        return;
    const size_t stride = static_cast<size_t>(samplesPerPixel);
    uint16_t* p = pixels;
    for (int32_t i = 0; i < count; ++i, p += stride) {
        const int32_t r = p[0], g = p[1], b = p[2];
        p[0] = static_cast<uint16_t>(clampScaled(612 * r + 1201 * g + 234 * b + kHalf) >> 11);
        // The offset equals 32767 x 2048 + 1024, so it already holds the rounding half, and black
        // gets the chroma 32767 that the inverse subtracts.
        p[1] = static_cast<uint16_t>(clampScaled(-345 * r - 678 * g + 1024 * b + kChromaOffset) >> 11);
        p[2] = static_cast<uint16_t>(clampScaled(1024 * r - 856 * g - 167 * b + kChromaOffset) >> 11);
    }
}

void YccToRgb16(uint16_t* pixels, int32_t count, int32_t samplesPerPixel)
{
    if (pixels == nullptr || samplesPerPixel < 3 || count <= 0)
        return;
    const size_t stride = static_cast<size_t>(samplesPerPixel);
    uint16_t* p = pixels;
    for (int32_t i = 0; i < count; ++i, p += stride) {
        const int32_t y = p[0], cb = p[1] - kChromaCentre, cr = p[2] - kChromaCentre;
        Scaled s = scaled(y, cb, cr);
        if (!inCube(s.r) || !inCube(s.g) || !inCube(s.b)) {
            // With y = 1000, cb = 0 and cr = -1000, only red is negative, and y rises by 402 to
            // 1402. If the shifted luminance leaves 0..65535, the first result is kept and clipped
            // below.
            const int32_t shifted = y + shiftFor(s.r) + shiftFor(s.g) + shiftFor(s.b);
            if (shifted >= 0 && shifted <= 65535)
                s = scaled(shifted, cb, cr);
        }
        p[0] = static_cast<uint16_t>(clampScaled(s.r) >> 11);
        p[1] = static_cast<uint16_t>(clampScaled(s.g) >> 11);
        p[2] = static_cast<uint16_t>(clampScaled(s.b) >> 11);
    }
}

} // namespace vortal
