#pragma once

#include "pipeline/frame/TransformSW.h"
#include "stages/colour/tables/TdensityTables.h"

#include <array>
#include <cstdint>

namespace vortal {

/// The dye-crosstalk correction of negative film: per pixel, in optical density, each channel is moved by
/// gains on its differences from the two other channels (one gain when it is the denser, another when it
/// is the lighter; densities below 255 count as 255 in the differences), then the pixel goes back to
/// linear values through a device 3x3 matrix. Coefficients and matrix are 3.13 fixed point
/// (x 8192, truncated, saturating); sums and products are 64-bit and results clamped to 0..65535.
///
/// The coefficient record (kIMinterImageCoefficients, eighteen doubles) is read at every `begin`, the
/// matrix (kIMinterImageMatrix, nine doubles, row by row) once at construction; both are copied when
/// read. A missing record, or one with a value that is not finite, is ignored with a log line and the
/// previous values stay; until it has had both records the instance corrects nothing.
///
/// One instance per engine, shared by the negative pipes' correction stages through the engine services.
class TinterImage : public TransformSW
{
public:
    static constexpr int32_t kCoefficientCount = 18;
    static constexpr int32_t kMatrixCount = 9;
    static constexpr int kFractionBits = 13;
    /// Densities below this count as this in the difference terms.
    static constexpr int32_t kDensityFloor = 255;

    explicit TinterImage(CollaboratorHub* hub);
    ~TinterImage() override;

    /// Reloads the coefficients and makes sure the density tables exist; false when they cannot be had.
    bool begin();
    /// Corrects one pixel in place (nothing until both records were had).
    void correct(uint16_t& r, uint16_t& g, uint16_t& b) const
    {
        if (m_active)
            correctPixel(r, g, b);
    }
    /// Corrects `count` pixels of three 16-bit samples each.
    void correctRun(uint16_t* pixels, int64_t count) const;

    /// True once both records were had.
    bool isActive() const { return m_active; }
    bool allCoefficientsZero() const;
    const std::array<int32_t, kCoefficientCount>& coefficients() const { return m_coefficients; }
    const std::array<int32_t, kMatrixCount>& matrix() const { return m_matrix; }
    /// trunc(v x 8192), saturated to the int32 range.
    static int32_t toFixed(double v);

private:
    void correctPixel(uint16_t& r, uint16_t& g, uint16_t& b) const;
    /// The record's `count` doubles copied into `out` as 3.13; false (with a log line) for a missing
    /// record or a value that is not finite.
    bool readRecord(int32_t id, const char* what, double* out, int32_t count);

    std::array<int32_t, kCoefficientCount> m_coefficients{};
    TdensityTables m_densityTables;
    std::array<int32_t, kMatrixCount> m_matrix{};
    bool m_haveCoefficients = false;
    bool m_haveMatrix = false;
    bool m_active = false;
};

} // namespace vortal
