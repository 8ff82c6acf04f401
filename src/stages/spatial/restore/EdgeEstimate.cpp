/*
 * Estimates one pixel from its neighbours by finding the direction of a local edge and averaging
 * along it. One pass over the window gathers both the weighted mean and the gradient votes, so
 * that the mean is ready whenever the directional path has to give up. The votes then fix the
 * slope of a line through the centre, and a shorter pass averages the pixels on it.
 */
#include "stages/spatial/restore/EdgeEstimate.h"

#include <cmath>
#include <cstdlib>

namespace vortal {

namespace {

int sign(int32_t v)
{
    return (v > 0) - (v < 0);
}

// Between the two limits the vote rises linearly, so that faint gradients have no say in the
// direction: for a step of 256 the limits are 768 and 7680, and a gradient of 4224 votes 0.5.
double gradientVote(double m, double step)
{
    const double a = 3.0 * step;
    const double b = 30.0 * step;
    if (m < a)
        return 0.0;
    if (m > b)
        return 1.0;
    return (m - a) / (b - a);
}

uint16_t truncate16(double v)
{
    // The negated test sends a NaN to 0 as well.
    if (!(v > 0.0))
        return 0;
    return v >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(v);
}

} // namespace

std::array<uint16_t, 3> estimateAlongEdge(const EdgePatch& p, int32_t r, double step)
{
    const int32_t s = p.samplesPerPixel;
    const int32_t g = s == 3 ? 1 : 0;
    auto sample = [&](int32_t dy, int32_t dx, int32_t c) {
        return static_cast<int32_t>(p.samples[dy * p.sampleRowStride + dx * s + c]);
    };
    auto flag = [&](int32_t dy, int32_t dx) { return p.flags[dy * p.flagRowStride + dx]; };
    auto weight = [&](int32_t dy, int32_t dx) { return p.flagWeights[flag(dy, dx)]; };

    double a[3] = {0, 0, 0};
    double wm = 0.0;
    double gsum = 0.0, ay = 0.0, ax = 0.0, sxy = 0.0;
    for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
            const double w = weight(dy, dx);
            if (w == 0.0)
                continue;
            // A difference against a pixel still awaiting repair would measure the defect and not
            // the picture, so it casts no vote; the pixel's own value still enters the mean below.
            if (flag(dy - 1, dx) != kFlagToRepair && flag(dy, dx - 1) != kFlagToRepair) {
                const int32_t gy = sample(dy, dx, g) - sample(dy - 1, dx, g);
                const int32_t gx = sample(dy, dx, g) - sample(dy, dx - 1, g);
                const double m = std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy);
                const double gw = gradientVote(m, step) * w;
                gsum += gw;
                if (m > 0.0) {
                    ay += gw * std::abs(gy) / m;
                    ax += gw * std::abs(gx) / m;
                    // Agreeing or opposing signs tell which diagonal the gradient follows, which
                    // the absolute components in ay and ax have lost.
                    sxy += gw * sign(gy) * sign(gx);
                }
            }
            for (int32_t c = 0; c < s; ++c)
                a[c] += sample(dy, dx, c) * w;
            wm += w;
        }
    }

    std::array<uint16_t, 3> out{};
    if (wm <= 0.0) {
        for (int32_t c = 0; c < s; ++c)
            out[static_cast<size_t>(c)] = static_cast<uint16_t>(sample(0, 0, c));
        return out;
    }
    double mean[3] = {0, 0, 0};
    for (int32_t c = 0; c < s; ++c)
        mean[c] = a[c] / wm;
    auto result = [&](const double* v) {
        for (int32_t c = 0; c < s; ++c)
            out[static_cast<size_t>(c)] = truncate16(v[c]);
        return out;
    };
    if (gsum < 2.0)
        return result(mean);
    ay /= gsum;
    ax /= gsum;
    const double d = sxy >= 0.0 ? 1.0 : -1.0;
    double line[3] = {0, 0, 0};
    double lsum = 0.0;
    const double spread = std::sqrt(2.0) * r;
    auto take = [&](int32_t i, int32_t j) { // i rows, j columns from the centre
        const double dist = std::sqrt(static_cast<double>(i * i + j * j));
        const double lw = weight(i, j) * (spread > 0.0 ? std::exp(-dist / spread) : 1.0);
        lsum += lw;
        for (int32_t c = 0; c < s; ++c)
            line[c] += sample(i, j, c) * lw;
    };
    // The line runs across the gradient and is walked along its longer axis, so that |t| is at
    // most 1 and no gap opens: equal ax and ay with d = 1 give t = -1, and column 2 takes row -2.
    if (ax <= ay) {
        if (ay <= 0.0)
            return result(mean);
        const double t = -(d * ax / ay);
        for (int32_t j = -r; j <= r; ++j) {
            const auto i = static_cast<int32_t>(std::trunc(j * t));
            if (i >= -r && i <= r)
                take(i, j);
        }
    } else {
        const double t = -(d * ay / ax);
        for (int32_t i = -r; i <= r; ++i) {
            const auto j = static_cast<int32_t>(std::trunc(i * t));
            if (j >= -r && j <= r)
                take(i, j);
        }
    }
    // The pixels on the line may all have weight 0 although others in the window are usable.
    if (lsum <= 0.00001)
        return result(mean);
    for (int32_t c = 0; c < s; ++c)
        line[c] /= lsum;
    return result(line);
}

} // namespace vortal
