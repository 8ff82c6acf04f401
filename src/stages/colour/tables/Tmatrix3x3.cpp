/*
 * Holds nine doubles row by row and builds, edits and chains colour matrices on them. The public
 * accessors check row and column before using the shared index formula, while the loops here stay
 * inside 0..2 and skip that check. Products are scaled back into the device range, so their rows
 * need not keep the sums that normalizeRows or makeSaturation gave them.
 */
#include "stages/colour/tables/Tmatrix3x3.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

/// `isNearIdentity` allows each element this far from the identity's (exclusive).
constexpr double kNearIdentityTolerance = 0.01;
/// Saturation factors are held within 0..kMaxSaturation.
constexpr double kMaxSaturation = 2.0;
/// The off-diagonal base of a desaturating matrix: the decimal 0.3333333, not one third, so that a factor
/// of 1 leaves the off-diagonal elements near -3.3e-8 rather than exactly 0.
constexpr double kDesaturateBase = 0.3333333;

} // namespace

Tmatrix3x3::Tmatrix3x3()
{
    setIdentity();
}

Tmatrix3x3::Tmatrix3x3(std::span<const double, 9> nine)
{
    set(nine);
}

void Tmatrix3x3::set(std::span<const double, 9> nine)
{
    std::copy(nine.begin(), nine.end(), m_elements.begin());
}

double Tmatrix3x3::get(int16_t row, int16_t column) const
{
    return inRange(row, column) ? m_elements[at(row, column)] : 0.0;
}

void Tmatrix3x3::setElement(int16_t row, int16_t column, double value)
{
    if (inRange(row, column))
        m_elements[at(row, column)] = value;
}

void Tmatrix3x3::setIdentity()
{
    for (int16_t r = 0; r < kDim; ++r)
        for (int16_t c = 0; c < kDim; ++c)
            m_elements[at(r, c)] = r == c ? 1.0 : 0.0;
}

void Tmatrix3x3::setZero()
{
    m_elements.fill(0.0);
}

void Tmatrix3x3::normalizeRows()
{
    for (int16_t r = 0; r < kDim; ++r) {
        const double sum = m_elements[at(r, 0)] + m_elements[at(r, 1)] + m_elements[at(r, 2)];
        if (sum == 0.0 || std::isnan(sum))
            continue;
        for (int16_t c = 0; c < kDim; ++c)
            m_elements[at(r, c)] /= sum;
    }
}

void Tmatrix3x3::makeSaturation(double s)
{
    // NaN is replaced first because std::clamp would let it through, its comparisons all being
    // false.
    if (std::isnan(s))
        s = 1.0;
    s = std::clamp(s, 0.0, kMaxSaturation);
    double diagonal = 0.0;
    double offDiagonal = 0.0;
    // Factor 0.5 gives 0.6667 on the diagonal and 0.1667 beside it; factor 2 takes the other
    // branch and gives 1.5 and -0.25. Both make rows that sum to 1, within the rounding of
    // kDesaturateBase.
    if (s < 1.0) {
        diagonal = 2.0 * (s - 1.0) / 3.0 + 1.0;
        offDiagonal = kDesaturateBase - s / 3.0;
    } else {
        diagonal = (s - 1.0) * 0.5 + 1.0;
        offDiagonal = -(s - 1.0) * 0.25;
    }
    for (int16_t r = 0; r < kDim; ++r)
        for (int16_t c = 0; c < kDim; ++c)
            m_elements[at(r, c)] = r == c ? diagonal : offDiagonal;
}

bool Tmatrix3x3::isNearIdentity() const
{
    for (int16_t r = 0; r < kDim; ++r) {
        for (int16_t c = 0; c < kDim; ++c) {
            const double e = m_elements[at(r, c)];
            const double centre = r == c ? 1.0 : 0.0;
            // The test is negated so that a NaN element, which fails both comparisons, makes the
            // answer false.
            if (!(e > centre - kNearIdentityTolerance && e < centre + kNearIdentityTolerance))
                return false;
        }
    }
    return true;
}

Tmatrix3x3& Tmatrix3x3::preMultiply(const Tmatrix3x3& other)
{
    // The product is collected apart because later elements still need the old values, also when
    // `other` is this same matrix.
    std::array<double, 9> product{};
    double peak = 0.0;
    for (int16_t i = 0; i < kDim; ++i) {
        for (int16_t j = 0; j < kDim; ++j) {
            const double t = other.m_elements[at(i, 0)] * m_elements[at(0, j)] +
                             other.m_elements[at(i, 1)] * m_elements[at(1, j)] +
                             other.m_elements[at(i, 2)] * m_elements[at(2, j)];
            product[at(i, j)] = t;
            if (t > peak)
                peak = t;
            else if (t < -peak)
                peak = -t;
        }
    }
    // One factor for all nine elements keeps their ratios: a peak of 3.96 halves every element. A
    // smaller product is not scaled up.
    const double factor = kElementLimit < peak ? kElementLimit / peak : 1.0;
    for (size_t k = 0; k < product.size(); ++k)
        m_elements[k] = product[k] * factor;
    return *this;
}

} // namespace vortal
