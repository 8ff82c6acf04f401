#include "stages/colour/matrix/MatrixKernels.h"

#include "core/base/Saturate.h"
#include "stages/colour/tables/TdensityTables.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vortal {

namespace {

constexpr int64_t kSampleMax = 65535;
/// Channels below this count as this in the difference terms (and their densities as its density).
constexpr int32_t kBlackFloor = 255;
constexpr size_t kPixelSamples = 3;

inline uint16_t clampSample(int64_t v)
{
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, kSampleMax));
}

/// Row i of a matrix in the form the kernels use: the row's sum and its two off-diagonal elements, the
/// first to the channel after i in R, G, B order (wrapping), as (r - g) x M01 and (r - b) x M02 read.
struct Row
{
    int64_t sum;
    int64_t first;  ///< element to the lower-numbered other channel
    int64_t second; ///< element to the higher-numbered other channel
};

/// out_i = (sum_i x C_i - (c_i - c_j) x M_ij - (c_i - c_k) x M_ik) >> 14, with c the floored channels.
/// T is the type of the intermediates: int32_t only where `plainMatrixFits32` said so.
template <typename T>
void plainPixels(std::span<uint16_t> pixels, const std::array<int32_t, 9>& m)
{
    const T s0 = static_cast<T>(m[0]) + m[1] + m[2], s1 = static_cast<T>(m[3]) + m[4] + m[5],
            s2 = static_cast<T>(m[6]) + m[7] + m[8];
    const T m01 = m[1], m02 = m[2], m10 = m[3], m12 = m[5], m20 = m[6], m21 = m[7];
    uint16_t* p = pixels.data();
    const size_t count = pixels.size() / kPixelSamples;
    for (size_t i = 0; i < count; ++i, p += kPixelSamples) {
        const T R = p[0], G = p[1], B = p[2];
        const T r = std::max<T>(R, kBlackFloor), g = std::max<T>(G, kBlackFloor), b = std::max<T>(B, kBlackFloor);
        const T x = s0 * R - (r - g) * m01 - (r - b) * m02;
        const T y = s1 * G - (g - r) * m10 - (g - b) * m12;
        const T z = s2 * B - (b - r) * m20 - (b - g) * m21;
        p[0] = clampSample(x >> kMatrixShift);
        p[1] = clampSample(y >> kMatrixShift);
        p[2] = clampSample(z >> kMatrixShift);
    }
}

/// The density curve: w from the table at R + G + B; a = (1 - w) in 2.14, h = w / 2 in 2.14; the effective
/// element (i, j) is (a x M_ij + h x (the two other rows' elements of column j)) >> 14; then the plain
/// formula with it.
void curvePixels(std::span<uint16_t> pixels, const std::array<int32_t, 9>& m, const double* weights)
{
    std::array<int64_t, 3> column{};
    for (size_t j = 0; j < 3; ++j)
        column[j] = static_cast<int64_t>(m[j]) + m[3 + j] + m[6 + j];
    uint16_t* p = pixels.data();
    const size_t count = pixels.size() / kPixelSamples;
    for (size_t i = 0; i < count; ++i, p += kPixelSamples) {
        const int64_t R = p[0], G = p[1], B = p[2];
        const double w = weights[R + G + B];
        const int64_t a = roundAddHalf<int32_t>((1.0 - w) * kMatrixOne);
        const int64_t h = roundAddHalf<int32_t>(w / 2.0 * kMatrixOne);
        std::array<int64_t, 9> e;
        for (size_t k = 0; k < 9; ++k)
            e[k] = (a * m[k] + h * (column[k % 3] - m[k])) >> kMatrixShift;
        const int64_t r = std::max<int64_t>(R, kBlackFloor), g = std::max<int64_t>(G, kBlackFloor),
                      b = std::max<int64_t>(B, kBlackFloor);
        const int64_t x = (e[0] + e[1] + e[2]) * R - (r - g) * e[1] - (r - b) * e[2];
        const int64_t y = (e[3] + e[4] + e[5]) * G - (g - r) * e[3] - (g - b) * e[5];
        const int64_t z = (e[6] + e[7] + e[8]) * B - (b - r) * e[6] - (b - g) * e[7];
        p[0] = clampSample(x >> kMatrixShift);
        p[1] = clampSample(y >> kMatrixShift);
        p[2] = clampSample(z >> kMatrixShift);
    }
}

/// The band for pixels whose three channels are below hi (each channel above lo becomes
/// lo + (c - lo) x ((row . (R, G, B)) >> 14 - lo) / width, the division truncating toward zero; a channel
/// at or below lo stays), the plain matrix for the others. The product is taken in 128 bits: a band of
/// any width can be asked, and 0 < c - lo < width keeps the quotient small.
void bandPixels(std::span<uint16_t> pixels, const MatrixJob& job)
{
    const std::array<int32_t, 9>& m = job.fixed;
    uint16_t* p = pixels.data();
    const size_t count = pixels.size() / kPixelSamples;
    for (size_t i = 0; i < count; ++i, p += kPixelSamples) {
        const int64_t rgb[3] = {p[0], p[1], p[2]};
        if (!(rgb[0] < job.bandHi && rgb[1] < job.bandHi && rgb[2] < job.bandHi)) {
            plainPixels<int64_t>(std::span<uint16_t>(p, kPixelSamples), m);
            continue;
        }
        for (size_t c = 0; c < 3; ++c) {
            if (rgb[c] <= job.bandLo || job.bandWidth <= 0)
                continue;
            const int64_t dot =
                (static_cast<int64_t>(m[3 * c]) * rgb[0] + static_cast<int64_t>(m[3 * c + 1]) * rgb[1] +
                 static_cast<int64_t>(m[3 * c + 2]) * rgb[2]) >>
                kMatrixShift;
            const __int128 product = static_cast<__int128>(rgb[c] - job.bandLo) * (dot - job.bandLo);
            const __int128 blended = job.bandLo + product / job.bandWidth;
            p[c] = static_cast<uint16_t>(std::clamp<__int128>(blended, 0, kSampleMax));
        }
    }
}

inline int32_t narrow(int64_t v)
{
    return saturateCast<int32_t>(v);
}

} // namespace

int32_t toMatrixFixed(double element)
{
    return roundAddHalf<int32_t>(element * kMatrixOne);
}

void setMatrixBand(MatrixJob& job, int32_t centre, int32_t width)
{
    const int64_t c = static_cast<int64_t>(centre) * 256;
    const int64_t w = static_cast<int64_t>(width) * 256;
    job.bandLo = c - w / 2;
    job.bandHi = c + w / 2;
    job.bandWidth = w;
}

bool plainMatrixFits32(const std::array<int32_t, 9>& fixed)
{
    for (size_t i = 0; i < 3; ++i) {
        const int64_t a = fixed[3 * i], b = fixed[3 * i + 1], c = fixed[3 * i + 2];
        const int64_t bound = (std::llabs(a + b + c) + std::llabs(b) + std::llabs(c) + std::llabs(a)) * kSampleMax;
        if (bound > std::numeric_limits<int32_t>::max())
            return false;
    }
    return true;
}

void applyCrosstalk(std::span<uint16_t> pixels, const std::array<int32_t, 6>& x, const TdensityTables& tables)
{
    const int64_t cap = tables.linearToDensity(kBlackFloor);
    uint16_t* p = pixels.data();
    const size_t count = pixels.size() / kPixelSamples;
    for (size_t i = 0; i < count; ++i, p += kPixelSamples) {
        const int64_t dR = tables.linearToDensity(p[0]), dG = tables.linearToDensity(p[1]),
                      dB = tables.linearToDensity(p[2]);
        const int64_t cR = std::min(dR, cap), cG = std::min(dG, cap), cB = std::min(dB, cap);
        p[0] = tables.densityToLinear(narrow(dR + (((cR - cG) * x[0] + (cR - cB) * x[1]) >> kMatrixShift)));
        p[1] = tables.densityToLinear(narrow(dG + (((cG - cR) * x[2] + (cG - cB) * x[3]) >> kMatrixShift)));
        p[2] = tables.densityToLinear(narrow(dB + (((cB - cR) * x[4] + (cB - cG) * x[5]) >> kMatrixShift)));
    }
}

void applyMatrix(std::span<uint16_t> pixels, const MatrixJob& job, const double* weights)
{
    if (job.densityCurve && weights != nullptr)
        curvePixels(pixels, job.fixed, weights);
    else if (job.bandReachable())
        bandPixels(pixels, job);
    else if (job.plainFits32)
        plainPixels<int32_t>(pixels, job.fixed);
    else
        plainPixels<int64_t>(pixels, job.fixed);
}

std::array<uint16_t, 3> crosstalkColour(std::array<uint16_t, 3> colour, const std::array<int32_t, 6>& x,
                                        const TdensityTables& tables)
{
    const int64_t dR = tables.linearToDensity(colour[0]), dG = tables.linearToDensity(colour[1]),
                  dB = tables.linearToDensity(colour[2]);
    return {tables.densityToLinear(narrow(dR + (((dR - dG) * x[0] + (dR - dB) * x[1]) >> kMatrixShift))),
            tables.densityToLinear(narrow(dG + (((dG - dR) * x[2] + (dG - dB) * x[3]) >> kMatrixShift))),
            tables.densityToLinear(narrow(dB + (((dB - dR) * x[4] + (dB - dG) * x[5]) >> kMatrixShift)))};
}

std::array<uint16_t, 3> matrixColour(std::array<uint16_t, 3> colour, const std::array<int32_t, 9>& m)
{
    std::array<uint16_t, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        const int64_t dot = static_cast<int64_t>(m[3 * i]) * colour[0] +
                            static_cast<int64_t>(m[3 * i + 1]) * colour[1] +
                            static_cast<int64_t>(m[3 * i + 2]) * colour[2];
        out[i] = clampSample(dot >> kMatrixShift);
    }
    return out;
}

} // namespace vortal
