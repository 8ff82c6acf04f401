#pragma once

#include "core/base/Status.h"
#include "stages/spatial/restore/IrAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vortal {

class RampTable;

namespace ir {

/// Flags of the smoothed lines: a pixel without confidence that waits for its repair, and a good one.
inline constexpr uint8_t kFlagRepair = 17;
inline constexpr uint8_t kFlagGood = 20;
/// The texture ramp of the smoothing: a red deviation up to the lower bound gives no texture confidence,
/// from the upper one full confidence.
inline constexpr int32_t kTextureLower = 2550;
inline constexpr int32_t kTextureUpper = 12750;

/// A w x w Gaussian over offsets (i - w / 2) / sigma: each weight rounded to single precision, then
/// divided by the sum of the weights before rounding. Row-major.
std::vector<double> gaussianKernel(int32_t w, double sigma);

/// 1 when |d| < t, 0 when |d| > 2t, linear between; with t <= 0, 1 for d = 0 and 0 otherwise.
double differenceWeight(double t, double d);

/// Rows of a ring addressed by image line: line L is row L modulo the row count.
template <typename T>
struct LineRing
{
    T* base = nullptr;
    int32_t rows = 0;
    ptrdiff_t stride = 0; ///< elements from row to row
    T* row(int32_t line) const { return base + static_cast<ptrdiff_t>(line % rows) * stride; }
};

/// What the per-line passes read: the visible image (three samples a pixel), the confidence plane
/// (0..255 a pixel), the window, the kernel, the texture ramp, the noise scale and the picture's edges.
struct SmoothSetup
{
    const uint16_t* image = nullptr;
    ptrdiff_t imageStride = 0; ///< samples from row to row
    const uint16_t* confidence = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t window = 5;
    const double* kernel = nullptr;
    const RampTable* texture = nullptr;
    double noiseScale = 1.0;
    ImageEdges edges;
};

/// The minimum of a pixel's confidence and its four neighbours' (its own on the image border), / 255,
/// into `row` (width entries). Lines outside the image do nothing.
void erodeLine(const SmoothSetup& s, int32_t y, double* row);

/// The confidence-weighted deviation trunc(sqrt(S2 / U - (S1 / U)^2)) of one channel over the
/// (2 radius + 1)^2 window around (y, x), weights the eroded confidences; 0 without weight or with a
/// negative variance.
int32_t weightedDeviation(const SmoothSetup& s, const LineRing<double>& confidence, int32_t radius, int32_t y,
                          int32_t x, int32_t channel);

/// Per-pixel diagnostics of a smoothed line: the eroded confidence and the texture confidence (the
/// latter only for smoothed pixels, else -1).
struct SmoothTrace
{
    std::vector<double> own;
    std::vector<double> texture;
};

/// Smooths line y into `out` (three samples a pixel) and `flags`: each pixel inside the picture and at
/// least h = (w - 1) / 2 from the border from symmetric pairs of its w x w window, weighted by the
/// kernel, the pair's eroded confidences and how far each difference lies from `noise` (the noise row
/// for the line) x the scale; other pixels are copied. Flags 17 where the surviving weight is nil (or
/// small on a damaged, textured pixel), else 20. The eroded rows of lines y - h .. y + h must be in
/// `confidence`. `trace`, when given, receives the confidences.
void smoothLine(const SmoothSetup& s, int32_t y, const uint16_t* noise, const LineRing<double>& confidence,
                uint16_t* out, uint8_t* flags, SmoothTrace* trace);

/// Rebuilds every pixel of line y flagged 17 (inside the picture, at least h from the border, h lines
/// from the top and bottom) from the good pixels of its (w - 2) x (w - 2) window of smoothed lines along
/// the local edge (`estimateAlongEdge`, grey step 256), and flags it 20; repaired pixels count as good
/// for the later ones. Lines y - h .. y + h must be in the rings. False when the patches cannot be had.
bool repairLine(const SmoothSetup& s, int32_t y, const LineRing<uint16_t>& out, const LineRing<uint8_t>& flags);

} // namespace ir
} // namespace vortal
