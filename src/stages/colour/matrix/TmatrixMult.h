#pragma once

#include "pipeline/frame/TransformSW.h"
#include "stages/colour/matrix/MatrixKernels.h"
#include "stages/colour/tables/TdensityTables.h"
#include "stages/colour/tables/Tmatrix3x3.h"

#include <cstdint>
#include <memory>

namespace vortal {

/// Base of the colour-matrix stages: applies a 3x3 colour matrix in place to 16-bit RGB working data, in
/// 2.14 fixed point, with three refinements:
/// - a crosstalk correction by the six off-diagonal elements of a second matrix, in optical density;
/// - a density curve that fades the matrix towards a desaturated form in dark pixels (a weight per sum
///   R + G + B, from a tanh of the pixel's mean density);
/// - a fade-in band that applies the matrix only gradually above a level (centre and width in 8-bit units).
/// The arithmetic is exact: every case is computed in 64 bits (a 32-bit kernel only where the matrix
/// proves that 32 bits hold), and every result is clamped to 0..65535, never wrapped.
///
/// Derived stages build the matrix in `makeMatrix`; they change it, the band and the curve switch only
/// between jobs. What a job applies is fixed at `preInit`: the fixed-point matrix and crosstalk, the curve
/// switch and the band; a change made while a job runs applies from the next job.
///
/// The matrix can instead be folded into the device's `TmatrixControl` (only the plain matrix: crosstalk,
/// curve and band are not passed on); the stage then leaves its lines alone for that job. Probes are mapped
/// through the plain matrix and the uncapped crosstalk.
class TmatrixMult : public TransformSW
{
public:
    /// Entries of the density-curve table: one per sum of three 16-bit samples.
    static constexpr int32_t kDensityWeights = 3 * 65535 + 1;
    /// Height of the density curve (the weight in the darkest pixels).
    static constexpr double kDensityAmplitude = 0.66667;
    /// Centre and slope of the density curve outside the render passes.
    static constexpr double kDefaultDensityCenter = 1.2;
    static constexpr double kDefaultDensitySlope = 2.0;

    explicit TmatrixMult(CollaboratorHub* hub);
    ~TmatrixMult() override;

    Status configure(int32_t purpose) override;
    /// Folds the plain matrix into a `TmatrixControl` (control := matrix x control, limited to 1.98) unless
    /// the stage is bypassed or the transparency adapter is in use. Answers 2 for every block.
    int32_t offerToHardware(TscanControl* block) override;
    /// Asks upstream, then maps the found colour through the crosstalk (uncapped) and the plain matrix.
    int32_t probePixel(PixelProbe* probe) override;

    /// True when the matrix counts as the identity (within 0.01 of it).
    virtual bool isIdentity() const;
    /// Fills the density-curve weights from the current centre and slope. False when their memory could
    /// not be had (the curve is then off).
    bool buildDensityCurve();

    const Tmatrix3x3& matrix() const { return m_matrix; }
    const Tmatrix3x3& crossMatrix() const { return m_crossMatrix; }
    bool bypassed() const { return m_bypass; }
    bool inHardware() const { return m_inHardware; }
    bool crossActive() const { return m_crossActive; }
    bool densityCurveOn() const { return m_densityCurve; }
    int32_t bandCenter() const { return m_bandCenter; }
    int32_t bandWidth() const { return m_bandWidth; }
    double densityCenter() const { return m_densityCenter; }
    double densitySlope() const { return m_densitySlope; }
    /// Weight of the density curve at sum R + G + B (clamped into the table); 0 before the table is built.
    double densityWeight(int32_t sum) const;
    /// The fixed-point work of the current job (set at `preInit`).
    const MatrixJob& job() const { return m_job; }

protected:
    /// Builds `m_matrix` (and, in some stages, `m_crossMatrix` and the band) from the stage's settings.
    virtual void makeMatrix() = 0;

    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;

    int32_t m_linesDone = 0;
    Tmatrix3x3 m_matrix;
    Tmatrix3x3 m_crossMatrix;
    bool m_inHardware = false;
    bool m_bypass = true;
    int32_t m_bandCenter = 0;
    int32_t m_bandWidth = 0;
    bool m_densityCurve = false;
    bool m_crossActive = false;
    bool m_densityDirty = false;
    double m_densityCenter = kDefaultDensityCenter;
    double m_densitySlope = kDefaultDensitySlope;

private:
    /// True when the work of the job applies to this map: 16-bit working data of three samples.
    static bool takesMap(const TimageMap& map);
    /// Makes sure the weights exist for the current centre and slope. False when they cannot be had.
    bool ensureDensityCurve();

    /// The weights by R + G + B; allocated when the curve is first on.
    std::unique_ptr<double[]> m_densityWeights;
    /// Centre and slope the weights were built from.
    double m_builtCenter = 0.0;
    double m_builtSlope = 0.0;
    TdensityTables m_densityTables;
    MatrixJob m_job;
};

} // namespace vortal
