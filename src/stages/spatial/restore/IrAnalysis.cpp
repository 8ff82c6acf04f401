#include "stages/spatial/restore/IrAnalysis.h"

#include "stages/spatial/restore/RampTable.h"

#include <algorithm>
#include <cmath>

namespace vortal::ir {

namespace {

/// One edge scan over `lines` lines of `length` positions each. `nonZero`(line, position) tells whether
/// a red sample is set; `forward` walks from the low end (position found + 1), otherwise from the high
/// end (position found - 1).
template <typename NonZero>
int32_t scanEdge(int32_t lines, int32_t length, bool forward, NonZero nonZero)
{
    int64_t s1 = 0, s2 = 0, n = 0;
    int64_t m = forward ? 0 : length - 1;
    int64_t d = length;
    for (int32_t line = 0; line < lines; ++line) {
        bool hit = false;
        int64_t found = 0;
        if (forward) {
            for (int64_t p = std::max<int64_t>(0, m - 3 * d); p < length && !hit; ++p)
                if (nonZero(line, static_cast<int32_t>(p))) {
                    hit = true;
                    found = p + 1;
                }
            hit = hit && found <= m + 5 * d;
        } else {
            for (int64_t p = std::min<int64_t>(length - 1, m + 3 * d); p >= 0 && !hit; --p)
                if (nonZero(line, static_cast<int32_t>(p))) {
                    hit = true;
                    found = p - 1;
                }
            hit = hit && found >= m - 5 * d;
        }
        if (hit) {
            s1 += found;
            s2 += found * found;
            ++n;
        }
        if (n > 0)
            m = s1 / n;
        if (n > 5)
            d = static_cast<int64_t>(std::sqrt(static_cast<double>(s2 / n - m * m) + 0.5));
    }
    return static_cast<int32_t>(m);
}

} // namespace

ImageEdges findImageEdge(const uint16_t* image, int32_t width, int32_t height, int32_t samplesPerPixel,
                         ptrdiff_t rowStride)
{
    ImageEdges e;
    if (width <= 0 || height <= 0)
        return e;
    auto red = [&](int32_t y, int32_t x) { return image[y * rowStride + static_cast<ptrdiff_t>(x) * samplesPerPixel] != 0; };
    auto byRow = [&](int32_t y, int32_t x) { return red(y, x); };
    auto byColumn = [&](int32_t x, int32_t y) { return red(y, x); };
    e.left = scanEdge(height, width, true, byRow);
    e.right = scanEdge(height, width, false, byRow);
    e.top = scanEdge(width, height, true, byColumn);
    e.bottom = scanEdge(width, height, false, byColumn);
    return e;
}

bool computeConfidence(uint16_t* samples, size_t count, double background, double noise, double t1, double t2)
{
    const RampTable ramp(static_cast<int32_t>(std::trunc(100.0 * t1)), static_cast<int32_t>(std::trunc(100.0 * t2)));
    if (!ramp.valid())
        return false;
    const double scale = 100.0 / std::max(noise, 1.0);
    for (size_t i = 0; i < count; ++i) {
        const double z = std::trunc((samples[i] - background) * scale);
        const double clamped = std::clamp(z, -1e9, 1e9); // stays finite and in range for the lookup
        samples[i] = static_cast<uint16_t>(ramp.lookup(static_cast<int64_t>(clamped)) * 255.0);
    }
    return true;
}

} // namespace vortal::ir
