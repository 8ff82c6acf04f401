#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vortal {

class TdensityTables;
class Tmatrix3x3;

/// One in 2.14 fixed point: the scale of the colour matrices' integer form.
inline constexpr int32_t kMatrixOne = 1 << 14;
inline constexpr int kMatrixShift = 14;

/// An element in 2.14 fixed point: e x 16384 + 0.5, truncated toward zero (so -0.25 gives -4095),
/// saturating at the limits of 32 bits; NaN gives 0.
int32_t toMatrixFixed(double element);

/// The matrix elements (row, column) that the six crosstalk terms stand for, in their order.
inline constexpr int16_t kCrosstalkElements[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};

/// What one job of a matrix stage applies, fixed when the job starts.
struct MatrixJob
{
    /// The matrix in 2.14, row by row.
    std::array<int32_t, 9> fixed{};
    /// The crosstalk terms in 2.14, in the order (0,1), (0,2), (1,0), (1,2), (2,0), (2,1).
    std::array<int32_t, 6> cross{};
    bool crossActive = false;
    /// The density curve applies (its weights exist).
    bool densityCurve = false;
    /// The fade-in band in 16-bit values: it applies to a pixel whose three channels are below hi; a
    /// channel above lo is blended over width. 64-bit, as a band of any centre and width can be asked.
    int64_t bandLo = 0;
    int64_t bandHi = 0;
    int64_t bandWidth = 0;
    /// Every intermediate of the plain matrix fits 32 bits.
    bool plainFits32 = false;

    /// True when some pixel can lie in the band (a channel below hi exists).
    bool bandReachable() const { return bandHi > 0; }
};

/// The band of centre and width in 8-bit units: lo = c x 256 - (w x 256) / 2, hi = c x 256 + (w x 256) / 2.
void setMatrixBand(MatrixJob& job, int32_t centre, int32_t width);

/// True when the plain matrix's intermediates (each row's sum times a sample, less the two difference
/// terms) stay within 32 bits for every 16-bit pixel.
bool plainMatrixFits32(const std::array<int32_t, 9>& fixed);

/// The crosstalk correction in density on whole pixels (three samples each, red first): each channel's
/// density is moved by the differences to the other two, the densities of values below 255 counting as
/// that of 255, and turned back into a linear value.
void applyCrosstalk(std::span<uint16_t> pixels, const std::array<int32_t, 6>& cross,
                    const TdensityTables& tables);

/// The matrix on whole pixels: the density curve when `weights` is given and the job has it on, else
/// the band for pixels in it, else the plain matrix. Channels below 255 count as 255 in the difference
/// terms.
void applyMatrix(std::span<uint16_t> pixels, const MatrixJob& job, const double* weights);

/// A probe colour through the crosstalk without the cap at the density of 255.
std::array<uint16_t, 3> crosstalkColour(std::array<uint16_t, 3> colour, const std::array<int32_t, 6>& cross,
                                        const TdensityTables& tables);
/// A probe colour through the plain matrix: clamp((row . colour) >> 14).
std::array<uint16_t, 3> matrixColour(std::array<uint16_t, 3> colour, const std::array<int32_t, 9>& fixed);

} // namespace vortal
