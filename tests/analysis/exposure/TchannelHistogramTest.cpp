/*
 * Checks a histogram's counts, percentiles, means and curve predictions against answers worked out
 * independently. Percentile and mean results are compared with a sorted list of the same samples,
 * and mapThrough with samples sent through the curve one at a time. Hand-worked cases cover what
 * random data misses: empty and zero-size histograms, bins and percentages out of range, curves of
 * other lengths and counts too large for int32_t. Percentiles are walked from either end, so each
 * case has a bottom and a top answer.
 */
#include "analysis/exposure/TchannelHistogram.h"

#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace vortal {
namespace {

constexpr int32_t kBins = 4096;

/// The statistics worked out from a plain sorted list of the samples' bins.
struct Reference
{
    std::vector<int32_t> sorted;

    // The number of samples to reach, kept as a fraction; the callers round it up.
    double threshold(double percent) const { return static_cast<double>(sorted.size()) * (percent / 100.0); }
    // Finds the lowest bin at which the running count reaches the threshold. With 777 samples, 0.5
    // % is 3.885, so the fourth sample decides, at index 3. The early return also covers an empty
    // list, which must not be indexed. Percentages above 100 would index past the end.
    int32_t fromBottom(double percent) const
    {
        const double t = threshold(percent);
        if (t <= 0.0)
            return 0;
        return sorted[static_cast<size_t>(std::ceil(t)) - 1];
    }
    int32_t fromTop(double percent) const
    {
        const double t = threshold(percent);
        if (t <= 0.0)
            return kBins - 1;
        // Counts back from the end: at 100 % the index is 0, the lowest sample.
        return sorted[sorted.size() - static_cast<size_t>(std::ceil(t))];
    }
    double cumulative(int32_t bin) const
    {
        if (sorted.empty())
            return 0.0;
        // upper_bound stops after the last sample equal to bin, so the bin itself is included in
        // the share.
        const auto upTo = std::upper_bound(sorted.begin(), sorted.end(), bin) - sorted.begin();
        return 100.0 * static_cast<double>(upTo) / static_cast<double>(sorted.size());
    }
    double mean() const
    {
        if (sorted.empty())
            return 0.0;
        return std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
    }
};

/// Histogram and reference filled with the same samples.
struct Filled
{
    TchannelHistogram histogram{kBins};
    Reference reference;

    // Only bins in 0..4095 may be passed: the histogram drops others while the list would keep
    // them, and the two would no longer match.
    void add(int32_t bin)
    {
        histogram.add(bin);
        reference.sorted.push_back(bin);
    }
    // Must run after the last add and before a percentile or cumulative query, since those rely on
    // sorted order.
    void finish() { std::sort(reference.sorted.begin(), reference.sorted.end()); }
};

TEST(TchannelHistogram, StatisticsMatchASortedListOfTheSamples)
{
    std::mt19937 random(7);
    const double percents[] = {0.0, 0.001, 0.5, 1.0, 12.5, 33.3, 50.0, 99.0, 99.99, 100.0};
    for (int shape = 0; shape < 4; ++shape) {
        Filled f;
        if (shape == 1) { // one bin
            for (int i = 0; i < 777; ++i)
                f.add(2500);
        } else if (shape == 2) { // random over the whole scale
            std::uniform_int_distribution<int32_t> any(0, kBins - 1);
            for (int i = 0; i < 20000; ++i)
                f.add(any(random));
        } else if (shape == 3) { // a lumpy, narrow distribution with long empty stretches
            std::normal_distribution<double> lump(3000.0, 40.0);
            for (int i = 0; i < 5001; ++i)
                f.add(std::clamp(static_cast<int32_t>(lump(random)), 0, kBins - 1));
            // One sample at each end, far from the lump. At 0.001 % the threshold is 0.05 of 5003
            // samples, which rounds up to one, so the answers are bins 0 and 4095; at 0.5 % the
            // walk has to cross the gap into the lump.
            f.add(0);
            f.add(kBins - 1);
        } // shape 0: empty
        f.finish();
        const TchannelHistogram& h = f.histogram;
        SCOPED_TRACE(shape);
        EXPECT_EQ(h.total(), static_cast<int64_t>(f.reference.sorted.size()));
        EXPECT_NEAR(h.mean(), f.reference.mean(), 1e-9);
        for (double p : percents) {
            EXPECT_EQ(h.binFromBottom(p), f.reference.fromBottom(p)) << p;
            EXPECT_EQ(h.binFromTop(p), f.reference.fromTop(p)) << p;
        }
        // The ends of the scale, and bins on either side of the single bin 2500 and of the lump's
        // centre at 3000.
        for (int32_t bin : {0, 1, 2499, 2500, 2999, 3000, 3001, 4094, 4095})
            EXPECT_NEAR(h.cumulativePercent(bin), f.reference.cumulative(bin), 1e-9) << bin;
    }
}

TEST(TchannelHistogram, EdgeCases)
{
    TchannelHistogram h(kBins);
    // One past the end and one before the start: both are dropped without being counted, and
    // reading such bins gives 0.
    h.add(4096);
    h.add(-1);
    EXPECT_EQ(h.total(), 0);
    EXPECT_EQ(h.getBin(4096), 0);
    EXPECT_EQ(h.getBin(-5), 0);
    EXPECT_EQ(h.mean(), 0.0);
    EXPECT_EQ(h.meanValue(65535), 0.0);
    EXPECT_EQ(h.binFromTop(50.0), 4095); // empty: the walk ends at once
    EXPECT_EQ(h.binFromBottom(50.0), 0);
    EXPECT_EQ(h.cumulativePercent(100), 0.0);

    for (int i = 0; i < 5; ++i)
        h.add(10);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double percent;
        int32_t fromBottom;
        int32_t fromTop;
    };
    // Percentages outside 0..100 count as the nearer end, NaN as 0.
    const Case cases[] = {
        {0.0, 0, 4095},  {1e-9, 10, 10},  {50.0, 10, 10}, {100.0, 10, 10},
        {150.0, 10, 10}, {-5.0, 0, 4095}, {nan, 0, 4095}, {std::numeric_limits<double>::infinity(), 10, 10}};
    // Even 1e-9 % asks for more than nothing and so finds bin 10, while exactly 0 stays at the end
    // of the scale where the walk starts.
    for (const Case& c : cases) {
        EXPECT_EQ(h.binFromBottom(c.percent), c.fromBottom) << c.percent;
        EXPECT_EQ(h.binFromTop(c.percent), c.fromTop) << c.percent;
    }
    EXPECT_EQ(h.cumulativePercent(5000), 100.0);
    EXPECT_EQ(h.cumulativePercent(9), 0.0);
    EXPECT_EQ(h.cumulativePercent(-3), 0.0);
    EXPECT_EQ(h.getBinUnchecked(10), 5);
    EXPECT_EQ(h.mean(), 10.0);
    // Bin 10 of 4096 on a scale of 65536 is 10 x 16 = 160.
    EXPECT_DOUBLE_EQ(h.meanValue(65536), 160.0);
    EXPECT_EQ(h.cumulativePercentAt(160, 65536), 100.0); // 160 / 65536 x 4096 = bin 10
    EXPECT_EQ(h.cumulativePercentAt(150, 65536), 0.0);   // bin 9 (9.375 + 0.5)
    EXPECT_EQ(h.cumulativePercentAt(5, 0), 100.0);       // a range of 0 reads the last bin

    TchannelHistogram top(kBins); // the top 1 % begins at bin 4000
    for (int i = 0; i < 99; ++i)
        top.add(100);
    top.add(4000);
    // One sample of 100 is exactly 1 %, so the walk stops at bin 4000: 4000 x 65535 / 4096 + 0.5 =
    // 63999.52, cut to 63999.
    EXPECT_EQ(top.valueFromTop(1.0, 65535), 63999);
    EXPECT_EQ(top.valueFromBottom(50.0, 65535), 1600); // trunc(100 x 65535 / 4096 + 0.5)

    h.clear();
    EXPECT_EQ(h.total(), 0);

    // Without bins there is no last bin to return, so the walk from the top must give 0 and not
    // -1.
    TchannelHistogram none(0);
    none.add(0);
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.binFromTop(10.0), 0);
    EXPECT_EQ(none.valueFromBottom(10.0, 65535), 0);
    EXPECT_EQ(none.cumulativePercent(0), 0.0);
    EXPECT_EQ(none.meanValue(65535), 0.0);
}

/// A source histogram over random 16-bit samples whose low four bits are 0, so that every sample is the
/// value 16 i of its bin i: mapping the samples one by one through the curve is the independent answer.
void expectPredictionOfSamples(const Ttonemap& curve)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> any(0, kBins - 1);
    TchannelHistogram source(kBins), expected(kBins), predicted(kBins);
    for (int i = 0; i < 30000; ++i) {
        const int32_t bin = any(random);
        source.add(bin);
        // 65536 entries over 4096 bins make 16 entries a bin, hence the factor 16 going in and the
        // shift by 4 coming out.
        expected.add(curve.get(bin * 16) >> 4);
    }
    predicted.mapThrough(curve, source);
    // A failed ASSERT leaves only this helper, at the first wrong bin; the calling test goes on
    // with its next curve.
    for (int32_t b = 0; b < kBins; ++b)
        ASSERT_EQ(predicted.getBin(b), expected.getBin(b)) << "bin " << b;
}

TEST(TchannelHistogram, MapThroughPredictsTheSamplesAfterTheCurve)
{
    Ttonemap stretch(65536, Ttonemap::kPlain);
    stretch.makeStretch(5000, 40000); // asymmetric: entry i and entry 16 i differ
    expectPredictionOfSamples(stretch);
    Ttonemap gamma(65536, Ttonemap::kPlain);
    gamma.makeGamma(2.2);
    expectPredictionOfSamples(gamma);

    TchannelHistogram source(kBins), out(kBins);
    // Fills every third bin with 1 to 5 samples (bin 3 gets 4, bin 6 gets 2), so a shifted or
    // swapped bin shows up.
    for (int32_t b = 0; b < kBins; b += 3)
        for (int32_t n = 0; n <= b % 5; ++n)
            source.add(b);
    Ttonemap identity(65536, Ttonemap::kPlain);
    out.mapThrough(identity, source);
    Ttonemap inverse(65536, Ttonemap::kPlain);
    // Bin b reads entry 16 b and lands in bin 4095 - b: for bin 3, 65535 - 48 = 65487, and 65487
    // >> 4 = 4092.
    for (int32_t v = 0; v < 65536; ++v)
        inverse.set(v, static_cast<uint16_t>(65535 - v));
    TchannelHistogram mirrored(kBins);
    mirrored.mapThrough(inverse, source);
    for (int32_t b = 0; b < kBins; ++b) {
        ASSERT_EQ(out.getBin(b), source.getBin(b)) << b;
        ASSERT_EQ(mirrored.getBin(kBins - 1 - b), source.getBin(b)) << b;
    }

    // A histogram may predict itself.
    out.mapThrough(inverse, out);
    // Before the call out equalled source, so the mirrored result is expected again. Writing into
    // bins still to be read would mix old and new counts.
    for (int32_t b = 0; b < kBins; ++b)
        ASSERT_EQ(out.getBin(b), mirrored.getBin(b)) << b;
}

TEST(TchannelHistogram, MapThroughOtherCurveSizesStaysInTheTable)
{
    TchannelHistogram source(kBins);
    for (int32_t b = 0; b < kBins; ++b)
        source.add(b);

    // A 16384-entry curve over 4096 bins: shift 2, entry 4 i, value / 4.
    Ttonemap quarter(16384, Ttonemap::kPlain);
    quarter.makeStretch(1000, 9000);
    TchannelHistogram predicted(kBins), expected(kBins);
    predicted.mapThrough(quarter, source);
    for (int32_t b = 0; b < kBins; ++b)
        expected.add(quarter.get(b * 4) >> 2);
    for (int32_t b = 0; b < kBins; ++b)
        ASSERT_EQ(predicted.getBin(b), expected.getBin(b)) << b;

    // A curve shorter than the histogram (shift 0): values above the last bin land in it; a source with
    // fewer bins counts the missing ones as 0.
    Ttonemap shortCurve(256, Ttonemap::kPlain);
    for (int32_t v = 0; v < 256; ++v)
        shortCurve.set(v, static_cast<uint16_t>(v * 200));
    TchannelHistogram small(100);
    for (int32_t b = 0; b < 100; ++b)
        small.add(b);
    TchannelHistogram wide(kBins);
    wide.mapThrough(shortCurve, small);
    // Bins 0 to 20 map to 0, 200, up to 4000, one sample each, and the other 79 share the last
    // bin, so no sample is lost.
    EXPECT_EQ(wide.total(), 100);
    EXPECT_EQ(wide.getBin(0), 1);
    EXPECT_EQ(wide.getBin(200), 1);
    EXPECT_EQ(wide.getBin(4000), 1);
    EXPECT_EQ(wide.getBin(kBins - 1), 79); // 21 x 200 = 4200 and above
    Ttonemap empty(0, Ttonemap::kPlain);
    wide.mapThrough(empty, source);
    // An empty curve sends all 4096 samples to bin 0. The count is exact, so the result of the
    // previous call must have been replaced and not added to.
    EXPECT_EQ(wide.getBin(0), kBins);
}

/// Reaches the bulk add that only tests use.
class BulkHistogram : public TchannelHistogram
{
public:
    using TchannelHistogram::addCount;
    using TchannelHistogram::TchannelHistogram;
};

TEST(TchannelHistogram, CountsBeyondThirtyTwoBits)
{
    BulkHistogram h(kBins);
    // Above 2,147,483,647, the largest int32_t, so neither a bin nor the total may be held in one.
    constexpr int64_t kMany = 3'000'000'000;
    h.addCount(4095, kMany);
    h.addCount(0, kMany / 3);
    h.add(0);
    EXPECT_EQ(h.getBin(4095), kMany);
    EXPECT_EQ(h.total(), kMany + kMany / 3 + 1);
    // The single extra sample in bin 0 moves the mean off 3071.25 by less than 1e-6, within the
    // tolerance.
    EXPECT_NEAR(h.mean(), 4095.0 * 3.0 / 4.0, 1e-5);
    EXPECT_NEAR(h.cumulativePercent(0), 25.0, 1e-6);
    // Bin 4095 holds just under 75 % of the samples: 74.9 % is met there, while 75.1 % has to walk
    // down to bin 0.
    EXPECT_EQ(h.binFromTop(74.9), 4095);
    EXPECT_EQ(h.binFromTop(75.1), 0);
    EXPECT_EQ(h.binFromBottom(25.0), 0);
    EXPECT_EQ(h.binFromBottom(25.1), 4095);

    Ttonemap inverse(65536, Ttonemap::kPlain);
    for (int32_t v = 0; v < 65536; ++v)
        inverse.set(v, static_cast<uint16_t>(65535 - v));
    TchannelHistogram mirrored(kBins);
    mirrored.mapThrough(inverse, h);
    // Large counts must move whole: entry 65520 gives 15, which is bin 0, and entry 0 gives 65535,
    // which is bin 4095.
    EXPECT_EQ(mirrored.getBin(0), kMany);
    EXPECT_EQ(mirrored.getBin(4095), kMany / 3 + 1);
}

} // namespace
} // namespace vortal
