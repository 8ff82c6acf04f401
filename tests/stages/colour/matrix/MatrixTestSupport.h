/*
 * Gives a test two ways to the same pixels: a real stage fed through setters, and a reference that
 * computes the expected samples from the same numbers. Matrix and crosstalk wait in m_next and
 * m_nextCross until configure() runs makeMatrix(), while band and curve go straight into the base
 * class's fields. The reference takes each pixel through crosstalk in density, then through the
 * density curve, the band or the plain matrix, and clamps the result to 16 bits.
 */
#pragma once

// What the matrix stages' tests share: 16-bit RGB images, a matrix stage whose matrix, crosstalk, band and
// curve a test sets directly, and the reference: the per-pixel formulas of the matrix stage written out
// plainly in 64 bits (128 for the band's product), one pixel at a time, independent of the stage's kernels.

#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/matrix/TmatrixMult.h"
#include "stages/colour/tables/TdensityTables.h"
#include "support/TestSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vortal::test {

/// 16-bit RGB working data of the size, lines packed.
inline TimageMap rgb48Map(int32_t width, int32_t height)
{
    TimageMap map = testMap(kFmtRgb48, width, height);
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    return map;
}

/// An image of the map holding the given samples, line after line.
inline TestImage imageOfSamples(const TimageMap& map, const std::vector<uint16_t>& samples)
{
    // The bytes start as 0, so samples missing at the end read as 0; surplus ones are dropped. The
    // copy ignores line ends and therefore needs packed lines.
    std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine()) * static_cast<size_t>(map.height()));
    std::memcpy(bytes.data(), samples.data(), std::min(bytes.size(), samples.size() * sizeof(uint16_t)));
    return TestImage::of(map, std::move(bytes));
}

/// Random samples, a quarter of them from the edges that matter (0, 1, 254, 255, 256, 65534, 65535).
inline std::vector<uint16_t> randomSamples(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(0, 65535);
    // 28 equal outcomes, 7 of them edges, so each edge value is picked about once in 28 samples.
    std::uniform_int_distribution<int> pick(0, 27);
    constexpr uint16_t kEdges[] = {0, 1, 254, 255, 256, 65534, 65535};
    std::vector<uint16_t> out(count);
    for (uint16_t& s : out) {
        const int p = pick(random);
        s = p < 7 ? kEdges[p] : static_cast<uint16_t>(sample(random));
    }
    return out;
}

/// A matrix stage that takes its matrix, crosstalk, band and curve from the test.
class TestMatrixStage : public TmatrixMult
{
public:
    explicit TestMatrixStage(CollaboratorHub* hub) : TmatrixMult(hub) { m_crossMatrix.setZero(); }

    void setMatrix(const std::array<double, 9>& nine) { m_next.set(nine); }
    // The order of the six terms must match the reference: red against green and blue, green
    // against red and blue, blue against red and green.
    void setCross(const std::array<double, 6>& six)
    {
        m_nextCross.setZero();
        for (size_t k = 0; k < 6; ++k)
            m_nextCross.setElement(kCrosstalkElements[k][0], kCrosstalkElements[k][1], six[k]);
    }
    void setBand(int32_t centre, int32_t width)
    {
        m_bandCenter = centre;
        m_bandWidth = width;
    }
    void setCurve(bool on, double centre = kDefaultDensityCenter, double slope = kDefaultDensitySlope)
    {
        m_densityCurve = on;
        m_densityCenter = centre;
        m_densitySlope = slope;
    }
    /// As a derived stage's configure does: the matrix is built from the settings.
    Status configure(int32_t) override
    {
        makeMatrix();
        return kErrNone;
    }

protected:
    void makeMatrix() override
    {
        m_matrix = m_next;
        m_crossMatrix = m_nextCross;
    }

private:
    Tmatrix3x3 m_next;
    Tmatrix3x3 m_nextCross;
};

/// The reference: what the stage must deliver for one pixel.
struct MatrixReference
{
    std::array<int64_t, 9> m{};
    std::array<int64_t, 6> x{};
    bool cross = false;
    bool curve = false;
    double centre = 1.2;
    double slope = 2.0;
    int64_t lo = 0;
    int64_t hi = 0;
    int64_t width = 0;

    // Half is added before truncating toward zero, so 1.98 becomes 32440 and -1.98 becomes -32439.
    // Nothing is limited to 32 bits here, unlike in toMatrixFixed, so the two agree only while the
    // scaled value fits an int32.
    static int64_t fixed(double e) { return static_cast<int64_t>(std::trunc(e * 16384.0 + 0.5)); }

    MatrixReference(const std::array<double, 9>& matrix, const std::array<double, 6>& crossTerms, bool curveOn,
                    int32_t bandCentre, int32_t bandWidth, double curveCentre = 1.2, double curveSlope = 2.0)
        : curve(curveOn), centre(curveCentre), slope(curveSlope)
    {
        for (size_t k = 0; k < 9; ++k)
            m[k] = fixed(matrix[k]);
        for (size_t k = 0; k < 6; ++k) {
            x[k] = fixed(crossTerms[k]);
            cross = cross || x[k] != 0;
        }
        // Times 256 the width is always even, so hi - lo is exactly width and the blend reaches
        // the full matrix result at hi.
        width = int64_t{bandWidth} * 256;
        lo = int64_t{bandCentre} * 256 - width / 2;
        hi = int64_t{bandCentre} * 256 + width / 2;
    }

    static int64_t clamp16(int64_t v) { return std::clamp<int64_t>(v, 0, 65535); }
    static int64_t toDensity(int64_t v)
    {
        return TdensityTables::linearToDensityEntry(static_cast<int32_t>(std::clamp<int64_t>(v, 0, 65535)));
    }
    static int64_t toLinear(int64_t d)
    {
        return TdensityTables::densityToLinearEntry(static_cast<int32_t>(std::clamp<int64_t>(d, 0, 65535)));
    }

    double weight(int64_t sum) const
    {
        // Black has no finite density, so it gets the amplitude directly. 196605 is 3 x 65535,
        // which makes white density 0.
        if (sum == 0)
            return 0.66667;
        const double density = -std::log10(static_cast<double>(sum) / 196605.0);
        return (std::tanh((density - centre) * slope) + 1.0) / 2.0 * 0.66667;
    }

    std::array<uint16_t, 3> pixel(std::array<uint16_t, 3> in) const
    {
        int64_t R = in[0], G = in[1], B = in[2];
        if (cross) {
            // The differences are taken between densities capped at that of level 255, but the
            // correction is added to the uncapped density. A grey pixel has no differences and
            // just makes the round trip through the tables.
            const int64_t dR = toDensity(R), dG = toDensity(G), dB = toDensity(B), cap = toDensity(255);
            const int64_t cR = std::min(dR, cap), cG = std::min(dG, cap), cB = std::min(dB, cap);
            R = toLinear(dR + (((cR - cG) * x[0] + (cR - cB) * x[1]) >> 14));
            G = toLinear(dG + (((cG - cR) * x[2] + (cG - cB) * x[3]) >> 14));
            B = toLinear(dB + (((cB - cR) * x[4] + (cB - cG) * x[5]) >> 14));
        }
        const int64_t r = std::max<int64_t>(R, 255), g = std::max<int64_t>(G, 255), b = std::max<int64_t>(B, 255);
        std::array<int64_t, 9> e = m;
        if (curve) {
            // The larger the weight, the more each row takes from the other two. At w = 0 the rows
            // stay as they are; at w = 0.66667 both a and h come to 5461, the three rows become
            // equal, and channels of at least 255 come out grey.
            const double w = weight(R + G + B);
            const int64_t a = static_cast<int64_t>(std::trunc((1 - w) * 16384 + 0.5));
            const int64_t h = static_cast<int64_t>(std::trunc(w / 2 * 16384 + 0.5));
            for (int i = 0; i < 3; ++i) {
                const int j = (i + 1) % 3, k = (i + 2) % 3;
                for (int c = 0; c < 3; ++c)
                    e[i * 3 + c] = (a * m[i * 3 + c] + h * (m[j * 3 + c] + m[k * 3 + c])) >> 14;
            }
        } else if (R < hi && G < hi && B < hi) {
            const int64_t rgb[3] = {R, G, B};
            std::array<uint16_t, 3> out{};
            for (int i = 0; i < 3; ++i) {
                const int64_t c = rgb[i];
                // This also keeps a width of 0 away from the division below: with hi at or below
                // lo, no channel that gets here exceeds lo.
                if (c <= lo) {
                    out[i] = static_cast<uint16_t>(c);
                    continue;
                }
                const int64_t dot = (m[i * 3] * R + m[i * 3 + 1] * G + m[i * 3 + 2] * B) >> 14;
                const __int128 v = lo + static_cast<__int128>(c - lo) * (dot - lo) / width;
                out[i] = static_cast<uint16_t>(std::clamp<__int128>(v, 0, 65535));
            }
            return out;
        }
        // With every channel at 255 or more this equals the plain row product, since e[1] * R
        // cancels and leaves e[1] * G. Below 255 the raw R scales the row sum, but the raised r
        // enters the differences.
        const int64_t outR = ((e[0] + e[1] + e[2]) * R - (r - g) * e[1] - (r - b) * e[2]) >> 14;
        const int64_t outG = ((e[3] + e[4] + e[5]) * G - (g - r) * e[3] - (g - b) * e[5]) >> 14;
        const int64_t outB = ((e[6] + e[7] + e[8]) * B - (b - r) * e[6] - (b - g) * e[7]) >> 14;
        return {static_cast<uint16_t>(clamp16(outR)), static_cast<uint16_t>(clamp16(outG)),
                static_cast<uint16_t>(clamp16(outB))};
    }

    std::vector<uint16_t> image(std::vector<uint16_t> samples) const
    {
        for (size_t i = 0; i + 3 <= samples.size(); i += 3) {
            const std::array<uint16_t, 3> out = pixel({samples[i], samples[i + 1], samples[i + 2]});
            std::copy(out.begin(), out.end(), samples.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return samples;
    }
};

} // namespace vortal::test
