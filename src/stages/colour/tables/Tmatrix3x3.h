#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vortal {

/// A 3x3 matrix of doubles for colour work. It maps an RGB column vector: output channel i is the sum over
/// k of element (i, k) x input channel k; rows and columns are numbered 0 (red), 1 (green), 2 (blue).
/// A plain value type: copies are by value.
class Tmatrix3x3
{
public:
    /// Number of rows (and of columns).
    static constexpr int16_t kDim = 3;
    /// Largest magnitude an element of a product may keep (`preMultiply`): the device matrix's range.
    static constexpr double kElementLimit = 1.98;

    /// The identity matrix.
    Tmatrix3x3();
    /// Nine elements, row by row: element (r, c) is nine[r x 3 + c].
    explicit Tmatrix3x3(std::span<const double, 9> nine);

    /// The same copy into this matrix.
    void set(std::span<const double, 9> nine);
    /// Element (row, column); 0.0 for an index outside 0..2.
    double get(int16_t row, int16_t column) const;
    /// Sets element (row, column); an index outside 0..2 is ignored.
    void setElement(int16_t row, int16_t column, double value);

    /// 1.0 on the diagonal, 0.0 elsewhere.
    void setIdentity();
    /// All nine elements 0.0.
    void setZero();
    /// Divides every element by the sum of its row, so that every row sums to 1. A row that sums to
    /// zero (or to NaN) cannot be normalised and is left as it is.
    void normalizeRows();
    /// The saturation matrix of factor s, clamped to 0..2 (0 grey, 1 unchanged, 2 doubled colourfulness).
    /// Every row sums to 1, so neutral grey is preserved. NaN counts as 1.
    void makeSaturation(double s);
    /// True when every diagonal element lies strictly within 0.99..1.01 and every other element
    /// strictly within -0.01..0.01.
    bool isNearIdentity() const;
    /// This matrix becomes other x this (applied to a pixel: this matrix first, then `other`), scaled
    /// as a whole so that no element exceeds kElementLimit in magnitude. Returns this matrix.
    Tmatrix3x3& preMultiply(const Tmatrix3x3& other);

private:
    static bool inRange(int16_t row, int16_t column)
    {
        return row >= 0 && row < kDim && column >= 0 && column < kDim;
    }
    static size_t at(int16_t row, int16_t column)
    {
        return static_cast<size_t>(row) * kDim + static_cast<size_t>(column);
    }

    std::array<double, 9> m_elements;
};

} // namespace vortal
