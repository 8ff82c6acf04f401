/*
 * Takes each 16-bit RGB pixel from linear values to density, shifts every channel by gains on its
 * distance from the other two, and returns it to linear through a 3x3 matrix. The constructor
 * reads the matrix once, while begin rereads the gains and builds the lookup tables, so begin has
 * to succeed before pixels are sent through. Both records pass through readRecord into a local
 * array and reach the members only when every value is finite. The correction methods then only
 * read those members.
 */
#include "stages/colour/film/TinterImage.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

constexpr double kOne = 8192.0;
constexpr int64_t kMax16 = 65535;

/// The term of one channel on another: gain `more` on the difference when this channel is the denser,
/// gain `less` when it is the lighter.
inline int64_t crosstalk(int64_t self, int64_t other, int64_t more, int64_t less)
{
    // The difference is made positive before the shift, so with gains of zero or more both
    // branches round toward zero. A gain of 1 on a difference of -1 gives -(1 >> 13) = 0, where
    // shifting -1 itself would give -1.
    return self > other ? ((self - other) * more) >> TinterImage::kFractionBits
                        : -(((other - self) * less) >> TinterImage::kFractionBits);
}

inline int32_t densityIndex(int64_t d)
{
    return static_cast<int32_t>(std::clamp<int64_t>(d, 0, kMax16));
}

} // namespace

TinterImage::TinterImage(CollaboratorHub* hub) : TransformSW(hub)
{
    setName("TinterImage");
    double matrix[kMatrixCount];
    if (readRecord(kIMinterImageMatrix, "matrix", matrix, kMatrixCount)) {
        for (int32_t i = 0; i < kMatrixCount; ++i)
            m_matrix[static_cast<size_t>(i)] = toFixed(matrix[i]);
        m_haveMatrix = true;
    }
}

TinterImage::~TinterImage() = default;

int32_t TinterImage::toFixed(double v)
{
    // Truncation works toward zero on both sides: 0.3 x 8192 = 2457.6 becomes 2457, and -0.3
    // becomes -2457.
    return saturateCast<int32_t>(std::trunc(v * kOne));
}

bool TinterImage::readRecord(int32_t id, const char* what, double* out, int32_t count)
{
    const auto* record = static_cast<const double*>(CoGetPointer(id));
    if (record == nullptr) {
        LogMessage(LogCategory::Pipelines, 0, "TinterImage: no %s record; the previous values stay", what);
        return false;
    }
    // The copy comes before the check, so out can hold non-finite values when the answer is false.
    // Both callers pass a local array and change their members only on true.
    std::copy(record, record + count, out);
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(out[i])) {
            LogMessage(LogCategory::Pipelines, 0,
                       "TinterImage: %s value %d is not finite; the record is ignored", what, i);
            return false;
        }
    }
    return true;
}

bool TinterImage::begin()
{
    double p[kCoefficientCount];
    if (readRecord(kIMinterImageCoefficients, "coefficient", p, kCoefficientCount)) {
        for (int32_t i = 0; i < kCoefficientCount; ++i)
            m_coefficients[static_cast<size_t>(i)] = toFixed(p[i]);
        if (CoGetValue(kIMhwDensityMode) != 0) {
            // Symmetric pairs: the same gain whichever channel is the denser.
            for (int32_t channel : {0, 6, 12}) {
                // In this mode the second value of a group is the gain against the other channel,
                // not the gain for the lighter case: p[0] fills entries 0 and 1, p[1] fills
                // entries 2 and 3.
                const int32_t first = toFixed(p[channel]);
                const int32_t second = toFixed(p[channel + 1]);
                m_coefficients[static_cast<size_t>(channel)] = first;
                m_coefficients[static_cast<size_t>(channel + 1)] = first;
                m_coefficients[static_cast<size_t>(channel + 2)] = second;
                m_coefficients[static_cast<size_t>(channel + 3)] = second;
            }
        }
        m_haveCoefficients = true;
    }
    // Neither flag is cleared once set, so a record that fails on a later pass leaves the
    // correction running on the earlier values.
    m_active = m_haveCoefficients && m_haveMatrix;
    return m_densityTables.build();
}

bool TinterImage::allCoefficientsZero() const
{
    // Zero gains do not make the correction an identity: the densities stay put, but the pixel
    // still goes through the tables and the matrix.
    return std::all_of(m_coefficients.begin(), m_coefficients.end(), [](int32_t k) { return k == 0; });
}

void TinterImage::correctPixel(uint16_t& r, uint16_t& g, uint16_t& b) const
{
    const std::array<int32_t, kCoefficientCount>& k = m_coefficients;
    const int64_t dR = m_densityTables.linearToDensity(r);
    const int64_t dG = m_densityTables.linearToDensity(g);
    const int64_t dB = m_densityTables.linearToDensity(b);
    // The floor applies to the differences only; the sums start from the unfloored densities. With
    // dR = 100, dG = 1255, dB at most 255 and k[1] = 819, red moves by -((1000 x 819) >> 13) =
    // -99, to 1.
    const int64_t cr = std::max<int64_t>(dR, kDensityFloor);
    const int64_t cg = std::max<int64_t>(dG, kDensityFloor);
    const int64_t cb = std::max<int64_t>(dB, kDensityFloor);
    const int64_t x = dR + crosstalk(cr, cg, k[0], k[1]) + crosstalk(cr, cb, k[2], k[3]);
    const int64_t y = dG + crosstalk(cg, cr, k[6], k[7]) + crosstalk(cg, cb, k[8], k[9]);
    const int64_t z = dB + crosstalk(cb, cr, k[12], k[13]) + crosstalk(cb, cg, k[14], k[15]);
    // The shifted densities can fall below 0 or above 65535, so they are clamped before the
    // lookup. All three linear values are taken before r, g or b is written, since each matrix row
    // needs all three.
    const int64_t r1 = m_densityTables.densityToLinear(densityIndex(x));
    const int64_t g1 = m_densityTables.densityToLinear(densityIndex(y));
    const int64_t b1 = m_densityTables.densityToLinear(densityIndex(z));
    const std::array<int32_t, kMatrixCount>& m = m_matrix;
    r = static_cast<uint16_t>(
        std::clamp<int64_t>((r1 * m[0] + g1 * m[1] + b1 * m[2]) >> kFractionBits, 0, kMax16));
    g = static_cast<uint16_t>(
        std::clamp<int64_t>((r1 * m[3] + g1 * m[4] + b1 * m[5]) >> kFractionBits, 0, kMax16));
    b = static_cast<uint16_t>(
        std::clamp<int64_t>((r1 * m[6] + g1 * m[7] + b1 * m[8]) >> kFractionBits, 0, kMax16));
}

void TinterImage::correctRun(uint16_t* pixels, int64_t count) const
{
    if (!m_active)
        return;
    for (int64_t i = 0; i < count; ++i, pixels += 3)
        correctPixel(pixels[0], pixels[1], pixels[2]);
}

} // namespace vortal
