/*
 * Prepares an infrared scan for defect removal: it locates the picture in the scan, strips from
 * the infrared plane what the red channel explains, and maps the remainder to confidences. The
 * background and noise found by decorrelate are the scale in which computeConfidence measures its
 * samples, so the cleaning has to come first and to have ended in kCleaned. Both overwrite the
 * infrared samples in place, while the visible image is only read. The edge search depends on
 * neither.
 */
#include "stages/spatial/restore/IrAnalysis.h"

#include "stages/spatial/restore/RampTable.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace vortal::ir {

namespace {

/// One edge scan over `lines` lines of `length` positions each. `nonZero`(line, position) tells whether
/// a red sample is set; `forward` walks from the low end (position found + 1), otherwise from the high
/// end (position found - 1).
template <typename NonZero>
int32_t scanEdge(int32_t lines, int32_t length, bool forward, NonZero nonZero)
{
    int64_t s1 = 0, s2 = 0, n = 0;
    // With m at the image's end and d at the full length the first lines are searched whole; if no
    // line has a hit, m stays there and the edge is the image's own.
    int64_t m = forward ? 0 : length - 1;
    int64_t d = length;
    for (int32_t line = 0; line < lines; ++line) {
        bool hit = false;
        int64_t found = 0;
        if (forward) {
            for (int64_t p = std::max<int64_t>(0, m - 3 * d); p < length && !hit; ++p)
                if (nonZero(line, static_cast<int32_t>(p))) {
                    hit = true;
                    found = p + 1;
                }
            // A first hit far inside belongs to a line that starts dark and would drag the mean
            // inwards, so it is left out of the sums.
            hit = hit && found <= m + 5 * d;
        } else {
            for (int64_t p = std::min<int64_t>(length - 1, m + 3 * d); p >= 0 && !hit; --p)
                if (nonZero(line, static_cast<int32_t>(p))) {
                    hit = true;
                    found = p - 1;
                }
            hit = hit && found >= m - 5 * d;
        }
        if (hit) {
            s1 += found;
            s2 += found * found;
            ++n;
        }
        if (n > 0)
            m = s1 / n;
        // The spread counts from the sixth hit on. Six forward hits at 10 give s2 / n - m * m = 0
        // and d = 0, after which the estimate is fixed: the search starts at 10, finds 11 at the
        // earliest and accepts up to 10.
        if (n > 5)
            d = static_cast<int64_t>(std::sqrt(static_cast<double>(s2 / n - m * m) + 0.5));
    }
    return static_cast<int32_t>(m);
}

constexpr int32_t kMinInterior = 10;
constexpr int64_t kFitWarmUp = 1000;
constexpr double kRejectScales = 5.0;
constexpr double kBackgroundDensity = 0.05;
constexpr double kDegenerate = 1e-12;

/// The density -log10(max(v, 1) / maximum) of every sample v: a density depends only on the sample.
std::unique_ptr<double[]> densityTable(uint16_t maximum)
{
    // The maximum must not be 0. With a maximum of 50000 a sample of 5000 has density 1; samples 0
    // and 1 share one density because the logarithm of 0 is not finite.
    std::unique_ptr<double[]> t(new (std::nothrow) double[65536]);
    if (t)
        for (int32_t v = 0; v < 65536; ++v)
            t[static_cast<size_t>(v)] = -std::log10(static_cast<double>(std::max(v, 1)) / maximum);
    return t;
}

/// Slope and intercept of the line fitted to the sums; slope 0 and the mean for a degenerate fit.
void fitLine(double sx, double sxx, double sxy, double sy, double used, double& a, double& c)
{
    const double denominator = sxx - sx * sx / used;
    // Red densities that hardly vary leave the slope undetermined; the negated comparison also
    // catches sums that are all 0.
    if (!(denominator > kDegenerate * sxx)) {
        a = 0.0;
        c = sy / used;
        return;
    }
    a = (sxy - sx * sy / used) / denominator;
    c = (sy - a * sx) / used;
}

} // namespace

// The thresholds fall from test to test, so the smaller side decides: 150 x 1000 gives 50, then
// 25. At least 50 pixels remain between the borders unless a side is under 100, where the border
// is 0.
int32_t fitBorder(int32_t width, int32_t height)
{
    int32_t b = 100;
    if (width < 300)
        b = 50;
    if (height < 300)
        b = 50;
    if (width < 200)
        b = 25;
    if (height < 200)
        b = 25;
    if (width < 100 || height < 100)
        b = 0;
    return b;
}

Status decorrelate(const uint16_t* image, int32_t width, int32_t height, int32_t samplesPerPixel,
                   ptrdiff_t rowStride, uint16_t* infrared, const std::function<bool()>& cancelled,
                   Decorrelation& r)
{
    using Outcome = Decorrelation::Outcome;
    r = Decorrelation{};
    if (width <= 0 || height <= 0)
        return kErrNone;
    const size_t w = static_cast<size_t>(width);
    auto red = [&](int32_t y, int32_t x) {
        return image[y * rowStride + static_cast<ptrdiff_t>(x) * samplesPerPixel];
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            r.maxRed = std::max(r.maxRed, red(y, x));
    for (size_t i = 0; i < w * static_cast<size_t>(height); ++i)
        r.maxInfrared = std::max(r.maxInfrared, infrared[i]);
    r.border = fitBorder(width, height);
    const int32_t b = r.border;
    if (width - 2 * b < kMinInterior || height - 2 * b < kMinInterior) {
        r.outcome = Outcome::kSmallInterior;
        return kErrNone;
    }
    if (r.maxRed == 0 || r.maxInfrared == 0) {
        r.outcome = Outcome::kZeroMaximum;
        return kErrNone;
    }
    const std::unique_ptr<double[]> xOf = densityTable(r.maxRed);
    const std::unique_ptr<double[]> yOf = densityTable(r.maxInfrared);
    if (!xOf || !yOf)
        return kErrNoMemory;

    // The robust fit, row by row over the interior.
    double a = 0.0, c = 0.0, s = 1.0;
    double sx = 0.0, sxx = 0.0, sxy = 0.0, sy = 0.0;
    int64_t used = 0, unused = 0;
    for (int32_t y = b; y < height - b; ++y) {
        if (cancelled && cancelled())
            return kErrCancelled;
        const uint16_t* irRow = infrared + static_cast<size_t>(y) * w;
        for (int32_t x = b; x < width - b; ++x) {
            const double X = xOf[red(y, x)];
            const double Y = yOf[irRow[x]];
            // Until the 1001st accepted pixel the line is 0 and s is 1, so the limit is 5; no
            // density here exceeds log10(65535), about 4.82, and nothing is rejected before the
            // first fit.
            if (std::abs(Y - (a * X + c)) >= kRejectScales * s) {
                ++unused;
                continue;
            }
            sx += X;
            sxx += X * X;
            sxy += X * Y;
            sy += Y;
            ++used;
            if (used > kFitWarmUp) {
                const double n = static_cast<double>(used);
                fitLine(sx, sxx, sxy, sy, n, a, c);
                s = std::abs((sy - a * sx - c) / n);
            }
        }
    }
    r.sx = sx;
    r.sxx = sxx;
    r.sxy = sxy;
    r.sy = sy;
    r.used = used;
    r.unused = unused;
    if (used == 0) {
        r.outcome = Outcome::kNoFit;
        return kErrNone;
    }
    // The running line served the rejection; the final one comes from the complete sums, and is
    // the sole fit when 1000 pixels or fewer were accepted.
    fitLine(sx, sxx, sxy, sy, static_cast<double>(used), r.slope, r.intercept);
    r.background = r.maxInfrared / std::pow(10.0, kBackgroundDensity);

    // The cleaning: Xm is the density of the darkest red of the 3 x 3 neighbourhood (the density falls as
    // the sample rises), found from the column minima of three rows.
    std::vector<uint16_t> columnMin(w);
    double q = 0.0;
    const double maxI = r.maxInfrared;
    for (int32_t y = 0; y < height; ++y) {
        // A stop here leaves the rows above already cleaned and the rest as they were, with the
        // outcome not yet kCleaned.
        if (cancelled && cancelled())
            return kErrCancelled;
        const int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, height - 1);
        // Minima down the columns first, then across three of them, give the minimum of the 3 x 3
        // neighbourhood, which the image edge cuts short.
        for (int32_t x = 0; x < width; ++x) {
            uint16_t m = red(y0, x);
            for (int32_t yy = y0 + 1; yy <= y1; ++yy)
                m = std::min(m, red(yy, x));
            columnMin[static_cast<size_t>(x)] = m;
        }
        const bool interiorRow = y >= b && y < height - b;
        uint16_t* irRow = infrared + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < width; ++x) {
            const size_t x0 = static_cast<size_t>(std::max(x - 1, 0));
            const size_t x1 = static_cast<size_t>(std::min(x + 1, width - 1));
            uint16_t m = columnMin[x0];
            for (size_t xx = x0 + 1; xx <= x1; ++xx)
                m = std::min(m, columnMin[xx]);
            // A pixel exactly on the line keeps d = 0.05 and lands on the background. With maxI
            // 60000, a density of 0.30 against a predicted 0.10 gives d = 0.25 and the value
            // 33740.
            const double d = std::max(yOf[irRow[x]] - (r.slope * xOf[m] + r.intercept) + kBackgroundDensity, 0.0);
            const double value = std::min(maxI * std::pow(10.0, -d), 65535.0);
            irRow[x] = static_cast<uint16_t>(value + 0.5);
            if (interiorRow && x >= b && x < width - b)
                q += (value - r.background) * (value - r.background);
        }
    }
    r.noise = std::sqrt(q / static_cast<double>(used));
    r.outcome = Outcome::kCleaned;
    return kErrNone;
}

ImageEdges findImageEdge(const uint16_t* image, int32_t width, int32_t height, int32_t samplesPerPixel,
                         ptrdiff_t rowStride)
{
    ImageEdges e;
    if (width <= 0 || height <= 0)
        return e;
    auto red = [&](int32_t y, int32_t x) { return image[y * rowStride + static_cast<ptrdiff_t>(x) * samplesPerPixel] != 0; };
    auto byRow = [&](int32_t y, int32_t x) { return red(y, x); };
    // Swapping the arguments lets the same scan walk columns, so that top and bottom follow the
    // rules of left and right.
    auto byColumn = [&](int32_t x, int32_t y) { return red(y, x); };
    e.left = scanEdge(height, width, true, byRow);
    e.right = scanEdge(height, width, false, byRow);
    e.top = scanEdge(width, height, true, byColumn);
    e.bottom = scanEdge(width, height, false, byColumn);
    return e;
}

bool computeConfidence(uint16_t* samples, size_t count, double background, double noise, double t1, double t2)
{
    const RampTable ramp(static_cast<int32_t>(std::trunc(100.0 * t1)), static_cast<int32_t>(std::trunc(100.0 * t2)));
    if (!ramp.valid())
        return false;
    // For a background of 50000 and a noise of 200 the scale is 0.5, and a sample of 49900 gets z
    // = -50, half a noise unit below the background.
    const double scale = 100.0 / std::max(noise, 1.0);
    for (size_t i = 0; i < count; ++i) {
        const double z = std::trunc((samples[i] - background) * scale);
        const double clamped = std::clamp(z, -1e9, 1e9); // stays finite and in range for the lookup
        samples[i] = static_cast<uint16_t>(ramp.lookup(static_cast<int64_t>(clamped)) * 255.0);
    }
    return true;
}

} // namespace vortal::ir
