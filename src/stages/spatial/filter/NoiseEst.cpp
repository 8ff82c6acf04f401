/*
 * Measures the disagreement between channels in a moving window of lines and averages it over a
 * box. setup allocates the buffers; each addLine then turns the oldest, middle and newest line of
 * the window into one statistic row, stores it in a ring and updates the per-column sums; noiseRow
 * slides a box along those sums. The sums stay right only if a ring row is unchanged between
 * entering and leaving them, so the order of steps in addLine matters.
 */
#include "stages/spatial/filter/NoiseEst.h"

#include "core/base/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace vortal {

namespace {

constexpr int32_t kMaxSamples = 4;

std::unique_ptr<uint16_t[]> zeroed(size_t values)
{
    std::unique_ptr<uint16_t[]> p(new (std::nothrow) uint16_t[values]);
    if (p)
        std::memset(p.get(), 0, values * sizeof(uint16_t));
    return p;
}

std::unique_ptr<uint16_t[]> buildRootTable()
{
    auto table = std::make_unique<uint16_t[]>(NoiseEst::kRootEntries);
    table[0] = 0;
    // The table ends where the root still fits 15 bits: the last entry, v = 196607, gives 32767.
    // An entry near the start: v = 3 gives sqrt(16384) = 128.
    for (uint32_t v = 1; v < NoiseEst::kRootEntries; ++v)
        table[v] = static_cast<uint16_t>(std::sqrt(static_cast<double>(v) * 16384.0 / 3.0));
    return table;
}

/// Second difference p + q - 2c.
inline int32_t second(int32_t p, int32_t q, int32_t c)
{
    return p + q - 2 * c;
}

} // namespace

const uint16_t* NoiseEst::rootTable()
{
    static const std::unique_ptr<uint16_t[]> table = buildRootTable();
    return table.get();
}

uint32_t NoiseEst::channelSpread(int32_t a, int32_t b, int32_t c)
{
    // Differences of 300, 0 and 0 have mean 100 and deviations 200, 100, 100; the squares add up
    // to 60000, and the shift leaves 3. Second differences of 16-bit samples reach 131070, so
    // their squares need 64 bits.
    const int32_t mean = (a + b + c) / 3;
    const auto d1 = static_cast<uint64_t>(std::abs(a - mean));
    const auto d2 = static_cast<uint64_t>(std::abs(b - mean));
    const auto d3 = static_cast<uint64_t>(std::abs(c - mean));
    return static_cast<uint32_t>(std::min<uint64_t>((d1 * d1 + d2 * d2 + d3 * d3) >> 14, kMaxSpread));
}

NoiseEst::NoiseEst()
{
    (void)rootTable();
}

NoiseEst::~NoiseEst() = default;

void NoiseEst::reset()
{
    // Swapping with an empty vector gives the memory back, which clear() would not. The zero width
    // set below is what makes isSetUp() false.
    std::vector<uint16_t>().swap(m_noiseRow);
    std::vector<std::unique_ptr<uint16_t[]>>().swap(m_window);
    std::vector<std::unique_ptr<uint16_t[]>>().swap(m_ring);
    std::vector<uint32_t>().swap(m_columnSums);
    m_linesAdded = m_samples = m_width = m_height = m_boxWidth = m_boxHeight = m_margin = 0;
}

Status NoiseEst::setup(int32_t width, int32_t height, int32_t samplesPerPixel, int32_t boxWidth,
                       int32_t boxHeight, int32_t delay, int32_t margin)
{
    reset();
    if (width < 1 || samplesPerPixel < 1 || samplesPerPixel > kMaxSamples || boxWidth < 1 || boxHeight < 1 ||
        margin < 1 || delay < margin)
        return LogError(kErrInvalid);
    // With delay 2, margin 2 and a box of 5 rows the height becomes 1, as no later statistic row
    // exists yet.
    if (delay < boxHeight / 2 + margin)
        boxHeight = 2 * (delay - margin) + 1;
    // The ring holds the box rows plus those waiting to enter it. Delay 7, margin 2 and box height
    // 5 give 8 rows: the newest belongs to line n - 2, and the box, rows 0 to 4, is centred on
    // line n - 7.
    const int32_t ring = delay - boxHeight / 2 - margin + boxHeight;
    const size_t w = static_cast<size_t>(width);
    try {
        m_noiseRow.assign(w, 0);
        m_columnSums.assign(w, 0);
        for (int32_t i = 0; i < 2 * margin; ++i) {
            m_window.push_back(zeroed(w * static_cast<size_t>(samplesPerPixel)));
            if (!m_window.back())
                throw std::bad_alloc();
        }
        for (int32_t i = 0; i < ring; ++i) {
            m_ring.push_back(zeroed(w));
            if (!m_ring.back())
                throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        reset();
        return LogError(kErrNoMemory);
    }
    // Set only after every allocation has succeeded, so a failed setup never looks usable.
    m_width = width;
    m_height = height;
    m_samples = samplesPerPixel;
    m_boxWidth = boxWidth;
    m_boxHeight = boxHeight;
    m_margin = margin;
    return kErrNone;
}

void NoiseEst::colourStatistic(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* out) const
{
    const uint16_t* root = rootTable();
    const int32_t s = m_samples;
    const int32_t k = m_margin * s;
    // The outer columns are not written; they keep the zeros from setup, also when the row is
    // recycled. A fourth sample is not read.
    for (int32_t x = m_margin; x < m_width - m_margin; ++x) {
        const int32_t p = x * s;
        int32_t h[3], d[3], v[3], ad[3];
        for (int32_t ch = 0; ch < 3; ++ch) {
            const int32_t centre = b[p + ch];
            h[ch] = second(b[p - k + ch], b[p + k + ch], centre);
            d[ch] = second(a[p - k + ch], c[p + k + ch], centre);
            v[ch] = second(a[p + ch], c[p + ch], centre);
            ad[ch] = second(a[p + k + ch], c[p - k + ch], centre);
        }
        // Along an edge the second differences stay small, so taking the least spread keeps edges
        // from counting as noise.
        const uint32_t least = std::min({channelSpread(h[0], h[1], h[2]), channelSpread(d[0], d[1], d[2]),
                                         channelSpread(v[0], v[1], v[2]), channelSpread(ad[0], ad[1], ad[2])});
        out[x] = root[least];
    }
}

void NoiseEst::greyStatistic(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* out) const
{
    const uint16_t* root = rootTable();
    const int32_t s = m_samples;
    const int32_t k = m_margin * s;
    for (int32_t x = m_margin; x < m_width - m_margin; ++x) {
        const int32_t p = x * s;
        // The three columns x - margin, x and x + margin stand in for channels here, and the three
        // lines do so below. Only the first sample of a pixel is read.
        const uint32_t vertical = channelSpread(second(a[p - k], c[p - k], b[p - k]), second(a[p], c[p], b[p]),
                                                second(a[p + k], c[p + k], b[p + k]));
        const uint32_t horizontal = channelSpread(second(a[p - k], a[p + k], a[p]), second(b[p - k], b[p + k], b[p]),
                                                  second(c[p - k], c[p + k], c[p]));
        out[x] = root[std::min(vertical, horizontal)];
    }
}

void NoiseEst::addLine(const uint16_t* line)
{
    if (!isSetUp() || line == nullptr)
        return;
    const size_t lineValues = static_cast<size_t>(m_width) * static_cast<size_t>(m_samples);
    const int32_t windowLines = 2 * m_margin;
    // The statistic needs lines n - 2 x margin, n - margin and n, so the first lines only fill the
    // window.
    if (m_linesAdded < windowLines) {
        std::memcpy(m_window[static_cast<size_t>(m_linesAdded)].get(), line, lineValues * sizeof(uint16_t));
        ++m_linesAdded;
        return;
    }
    const size_t w = static_cast<size_t>(m_width);
    // The oldest row must leave the sums before the rotation, because its buffer then receives the
    // new statistic.
    for (size_t x = 0; x < w; ++x)
        m_columnSums[x] -= m_ring.front()[x];
    std::rotate(m_ring.begin(), m_ring.begin() + 1, m_ring.end());
    uint16_t* newest = m_ring.back().get();
    const uint16_t* a = m_window.front().get();
    const uint16_t* b = m_window[static_cast<size_t>(m_margin)].get();
    if (m_samples >= 3)
        colourStatistic(a, b, line, newest);
    else
        greyStatistic(a, b, line, newest);
    // Added after the statistic is computed: when the ring is no longer than the box, this is the
    // row just written.
    const uint16_t* entering = m_ring[static_cast<size_t>(m_boxHeight - 1)].get();
    for (size_t x = 0; x < w; ++x)
        m_columnSums[x] += entering[x];
    std::rotate(m_window.begin(), m_window.begin() + 1, m_window.end());
    std::memcpy(m_window.back().get(), line, lineValues * sizeof(uint16_t));
    ++m_linesAdded;
}

const uint16_t* NoiseEst::noiseRow()
{
    if (!isSetUp())
        return nullptr;
    const int32_t h = m_boxWidth / 2;
    const int32_t last = m_width - 1;
    int64_t sum = 0;
    // Preloads the columns left of the first box's leading edge; the loop adds column x + h
    // itself.
    for (int32_t x = 0; x < std::min(h, m_width); ++x)
        sum += m_columnSums[static_cast<size_t>(x)];
    for (int32_t x = 0; x < m_width; ++x) {
        if (x + h <= last)
            sum += m_columnSums[static_cast<size_t>(x + h)];
        if (x - h - 1 >= 0)
            sum -= m_columnSums[static_cast<size_t>(x - h - 1)];
        // The box is cut at the image sides: for width 5, x = 0 averages columns 0 to 2, so it
        // divides by 3 columns. An even width of 4 also spans 5 columns.
        const int64_t columns = std::min(last, x + h) - std::max(0, x - h) + 1;
        m_noiseRow[static_cast<size_t>(x)] = static_cast<uint16_t>(sum / (columns * m_boxHeight));
    }
    return m_noiseRow.data();
}

} // namespace vortal
