#pragma once

#include <cstdint>
#include <memory>

namespace vortal {

class Ttonemap;

/// A histogram of one channel as the automatic analysers keep it: a fixed number of 64-bit counts and the
/// statistics they read (total, mean, cumulative percentage, the bin at which a percentage is reached from
/// either end), plus the prediction of the histogram after a tone curve.
///
/// With `size` bins over a value scale 0..range, bin i stands for the values whose scaled index is i (the
/// analysers use 4096 bins for 16-bit values shifted right by 4).
///
/// A histogram whose counts could not be allocated has size 0: it ignores `add` and answers 0 to every
/// statistic. Percentages outside 0..100 count as the nearer end, NaN as 0. Not thread-safe; no virtuals.
class TchannelHistogram
{
public:
    /// `bins` counts, all 0. A size below 1, or counts that cannot be allocated, give size 0.
    explicit TchannelHistogram(int32_t bins);

    TchannelHistogram(const TchannelHistogram&) = delete;
    TchannelHistogram& operator=(const TchannelHistogram&) = delete;

    int32_t size() const { return m_size; }

    /// Counts one sample in `bin`; a bin outside 0..size-1 changes nothing. The analysers' per-sample step.
    void add(int32_t bin)
    {
        if (static_cast<uint32_t>(bin) < static_cast<uint32_t>(m_size))
            ++m_bins[static_cast<uint32_t>(bin)];
    }
    /// Counts one sample in `bin`; the caller guarantees 0 <= bin < size (a value shifted into the range
    /// of a histogram of known size).
    void addUnchecked(int32_t bin) { ++m_bins[static_cast<uint32_t>(bin)]; }
    /// Every count 0.
    void clear();

    /// The count of `bin`, 0 outside 0..size-1.
    int64_t getBin(int32_t bin) const;
    /// The count of `bin`; the caller guarantees 0 <= bin < size.
    int64_t getBinUnchecked(int32_t bin) const { return m_bins[static_cast<uint32_t>(bin)]; }

    /// The sum of all counts.
    int64_t total() const;
    /// The mean bin index: sum of i x count(i) / total (double); 0 for an empty histogram.
    double mean() const;
    /// 100 x (counts of bins 0..bin) / total, with bin clamped to 0..size-1; 0 without bins or samples.
    double cumulativePercent(int32_t bin) const;
    /// Walking down from the top bin, the first bin at which the running count reaches `percent` of the
    /// total: size - 1 for percent 0 and for an empty histogram; 0 without bins.
    int32_t binFromTop(double percent) const;
    /// The same walk up from bin 0: 0 for percent 0.
    int32_t binFromBottom(double percent) const;

    // The same on a value scale 0..range (typically 65535 or 65536).
    /// cumulativePercent(trunc(value / range x size + 0.5)).
    double cumulativePercentAt(int32_t value, int32_t range) const;
    /// trunc(binFromTop(percent) x range / size + 0.5); 0 without bins.
    int32_t valueFromTop(double percent, int32_t range) const;
    /// trunc(binFromBottom(percent) x range / size + 0.5); 0 without bins.
    int32_t valueFromBottom(double percent, int32_t range) const;
    /// mean() x range / size, not rounded; 0 without bins.
    double meanValue(int32_t range) const;

    /// Makes this histogram the prediction of `source` after the tone curve. With a curve of n entries the
    /// shift is log2(n / size) rounded (n / size in integers; 0 when the curve is shorter than the
    /// histogram), and bin i moves to curve(i << shift) >> shift: a 65536-entry curve over 4096 bins reads
    /// entry 16 i and divides the value by 16. The curve is read through its clamped lookup, bins that
    /// `source` lacks count 0, and targets beyond the last bin go to the last bin. `source` may be this.
    void mapThrough(const Ttonemap& curve, const TchannelHistogram& source);

protected:
    /// Adds `count` samples to `bin` (outside 0..size-1 nothing).
    void addCount(int32_t bin, int64_t count)
    {
        if (static_cast<uint32_t>(bin) < static_cast<uint32_t>(m_size))
            m_bins[static_cast<uint32_t>(bin)] += count;
    }

private:
    int32_t m_size = 0;
    std::unique_ptr<int64_t[]> m_bins;
};

} // namespace vortal
