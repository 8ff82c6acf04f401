#pragma once

#include "stages/colour/tables/Ttonemap.h"

#include <cstdint>
#include <memory>

namespace vortal {

/// One row of a film table: the output densities of three film variants; column 1 is the nominal curve,
/// columns 0 and 2 the two outer variants that the blend parameters move towards.
struct FilmRow
{
    double col[3];
};

/// A film characteristic curve on linear 16-bit values (a density d stands for the linear value 10^-d of
/// full scale), drawn from a table of output densities, one row per input density k x `densityStep`.
/// Rows from the pivot row on are blended towards an outer column by the first parameter (highlight), rows
/// before it by the second (shadow); both are held in -1..1. The input densities can be shifted (the
/// exposure) and the index axis passed through an output gamma.
///
/// The table belongs to the caller and must outlive the curve. A build with the parameters of the last
/// build does nothing.
class TphotoTonemap : public Ttonemap
{
public:
    TphotoTonemap(int32_t size, const FilmRow* table, double densityStep, int16_t rows, int16_t pivotRow);
    ~TphotoTonemap() override;

    /// The curve for an exposure shift and the two blends; false (nothing done) when they equal the last
    /// build's.
    virtual bool build(double shift, double a, double b);
    /// The same with every index of the curve passed through the inverse of the gamma curve for `gamma`
    /// (1.0 leaves the index axis alone); false when all four equal the last build's.
    virtual bool buildWithGamma(double shift, double a, double b, double gamma);
    /// This curve becomes `other`, resampled by the plain size ratio when the sizes differ.
    void resampleFrom(const Ttonemap& other);

    double densityStep() const { return m_densityStep; }
    int16_t rows() const { return m_rows; }
    int16_t pivotRow() const { return m_pivotRow; }
    double lastA() const { return m_lastA; }
    double lastB() const { return m_lastB; }
    double lastShift() const { return m_lastShift; }

    /// The blended output density of row k (a and b already held in -1..1).
    double blend(int32_t k, double a, double b) const;
    /// The index of the linear value of density d: trunc((N - 1) x 10^-d), at most N - 1 (0 for NaN).
    int32_t indexOfDensity(double d) const;

private:
    bool draw(double shift, double a, double b, const Ttonemap* indexMap);

    const FilmRow* m_table;
    double m_densityStep;
    int16_t m_rows;
    int16_t m_pivotRow;
    double m_lastA = -2.0;
    double m_lastB = 0.0;
    double m_lastShift = 0.0;
    std::unique_ptr<Ttonemap> m_gammaCurve;
    double m_lastGamma = 0.0;
};

/// The rendering curve of density-calibrated negatives, drawn from the built-in 24-row film table
/// (input densities 2.2 down to -0.1, pivot row 15 at density 0.7 where the three columns meet) with an
/// offset of the output densities, then stretched so that the bottom 1 % of full scale is black.
class TphotoTonemap2 : public Ttonemap
{
public:
    static constexpr int32_t kRows = 24;
    static constexpr int32_t kPivotRow = 15;

    explicit TphotoTonemap2(int32_t size);
    ~TphotoTonemap2() override;

    /// Builds the curve; false when a, b and offset equal the last build's and `force` is false.
    virtual bool makeCurve(double offset, double a, double b, bool force);
    /// 10^-(column 0 of the last row), that is 10^0.392: the peak linear value of the rendering.
    static double lastRowLinear();

    /// The input density of row k and its three output densities.
    static double inputDensity(int32_t k);
    static const FilmRow& row(int32_t k);
    /// The blended output density of row k (a and b already held in -1..1).
    static double blend(int32_t k, double a, double b);
    /// trunc(N x 10^-d - 0.5), held in 0..N - 1 (0 for NaN).
    int32_t indexOfDensity(double d) const;

private:
    double m_lastA = -2.0;
    double m_lastB = 0.0;
    double m_lastOffset = 0.0;
};

/// A blend parameter held in -1..1; NaN counts as 0.
double clampFilmBlend(double t);

} // namespace vortal
