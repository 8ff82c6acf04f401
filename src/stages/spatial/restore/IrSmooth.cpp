/*
 * Smooths a three-sample image line by line under the guidance of an infrared confidence, and
 * rebuilds pixels that smoothing cannot save. erodeLine supplies the confidence lines that
 * smoothLine reads around its own line; smoothLine writes the smoothed samples and a flag per
 * pixel, and repairLine then replaces the flagged pixels from their neighbours. Each stage needs
 * the one before it to be half a window further down. Smoothing reads the source image, whereas
 * the repair works within its own output.
 */
#include "stages/spatial/restore/IrSmooth.h"

#include "stages/spatial/restore/EdgeEstimate.h"
#include "stages/spatial/restore/RampTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>

namespace vortal::ir {

namespace {

constexpr int32_t kSamples = 3;
constexpr double kNoWeight = 0.000001;
constexpr double kGreyStep = 256.0;
// smoothLine sizes its row tables by this, so a window may not exceed it.
constexpr int32_t kMaxWindow = 15;

uint16_t saturate16(double v)
{
    if (!(v > 0.0))
        return 0;
    return v >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(v);
}

/// ceil(c x d) for a whole difference d; a full confidence leaves d as it is.
inline double scaled(double c, int32_t d)
{
    return c == 1.0 ? static_cast<double>(d) : std::ceil(c * d);
}

/// trunc(d + 0.5) for a whole difference d.
inline double roundedHalf(int32_t d)
{
    return static_cast<double>(d >= 0 ? d : d + 1);
}

/// The flag weights of the repair's estimate: flag 17 gives nothing.
const double* repairFlagWeights()
{
    // The estimate compares flags with kFlagToRepair itself when it takes gradients, so
    // kFlagRepair has to share that value. The table is built once and outlives the calls that use
    // its pointer.
    static const std::array<double, 256> weights = [] {
        std::array<double, 256> w{};
        w.fill(1.0);
        w[kFlagRepair] = 0.0;
        return w;
    }();
    return weights.data();
}

} // namespace

// w must be odd for a centred peak, and sigma must not be 0. For w = 3 and sigma = 1 the raw
// centre is 1, the sum about 4.90 and the final centre about 0.204.
std::vector<double> gaussianKernel(int32_t w, double sigma)
{
    std::vector<double> k(static_cast<size_t>(w) * static_cast<size_t>(w));
    double sum = 0.0;
    for (int32_t i = 0; i < w; ++i)
        for (int32_t j = 0; j < w; ++j) {
            const double a = (i - w / 2) / sigma;
            const double b = (j - w / 2) / sigma;
            const double g = std::exp(-(a * a + b * b) / 2.0);
            sum += g;
            k[static_cast<size_t>(i * w + j)] = static_cast<float>(g);
        }
    for (double& v : k)
        v /= sum;
    return k;
}

// For t = 100 a difference of 99 weighs 1, 100 weighs 0.5, 150 weighs 0.25 and 200 nothing;
// without a positive t just an exact match counts.
double differenceWeight(double t, double d)
{
    const double m = std::abs(d);
    if (!(t > 0.0))
        return m == 0.0 ? 1.0 : 0.0;
    if (m < t)
        return 1.0;
    if (m > 2.0 * t)
        return 0.0;
    return (2.0 * t - m) / (2.0 * t);
}

// The minimum over the pixel and its four direct neighbours spreads low confidence by one pixel
// around a defect. The outermost pixels keep their own value for want of neighbours, and a line
// outside the image leaves `row` untouched.
void erodeLine(const SmoothSetup& s, int32_t y, double* row)
{
    if (y < 0 || y >= s.height)
        return;
    const int32_t w = s.width;
    const uint16_t* c = s.confidence + static_cast<ptrdiff_t>(y) * w;
    const bool border = y == 0 || y == s.height - 1;
    for (int32_t x = 0; x < w; ++x) {
        uint16_t v = c[x];
        if (!border && x > 0 && x < w - 1)
            v = std::min({v, c[x - 1], c[x + 1], c[x - w], c[x + w]});
        row[x] = v / 255.0;
    }
}

// Pixels of low confidence hardly count, so that a defect does not pass for texture. The ring has
// to hold the lines y - radius to y + radius. Equal weights on 100 and 200 give a mean of 150, a
// variance of 2500 and the result 50.
int32_t weightedDeviation(const SmoothSetup& s, const LineRing<double>& confidence, int32_t radius, int32_t y,
                          int32_t x, int32_t channel)
{
    double s1 = 0.0, s2 = 0.0, u = 0.0;
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        const double* cr = confidence.row(y + dy);
        const uint16_t* ir = s.image + static_cast<ptrdiff_t>(y + dy) * s.imageStride + channel;
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            const double weight = cr[x + dx];
            const double v = ir[static_cast<ptrdiff_t>(x + dx) * kSamples];
            s1 += weight * v;
            s2 += weight * v * v;
            u += weight;
        }
    }
    if (!(u > 0.0))
        return 0;
    const double mean = s1 / u;
    const double variance = s2 / u - mean * mean;
    if (!(variance > 0.0))
        return 0;
    return static_cast<int32_t>(std::sqrt(variance));
}

void smoothLine(const SmoothSetup& s, int32_t y, const uint16_t* noise, const LineRing<double>& confidence,
                uint16_t* out, uint8_t* flags, SmoothTrace* trace)
{
    const int32_t w = s.window;
    const int32_t h = (w - 1) / 2;
    const int32_t width = s.width;
    const uint16_t* line = s.image + static_cast<ptrdiff_t>(y) * s.imageStride;
    const double* own = confidence.row(y);
    if (trace != nullptr) {
        trace->own.assign(own, own + width);
        trace->texture.assign(static_cast<size_t>(width), -1.0);
    }
    const bool rowCopied = y < h || y >= s.height - h || y < s.edges.top || y > s.edges.bottom;
    // Rows of the window: image and eroded confidence of line y + dy at index dy + h.
    std::array<const uint16_t*, kMaxWindow> rows{};
    std::array<const double*, kMaxWindow> confRows{};
    if (!rowCopied)
        for (int32_t dy = -h; dy <= h; ++dy) {
            rows[static_cast<size_t>(dy + h)] = s.image + static_cast<ptrdiff_t>(y + dy) * s.imageStride;
            confRows[static_cast<size_t>(dy + h)] = confidence.row(y + dy);
        }
    const double g0 = s.kernel[h * w + h];
    for (int32_t x = 0; x < width; ++x) {
        const double c0 = own[x];
        const uint16_t* vc = line + static_cast<ptrdiff_t>(x) * kSamples;
        uint16_t* o = out + static_cast<ptrdiff_t>(x) * kSamples;
        // A copied pixel is judged by its own confidence alone: at 0 it is flagged, and since
        // repairLine passes over the same margins the flag stays and keeps the pixel out of its
        // neighbours' estimates.
        double f = c0, c1 = c0;
        if (rowCopied || x < h || x >= width - h || x < s.edges.left || x > s.edges.right) {
            std::copy(vc, vc + kSamples, o);
        } else {
            const double t = std::trunc(noise[x] * s.noiseScale);
            c1 = s.texture->lookup(weightedDeviation(s, confidence, h, y, x, 0));
            if (trace != nullptr)
                trace->texture[static_cast<size_t>(x)] = c1;
            // The greater of trust and texture shrinks the differences before they are compared
            // with t: at c = 0.25 a difference of 400 counts as 100, so doubtful flat pixels
            // accept more distant values while their own weight falls.
            const double c = std::max(c0, c1);
            double wk[kSamples] = {g0 * c, g0 * c, g0 * c};
            double nk[kSamples] = {0.0, 0.0, 0.0};
            // wr collects the first sample's weight as if confidence were full, the reference for
            // f at the end.
            double wr = g0;
            for (int32_t dy = -h; dy <= 0; ++dy) {
                const uint16_t* pRow = rows[static_cast<size_t>(dy + h)];
                const uint16_t* qRow = rows[static_cast<size_t>(h - dy)];
                const double* epRow = confRows[static_cast<size_t>(dy + h)];
                const double* eqRow = confRows[static_cast<size_t>(h - dy)];
                const double* kRow = s.kernel + static_cast<ptrdiff_t>(dy + h) * w;
                // Offsets are handled together with their mirror image through the centre, so half
                // the window suffices: for w = 5, two rows of 5 and two pixels of the centre row
                // make 12 pairs.
                const int32_t lastDx = dy < 0 ? h : -1;
                for (int32_t dx = -h; dx <= lastDx; ++dx) {
                    const double g = kRow[dx + h];
                    const double e = epRow[x + dx];
                    const double d = eqRow[x - dx];
                    const double hi = std::max(e, d);
                    const double m = std::min(e, d);
                    const double ratio = hi > 0.0 ? m / hi : 0.0;
                    const uint16_t* vp = pRow + static_cast<ptrdiff_t>(x + dx) * kSamples;
                    const uint16_t* vq = qRow + static_cast<ptrdiff_t>(x - dx) * kSamples;
                    if (ratio == 1.0) {
                        // Both members equally trusted (the common case): the pair acts as its mean alone,
                        // the single-member terms are exactly 0.
                        for (int32_t k = 0; k < kSamples; ++k) {
                            // The mean of opposite pixels cancels a steady slope: 100 and 200
                            // around 150 give 0, so gradients are not flattened.
                            const int32_t mid = (vp[k] + vq[k]) / 2 - vc[k];
                            const double a = g * differenceWeight(t, scaled(c, mid)) * m;
                            wk[k] += a;
                            if (k == 0)
                                wr += g * differenceWeight(t, roundedHalf(mid));
                            if (a != 0.0)
                                nk[k] += a * mid;
                        }
                        continue;
                    }
                    for (int32_t k = 0; k < kSamples; ++k) {
                        const int32_t centre = vc[k];
                        const int32_t dp = vp[k] - centre;
                        const int32_t dq = vq[k] - centre;
                        const int32_t mid = (vp[k] + vq[k]) / 2 - centre;
                        // Unequal confidences split the vote between the pair and its single
                        // members: with e = 1 and d = 0.5 the ratio is 0.5 and both forms take
                        // part; with d = 0 the pixel at e votes alone.
                        const double a = ratio * g * differenceWeight(t, scaled(c, mid)) * m;
                        const double b = (1.0 - ratio) * g * differenceWeight(t, scaled(c, dp)) * e;
                        const double b2 = (1.0 - ratio) * g * differenceWeight(t, scaled(c, dq)) * d;
                        const double sum = a + b + b2;
                        wk[k] += sum;
                        if (k == 0)
                            wr += g * differenceWeight(t, roundedHalf(mid));
                        if (sum != 0.0)
                            nk[k] += a * mid + b * dp + b2 * dq;
                    }
                }
            }
            // Too little weight in one sample copies all three, so that a pixel does not mix
            // smoothed and original channels.
            if (wk[0] <= kNoWeight || wk[1] <= kNoWeight || wk[2] <= kNoWeight) {
                std::copy(vc, vc + kSamples, o);
                f = c;
            } else {
                for (int32_t k = 0; k < kSamples; ++k)
                    o[k] = saturate16(std::trunc(nk[k] / wk[k] + vc[k]));
                f = std::min(wk[0] / wr, 1.0);
            }
        }
        // Besides pixels without support, an untrusted pixel in textured surroundings is flagged
        // when it found under half of the reference weight, as with c0 = 0, c1 = 0.3 and f = 0.4;
        // the directional estimate can follow structure that a mean would blur.
        const bool repair = f < kNoWeight || (f < 0.5 && c0 < kNoWeight && c1 > 0.05);
        flags[x] = repair ? kFlagRepair : kFlagGood;
    }
}

// Lines y - h to y + h must already be smoothed and flagged in both rings. False means a failed
// allocation; as the buffers are obtained at the first flagged pixel, the line is then still
// unchanged.
bool repairLine(const SmoothSetup& s, int32_t y, const LineRing<uint16_t>& out, const LineRing<uint8_t>& flags)
{
    const int32_t w = s.window;
    const int32_t h = (w - 1) / 2;
    if (y < h || y >= s.height - h || y < s.edges.top || y > s.edges.bottom)
        return true;
    const int32_t first = std::max(h, s.edges.left);
    const int32_t last = std::min(s.width - h - 1, s.edges.right);
    uint8_t* flagRow = flags.row(y);
    std::unique_ptr<uint16_t[]> samples;
    std::unique_ptr<uint8_t[]> patchFlags;
    const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(w);
    for (int32_t x = first; x <= last; ++x) {
        if (flagRow[x] != kFlagRepair)
            continue;
        if (!samples) {
            samples.reset(new (std::nothrow) uint16_t[cells * kSamples]);
            patchFlags.reset(new (std::nothrow) uint8_t[cells]);
            if (!samples || !patchFlags)
                return false;
        }
        // The estimate addresses its patch with fixed strides, so the ring's lines are gathered
        // into one block. Copying afresh for each flagged pixel picks up the repairs just made to
        // its left, whose flags are good by then.
        for (int32_t i = 0; i < w; ++i) {
            const uint16_t* from = out.row(y - h + i) + static_cast<ptrdiff_t>(x - h) * kSamples;
            std::copy(from, from + static_cast<ptrdiff_t>(w) * kSamples, samples.get() + static_cast<size_t>(i * w) * kSamples);
            const uint8_t* fromFlags = flags.row(y - h + i) + (x - h);
            std::copy(fromFlags, fromFlags + w, patchFlags.get() + static_cast<size_t>(i * w));
        }
        const size_t centre = static_cast<size_t>(h * w + h);
        const EdgePatch patch{samples.get() + centre * kSamples, static_cast<ptrdiff_t>(w) * kSamples, kSamples,
                              patchFlags.get() + centre, w, repairFlagWeights()};
        // The radius is one less than the patch's because gradients read one row above and one
        // column to the left: w = 7 gives h = 3 and a radius of 2, whose reads reach offset -3.
        const std::array<uint16_t, 3> v = estimateAlongEdge(patch, h - 1, kGreyStep);
        uint16_t* o = out.row(y) + static_cast<ptrdiff_t>(x) * kSamples;
        std::copy(v.begin(), v.end(), o);
        flagRow[x] = kFlagGood;
    }
    return true;
}

} // namespace vortal::ir
