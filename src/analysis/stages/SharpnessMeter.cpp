/*
 * Reduces an image, fed line by line, to one sharpness figure. One filter runs along evenly spaced
 * lines and an array of filters runs down evenly spaced columns, both inside a margin, each adding
 * up edges, samples and ratios. `setup` comes first, then `addLine` for the lines in order; the
 * image's last line gathers the totals and frees the column filters, and until then `result` is 0.
 */
#include "analysis/stages/SharpnessMeter.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vortal {

// Feeds back its last three outputs, newest first in `m_h`. The difference history `m_d` is not
// moved here: the caller shifts d in afterwards, so that d is not also taken as its own
// predecessor.
float EdgeRatioFilter::highPass(float d)
{
    const float h = highPassOf(d, m_d[0], m_d[1], m_d[2], m_h[0], m_h[1], m_h[2]);
    m_h = {h, m_h[0], m_h[1]};
    return h;
}

float EdgeRatioFilter::bandPass(float d)
{
    const float b = bandPassOf(d, m_d[0], m_d[1], m_d[2], m_b[0], m_b[1], m_b[2]);
    m_b = {b, m_b[0], m_b[1]};
    return b;
}

void EdgeRatioFilter::process(float x)
{
    Run r = load();
    step(r, x);
    store(r, 1);
}

// Restarts the filter state from seven samples, which give six differences. The counts are left
// alone, so the line filter can be primed afresh on each measured line while its sums run on over
// the image.
void EdgeRatioFilter::prime(const std::array<float, 7>& x)
{
    m_d = {};
    m_h = {};
    m_b = {};
    // The high-pass over all six differences.
    for (size_t i = 0; i < 6; ++i) {
        const float d = x[i] - x[i + 1];
        (void)highPass(d);
        m_d = {d, m_d[0], m_d[1]};
    }
    // The band-pass over the last three, as if its earlier inputs were 0.
    const std::array<float, 3> kept = m_d;
    // Cleared so that the band-pass starts from zero history instead of the differences it is
    // about to be fed.
    m_d = {};
    for (size_t i = 3; i < 6; ++i) {
        const float d = x[i] - x[i + 1];
        (void)bandPass(d);
        m_d = {d, m_d[0], m_d[1]};
    }
    m_d = kept;
    m_previous = x[6];
}

void EdgeRatioFilter::resetCounts()
{
    m_ratioSum = 0.0f;
    m_edges = 0;
    m_samples = 0;
}

void SharpnessMeter::setup(const TimageMap& map)
{
    m_height = map.height();
    m_width = map.width();
    m_samples = static_cast<int32_t>(map.samples());
    const int32_t innerWidth = m_width - 2 * (m_width / kMarginDivisor);
    const int32_t innerHeight = m_height - 2 * (m_height / kMarginDivisor);
    m_gridStep = 10;
    // A short side gets a finer grid: an inner area of 2000 x 3000 gives 2000 / 256 + 1 = 8. The
    // result stays within 1 to 10.
    if (innerWidth / 10 < 256 || innerHeight / 10 < 256)
        m_gridStep = std::max(std::min(innerWidth, innerHeight), 0) / 256 + 1;
    // Must precede the column count, which it sets to 0.
    reset();
    // At inner width 2000 and step 8 this is 249 columns, the last at offset 1984, inside the
    // margin.
    m_columnCount = innerWidth / m_gridStep - 1;
    if (m_columnCount >= 1) {
        try {
            m_columnFilters.assign(static_cast<size_t>(m_columnCount), EdgeRatioFilter{});
            m_warmUp.assign(static_cast<size_t>(m_columnCount) * kWarmUp, 0);
        } catch (const std::bad_alloc&) {
            // Sets the column count back to 0, so `addLine` skips the column part.
            reset(); // lines only
        }
    } else {
        m_columnCount = 0;
    }
    // `addLine` increments before use, so the first line gets index 0.
    m_lineIndex = -1;
    m_verticalIndex = -1;
    m_edgeTotal = 0;
    m_sampleTotal = 0;
    m_ratioTotal = 0.0f;
}

void SharpnessMeter::reset()
{
    std::vector<EdgeRatioFilter>().swap(m_columnFilters);
    std::vector<uint16_t>().swap(m_warmUp);
    m_columnCount = 0;
    m_lineFilter.resetCounts();
}

float SharpnessMeter::value(const uint16_t* line, int32_t x) const
{
    const uint16_t* p = line + static_cast<size_t>(x) * static_cast<size_t>(m_samples);
    if (m_samples == 1)
        return static_cast<float>(p[0]);
    return static_cast<float>(luminance(p[0], p[1], p[2]));
}

void SharpnessMeter::addLine(const uint16_t* line)
{
    ++m_lineIndex;
    // The last line's pixels are not read; it only closes the measurement. The totals are copied
    // before `reset`, which clears the line filter's counts and drops the column filters.
    if (m_lineIndex == m_height - 1) {
        m_edgeTotal = m_lineFilter.edgeCount();
        m_sampleTotal = m_lineFilter.sampleCount();
        m_ratioTotal = m_lineFilter.ratioSum();
        for (const EdgeRatioFilter& f : m_columnFilters) {
            m_edgeTotal += f.edgeCount();
            m_sampleTotal += f.sampleCount();
            m_ratioTotal += f.ratioSum();
        }
        reset();
        return;
    }
    const int32_t mH = m_height / kMarginDivisor;
    const int32_t mW = m_width / kMarginDivisor;
    const int32_t s = m_sampleStep;
    // The primed line filter reads pixel mW + 6s: it must lie inside the line.
    if (line == nullptr || m_lineIndex < mH || m_height - m_lineIndex < mH || mW + 6 * s >= m_width)
        return;
    if ((m_lineIndex - mH) % m_gridStep == 0) {
        std::array<float, 7> first{};
        for (int32_t k = 0; k < 7; ++k)
            first[static_cast<size_t>(k)] = value(line, mW + k * s);
        m_lineFilter.prime(first);
        // Priming used the pixels up to mW + 6s, so filtering goes on at mW + 7s. The count rounds
        // up: from 114 to 119 in steps of 2 gives 3 pixels, 114, 116 and 118.
        const int32_t from = mW + 7 * s, to = m_width - mW;
        const int32_t count = from < to ? (to - from + s - 1) / s : 0;
        if (m_samples == 1)
            m_lineFilter.processEach(count, [line, from, s](int32_t k) {
                return static_cast<float>(line[from + k * s]);
            });
        else
            m_lineFilter.processEach(count, [line, from, s, spp = static_cast<size_t>(m_samples)](int32_t k) {
                const uint16_t* p = line + static_cast<size_t>(from + k * s) * spp;
                return static_cast<float>(luminance(p[0], p[1], p[2]));
            });
    }
    // Columns are sampled every s lines, the same spacing as along a line. All columns share
    // `m_verticalIndex`: the first rows are only stored, the next one primes each filter with
    // them, and later rows are filtered one by one.
    if ((m_lineIndex - mH) % s == 0 && m_columnCount > 0) {
        ++m_verticalIndex;
        for (int32_t c = 0; c < m_columnCount; ++c) {
            const float v = value(line, mW + c * m_gridStep);
            uint16_t* warm = m_warmUp.data() + static_cast<size_t>(c) * kWarmUp;
            if (m_verticalIndex < kWarmUp) {
                warm[m_verticalIndex] = static_cast<uint16_t>(v);
            } else if (m_verticalIndex == kWarmUp) {
                m_columnFilters[static_cast<size_t>(c)].prime(
                    {static_cast<float>(warm[0]), static_cast<float>(warm[1]), static_cast<float>(warm[2]),
                     static_cast<float>(warm[3]), static_cast<float>(warm[4]), static_cast<float>(warm[5]), v});
            } else {
                m_columnFilters[static_cast<size_t>(c)].process(v);
            }
        }
    }
}

float SharpnessMeter::result() const
{
    // Too few edges give 0. With 40000 samples 0.2 percent is only 80, so the floor of 100
    // decides; with 1000000 samples even 1500 edges are not enough. The first test also rules out
    // dividing by zero edges.
    if (m_edgeTotal > 100 && m_edgeTotal > static_cast<int32_t>(0.002 * m_sampleTotal))
        return m_ratioTotal / static_cast<float>(m_sampleStep * m_sampleStep * m_edgeTotal);
    return 0.0f;
}

} // namespace vortal
