#pragma once

// Plain whole-image references of the scaling stages and the images they are checked on. The references
// work on the whole image with edge pixels clamped in, written from the formulas, independent of the
// stages' line loops, windows and tables.

#include "pipeline/frame/PixelFormat.h"
#include "support/StageHarness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vortal::test {

/// A 16-bit plane: width x height pixels of `samples` samples, line after line.
struct Plane
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t samples = 1;
    std::vector<uint16_t> data;

    uint16_t at(int64_t x, int64_t y, int64_t c) const
    {
        x = std::clamp<int64_t>(x, 0, width - 1);
        y = std::clamp<int64_t>(y, 0, height - 1);
        return data[static_cast<size_t>((y * width + x) * samples + c)];
    }
    uint16_t& set(int64_t x, int64_t y, int64_t c)
    {
        return data[static_cast<size_t>((y * width + x) * samples + c)];
    }
    static Plane blank(int32_t width, int32_t height, int32_t samples)
    {
        Plane p{width, height, samples, {}};
        p.data.assign(static_cast<size_t>(width) * height * samples, 0);
        return p;
    }
};

/// A sample spread over the whole range with sharp steps, so that the cubic kernels overshoot and clamp.
inline uint16_t roughSample(int64_t x, int64_t y, int64_t c)
{
    const uint32_t h = static_cast<uint32_t>(x * 2654435761u + y * 40503u + c * 9973u);
    const bool step = ((x / 7 + y / 5 + c) % 3) == 0;
    return static_cast<uint16_t>(step ? ((h >> 7) & 1 ? 65535 : 0) : (h >> 9) & 0xFFFF);
}

/// A 16-bit working image (`kFmtRgb48` or `kFmtGray16`) at the given resolutions, samples from the formula.
inline TestImage work16Image(uint32_t format, int32_t width, int32_t height, uint32_t xRes = 300,
                             uint32_t yRes = 300, uint16_t (*formula)(int64_t, int64_t, int64_t) = roughSample)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(format);
    map.setWidth(width);
    map.setHeight(height);
    map.setXResolution(xRes);
    map.setYResolution(yRes);
    const int64_t spp = map.samples();
    std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine() * height));
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            for (int64_t c = 0; c < spp; ++c) {
                const uint16_t v = formula(x, y, c);
                std::memcpy(bytes.data() + y * map.bytesPerLine() + (x * spp + c) * 2, &v, 2);
            }
    return TestImage::of(map, std::move(bytes));
}

inline Plane planeOf(const TestImage& image)
{
    Plane p = Plane::blank(image.map.width(), image.map.height(), static_cast<int32_t>(image.map.samples()));
    std::memcpy(p.data.data(), image.bytes.data(), p.data.size() * 2);
    return p;
}

inline Plane planeOf(const ChainRun& run, int32_t width, int32_t samples)
{
    Plane p{width, 0, samples, run.samples16()};
    p.height = width > 0 ? static_cast<int32_t>(p.data.size() / (static_cast<size_t>(width) * samples)) : 0;
    return p;
}

/// Keys' kernel, a = -0.5.
inline double keys(double x)
{
    x = std::fabs(x);
    if (x < 1)
        return (1.5 * x - 2.5) * x * x + 1;
    if (x <= 2)
        return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

/// The five 14-bit weights of a fraction rounded to fifths, and the fraction.
struct Tap
{
    int64_t centre;
    double fq;
    std::array<int32_t, 5> w;
};

inline Tap tapAt(double p)
{
    Tap t;
    t.centre = static_cast<int64_t>(p);
    t.fq = std::trunc((p - static_cast<double>(t.centre)) * 5 + 0.5) / 5;
    for (int k = 0; k < 5; ++k)
        t.w[static_cast<size_t>(k)] = static_cast<int32_t>(keys(k - 2 - t.fq) * 16384);
    return t;
}

inline uint16_t clamp16(int64_t v)
{
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
}

/// The cubic resampling of one direction: output i at position(i), inputs beyond the edges clamped in.
/// With `exact`, a double result of the exact kernel at the quantised fraction, rounded.
template <bool Horizontal>
Plane cubicReference(const Plane& in, int32_t outSize, bool exact = false)
{
    const int32_t inSize = Horizontal ? in.width : in.height;
    Plane out = Horizontal ? Plane::blank(outSize, in.height, in.samples) : Plane::blank(in.width, outSize, in.samples);
    for (int32_t i = 0; i < outSize; ++i) {
        const double p = Horizontal ? i * (static_cast<double>(inSize) / outSize)
                                    : i * (static_cast<double>(inSize - 1) / (outSize - 1)) + 0.5;
        const Tap t = tapAt(p);
        const int32_t across = Horizontal ? in.height : in.width;
        for (int32_t j = 0; j < across; ++j)
            for (int32_t c = 0; c < in.samples; ++c) {
                int64_t v = 0;
                double d = 0;
                for (int k = 0; k < 5; ++k) {
                    const int64_t pos = t.centre + k - 2;
                    const uint16_t s = Horizontal ? in.at(pos, j, c) : in.at(j, pos, c);
                    v += static_cast<int64_t>(s) * t.w[static_cast<size_t>(k)];
                    d += s * keys(k - 2 - t.fq);
                }
                const uint16_t r = exact ? clamp16(static_cast<int64_t>(std::floor(d + 0.5)))
                                         : clamp16((v + 8192) >> 14);
                (Horizontal ? out.set(i, j, c) : out.set(j, i, c)) = r;
            }
    }
    return out;
}

/// The box average of bx x by boxes into outW x outH pixels: each column's sum of by rows shifted right by
/// log2(by), then the sum of bx such columns shifted by log2(bx); pixels beyond the image clamped in.
inline Plane boxReference(const Plane& in, int32_t bx, int32_t by, int32_t outW, int32_t outH)
{
    const int sx = static_cast<int>(std::log2(bx));
    const int sy = static_cast<int>(std::log2(by));
    Plane out = Plane::blank(outW, outH, in.samples);
    for (int32_t y = 0; y < outH; ++y)
        for (int32_t x = 0; x < outW; ++x)
            for (int32_t c = 0; c < in.samples; ++c) {
                uint64_t sum = 0;
                for (int32_t j = 0; j < bx; ++j) {
                    uint64_t column = 0;
                    for (int32_t i = 0; i < by; ++i)
                        column += in.at(static_cast<int64_t>(x) * bx + j, static_cast<int64_t>(y) * by + i, c);
                    sum += column >> sy;
                }
                out.set(x, y, c) = static_cast<uint16_t>(sum >> sx);
            }
    return out;
}

/// The mean of a box, in double.
inline double boxMean(const Plane& in, int32_t bx, int32_t by, int32_t x, int32_t y, int32_t c)
{
    double sum = 0;
    for (int32_t i = 0; i < by; ++i)
        for (int32_t j = 0; j < bx; ++j)
            sum += in.at(static_cast<int64_t>(x) * bx + j, static_cast<int64_t>(y) * by + i, c);
    return sum / (bx * by);
}

} // namespace vortal::test
