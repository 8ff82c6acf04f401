#pragma once

#include "pipeline/frame/TimageMap.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vortal {

/// A high-pass and a band-pass filter run side by side over a sequence of samples (taken as floats) and
/// compared at strong edges. Both work on the first difference d = previous sample - sample:
///   high-pass h = 0.0317 (d - d3) - 0.0951 (d1 - d2) - (1.459 h1 + 0.9104 h2 + 0.1978 h3),
///   band-pass b = 0.0028982 (d + d3) + 0.0086946 (d1 + d2) - (-2.3741 b1 + 1.9294 b2 - 0.5321 b3),
/// with d1..d3, h1..h3 and b1..b3 the previous three values. Where |b| exceeds the edge threshold the edge
/// count grows and the ratio sum by h^2 / b^2, or by 2 where |h| >= sqrt(2) |b|. Single precision.
class EdgeRatioFilter
{
public:
    static constexpr float kEdgeThreshold = 2560.0f;

    /// Starts the filters on seven samples without counting: the high-pass runs over their six
    /// differences, the band-pass over the last three, both from zero history.
    void prime(const std::array<float, 7>& x);
    void process(float x);
    /// process(next(k)) for k = 0 .. count - 1, with the filters' state held in registers for the run.
    template <class Next>
    void processEach(int32_t count, Next&& next);
    float ratioSum() const { return m_ratioSum; }
    int32_t edgeCount() const { return m_edges; }
    int32_t sampleCount() const { return m_samples; }
    void resetCounts();

private:
    /// The filters' state while they run, taken from the members and put back.
    struct Run
    {
        float previous, ratioSum, threshold, sqrt2;
        float d0, d1, d2, h0, h1, h2, b0, b1, b2;
        int32_t edges;
    };
    Run load() const
    {
        return {m_previous, m_ratioSum, m_threshold, m_sqrt2, m_d[0], m_d[1], m_d[2], m_h[0], m_h[1],
                m_h[2],     m_b[0],     m_b[1],      m_b[2],  m_edges};
    }
    void store(const Run& r, int32_t samples)
    {
        m_previous = r.previous;
        m_ratioSum = r.ratioSum;
        m_d = {r.d0, r.d1, r.d2};
        m_h = {r.h0, r.h1, r.h2};
        m_b = {r.b0, r.b1, r.b2};
        m_edges = r.edges;
        m_samples += samples;
    }
    /// The filters' output for the difference d, with d0..d2 the previous three differences and h0..h2,
    /// b0..b2 the previous three outputs (newest first).
    static float highPassOf(float d, float d0, float d1, float d2, float h0, float h1, float h2)
    {
        return 0.0317f * (d - d2) - 0.0951f * (d0 - d1) - (1.459f * h0 + 0.9104f * h1 + 0.1978f * h2);
    }
    static float bandPassOf(float d, float d0, float d1, float d2, float b0, float b1, float b2)
    {
        return 0.0028982f * (d + d2) + 0.0086946f * (d0 + d1) - (-2.3741f * b0 + 1.9294f * b1 - 0.5321f * b2);
    }
    /// One sample through both filters and the edge count.
    static void step(Run& r, float x)
    {
        const float d = r.previous - x;
        r.previous = x;
        const float h = highPassOf(d, r.d0, r.d1, r.d2, r.h0, r.h1, r.h2);
        const float b = bandPassOf(d, r.d0, r.d1, r.d2, r.b0, r.b1, r.b2);
        r.h2 = r.h1;
        r.h1 = r.h0;
        r.h0 = h;
        r.b2 = r.b1;
        r.b1 = r.b0;
        r.b0 = b;
        r.d2 = r.d1;
        r.d1 = r.d0;
        r.d0 = d;
        const float ah = std::fabs(h);
        const float ab = std::fabs(b);
        if (ab > r.threshold) {
            ++r.edges;
            r.ratioSum += ah >= r.sqrt2 * ab ? 2.0f : (ah * ah) / (ab * ab);
        }
    }

    float highPass(float d);
    float bandPass(float d);

    float m_previous = 0.0f;
    float m_ratioSum = 0.0f;
    float m_threshold = kEdgeThreshold;
    float m_sqrt2 = 1.41421356f;
    int32_t m_edges = 0;
    int32_t m_samples = 0;
    std::array<float, 3> m_d{};
    std::array<float, 3> m_h{};
    std::array<float, 3> m_b{};
};

template <class Next>
void EdgeRatioFilter::processEach(int32_t count, Next&& next)
{
    Run r = load();
    for (int32_t k = 0; k < count; ++k)
        step(r, next(k));
    store(r, count > 0 ? count : 0);
}

/// Measures the sharpness of an image line by line on its central region (a sixth of the image left out
/// on every side), along every g-th line and down every g-th column (g = 10 on images of at least
/// 3840 x 3840 pixels, smaller below), with the filters seeing every s-th sample (the sample step, 1 or
/// 8). The value of a pixel is its sample for one sample a pixel, else (77 R + 150 G + 29 B) >> 8. The
/// result is the mean edge ratio over s^2, or 0 with 100 edges or fewer or edges at or below 0.2 per cent
/// of the samples. A meter whose column filters cannot be had measures along lines only.
class SharpnessMeter
{
public:
    static constexpr int32_t kMarginDivisor = 6;
    static constexpr int32_t kWarmUp = 6;

    explicit SharpnessMeter(int32_t sampleStep) : m_sampleStep(sampleStep) {}

    void setup(const TimageMap& map);
    /// The next line (its first sample); the last line of the image closes the measurement.
    void addLine(const uint16_t* line);
    float result() const;
    void reset();

    int32_t gridStep() const { return m_gridStep; }
    int32_t columnCount() const { return m_columnCount; }
    int32_t sampleStep() const { return m_sampleStep; }
    int32_t edgeTotal() const { return m_edgeTotal; }
    int32_t sampleTotal() const { return m_sampleTotal; }

    static uint32_t luminance(uint32_t r, uint32_t g, uint32_t b) { return (77 * r + 150 * g + 29 * b) >> 8; }

private:
    float value(const uint16_t* line, int32_t x) const;

    int32_t m_height = 0;
    int32_t m_width = 0;
    int32_t m_samples = 0;
    int32_t m_gridStep = 0;
    int32_t m_sampleStep;
    int32_t m_lineIndex = -1;
    int32_t m_verticalIndex = -1;
    int32_t m_columnCount = 0;
    std::vector<uint16_t> m_warmUp;
    EdgeRatioFilter m_lineFilter;
    std::vector<EdgeRatioFilter> m_columnFilters;
    int32_t m_edgeTotal = 0;
    int32_t m_sampleTotal = 0;
    float m_ratioTotal = 0.0f;
};

} // namespace vortal
