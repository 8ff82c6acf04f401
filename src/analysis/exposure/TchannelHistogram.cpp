/*
 * Keeps the counts of one channel and answers questions about them by walking the bins anew on
 * each call; no sum is cached, so counts may change freely between calls. The functions on a value
 * scale convert to or from a bin index and leave the counting to the bin functions. `mapThrough`
 * refills the histogram from another one as a tone curve would move its samples. A size of 0
 * stands for missing counts, and each function handles it before touching the array.
 */
#include "analysis/exposure/TchannelHistogram.h"

#include "core/base/Saturate.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace vortal {

namespace {

constexpr double kFullPercent = 100.0;
constexpr double kRoundHalf = 0.5;
/// The shift of `mapThrough` is taken modulo this.
constexpr int32_t kShiftModulo = 32;

/// The percentage held within 0..100; NaN counts as 0.
double usablePercent(double percent)
{
    // The negated comparison also catches NaN, for which every comparison is false.
    if (!(percent >= 0.0))
        return 0.0;
    return std::min(percent, kFullPercent);
}

} // namespace

TchannelHistogram::TchannelHistogram(int32_t bins)
{
    if (bins < 1)
        return;
    // The trailing parentheses set the counts to 0. The size is stored only once the memory
    // exists, so a size above 0 implies a valid array.
    m_bins.reset(new (std::nothrow) int64_t[static_cast<size_t>(bins)]());
    if (m_bins)
        m_size = bins;
}

void TchannelHistogram::clear()
{
    std::fill_n(m_bins.get(), m_size, int64_t{0});
}

int64_t TchannelHistogram::getBin(int32_t bin) const
{
    // As unsigned, a negative bin becomes a huge number, so one comparison rejects both ends.
    return static_cast<uint32_t>(bin) < static_cast<uint32_t>(m_size) ? m_bins[static_cast<uint32_t>(bin)]
                                                                      : 0;
}

int64_t TchannelHistogram::total() const
{
    int64_t sum = 0;
    for (int32_t i = 0; i < m_size; ++i)
        sum += m_bins[static_cast<uint32_t>(i)];
    return sum;
}

double TchannelHistogram::mean() const
{
    const int64_t count = total();
    if (count == 0)
        return 0.0;
    double weighted = 0.0;
    for (int32_t i = 0; i < m_size; ++i)
        weighted += static_cast<double>(i) * static_cast<double>(m_bins[static_cast<uint32_t>(i)]);
    return weighted / static_cast<double>(count);
}

double TchannelHistogram::cumulativePercent(int32_t bin) const
{
    const int64_t count = total();
    if (m_size == 0 || count == 0)
        return 0.0;
    // The clamp needs at least one bin, which the test above ensures.
    const int32_t last = std::clamp(bin, 0, m_size - 1);
    int64_t below = 0;
    for (int32_t i = 0; i <= last; ++i)
        below += m_bins[static_cast<uint32_t>(i)];
    return kFullPercent * static_cast<double>(below) / static_cast<double>(count);
}

int32_t TchannelHistogram::binFromTop(double percent) const
{
    if (m_size == 0)
        return 0;
    const double threshold = static_cast<double>(total()) * (usablePercent(percent) / kFullPercent);
    double running = 0.0;
    // Counts 5, 0, 3, 2 with 30 percent give a threshold of 3; the running count goes 2, 5 and the
    // answer is bin 2. A threshold of 0 is met at the first bin visited, even if that bin is
    // empty.
    for (int32_t i = m_size - 1; i >= 0; --i) {
        running += static_cast<double>(m_bins[static_cast<uint32_t>(i)]);
        if (!(running < threshold))
            return i;
    }
    return 0;
}

int32_t TchannelHistogram::binFromBottom(double percent) const
{
    if (m_size == 0)
        return 0;
    const double threshold = static_cast<double>(total()) * (usablePercent(percent) / kFullPercent);
    double running = 0.0;
    for (int32_t i = 0; i < m_size; ++i) {
        running += static_cast<double>(m_bins[static_cast<uint32_t>(i)]);
        if (!(running < threshold))
            return i;
    }
    return m_size - 1;
}

double TchannelHistogram::cumulativePercentAt(int32_t value, int32_t range) const
{
    // The half rounds to the nearest bin: with 4096 bins over 65536, value 1000 gives 62.5 + 0.5 =
    // 63. Value 65535 gives 4096, which `cumulativePercent` clamps to the last bin.
    const double scaled = static_cast<double>(value) / static_cast<double>(range) * m_size + kRoundHalf;
    return cumulativePercent(saturateCast<int32_t>(scaled));
}

int32_t TchannelHistogram::valueFromTop(double percent, int32_t range) const
{
    if (m_size == 0)
        return 0;
    // The product is formed in double, so a large bin times a large range cannot overflow an
    // integer.
    return saturateCast<int32_t>(static_cast<double>(binFromTop(percent)) * range / m_size + kRoundHalf);
}

int32_t TchannelHistogram::valueFromBottom(double percent, int32_t range) const
{
    if (m_size == 0)
        return 0;
    return saturateCast<int32_t>(static_cast<double>(binFromBottom(percent)) * range / m_size + kRoundHalf);
}

double TchannelHistogram::meanValue(int32_t range) const
{
    if (m_size == 0)
        return 0.0;
    return mean() * range / m_size;
}

void TchannelHistogram::mapThrough(const Ttonemap& curve, const TchannelHistogram& source)
{
    if (m_size == 0)
        return;
    // A source that is this histogram is read from a copy, since clearing comes first.
    std::vector<int64_t> copy;
    const bool self = &source == this;
    if (self)
        copy.assign(m_bins.get(), m_bins.get() + m_size);
    const auto sourceBin = [&](int32_t i) -> int64_t {
        if (self)
            return copy[static_cast<size_t>(i)];
        return source.getBin(i);
    };

    // A ratio that is no power of two is rounded on the log scale: 3 gives 1.58 + 0.5, so shift 2.
    const int32_t ratio = curve.size() / m_size;
    // log2 of the ratio, rounded; a curve shorter than the histogram gives log 0, whose shift is 0.
    const int32_t shift =
        ratio > 0 ? saturateCast<int32_t>(std::log(ratio) / std::log(2.0) + kRoundHalf) % kShiftModulo : 0;
    clear();
    for (int32_t i = 0; i < m_size; ++i) {
        const int64_t count = sourceBin(i);
        if (count == 0)
            continue;
        // Curve indices are 16 bits wide and would wrap beyond 65535; 4096 bins with shift 4 reach
        // 65520 at most.
        const auto index = static_cast<uint16_t>(static_cast<uint32_t>(i) << shift);
        const int32_t target = std::min<int32_t>(curve.get(index) >> shift, m_size - 1);
        // Counts are added because several bins can share a target, as where the curve is flat.
        m_bins[static_cast<uint32_t>(target)] += count;
    }
}

} // namespace vortal
