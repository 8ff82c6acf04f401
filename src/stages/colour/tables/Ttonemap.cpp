#include "stages/colour/tables/Ttonemap.h"

#include "core/base/Saturate.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vortal {

namespace {

/// `makeGamma` takes a gamma within kGammaIdentityLow..kGammaIdentityHigh (both included) as the
/// identity, and one within kGammaRepeatTolerance of its last gamma as a repeat.
constexpr double kGammaIdentityLow = 0.999;
constexpr double kGammaIdentityHigh = 1.001;
constexpr double kGammaRepeatTolerance = 0.001;
/// `applyGamma` leaves the curve alone for a gamma within kApplyGammaLow..kApplyGammaHigh (both included).
constexpr double kApplyGammaLow = 0.99;
constexpr double kApplyGammaHigh = 1.01;
/// Plain curves are drawn by `makeGamma` in this many segments, `applyGamma` in this many.
constexpr int32_t kGammaSegments = 256;
constexpr int32_t kApplyGammaSegments = 1024;
/// Fine curves are drawn by `makeGamma` in segments of this many entries.
constexpr int32_t kFineStep = 2;
/// Fixed-point fraction bits of `setSegment` and of `applyGamma`.
constexpr int kSegmentFractionBits = 15;
constexpr int kApplyGammaFractionBits = 12;
/// Largest 16-bit output.
constexpr int64_t kMaxValue16 = 65535;
/// Rounding amounts added before truncation.
constexpr double kRoundHalf = 0.5;
constexpr double kRoundInterpolate = 0.499;
/// The sRGB encode curve: linear part up to this normalised input, then a power law.
constexpr double kSrgbThreshold = 0.00304;
constexpr double kSrgbLinearSlope = 12.92;
constexpr double kSrgbScale = 1.055;
constexpr double kSrgbOffset = 0.055;
constexpr double kSrgbExponent = 0.4166666666666667;
/// The gamma that `makeSrgbCurve` records.
constexpr double kSrgbGamma = 2.2;

/// A gamma of 0 or below, or NaN, has no meaning: it counts as 1.0 (no change).
double usableGamma(double gamma)
{
    return gamma > 0.0 ? gamma : 1.0;
}

/// True when lo <= gamma <= hi. Compared with the bounds themselves: a difference from 1 taken in doubles
/// would put a bound such as 0.99 or 1.01 just outside its band.
bool within(double gamma, double lo, double hi)
{
    return gamma >= lo && gamma <= hi;
}

/// trunc(v) held within lo..hi; NaN gives lo.
int64_t truncClamped(double v, int64_t lo, int64_t hi)
{
    return std::clamp(saturateCast<int64_t>(v), lo, hi);
}

/// trunc(((x / scale)^exponent) x scale + 0.5), held within 0..max. scale is N - 1, at least 1.
int64_t gammaPoint(double x, double scale, double exponent, int64_t max)
{
    return truncClamped(std::pow(x / scale, exponent) * scale + kRoundHalf, 0, max);
}

} // namespace

Ttonemap::Ttonemap(int32_t size, int32_t kind) : m_kind(kind)
{
    if (size > 0 && size <= kMaxSize) {
        m_entries.reset(new (std::nothrow) uint16_t[static_cast<size_t>(size)]);
        if (m_entries)
            m_size = size;
    }
    setIdentity();
    m_isIdentity = true;
    m_isMonotonic = true;
    m_monotonicStale = false;
    m_gammaValid = false;
}

Ttonemap::~Ttonemap() = default;

void Ttonemap::markChanged()
{
    m_isIdentity = false;
    m_gammaValid = false;
    m_monotonicStale = true;
}

uint16_t Ttonemap::get(int32_t index) const
{
    if (m_size == 0)
        return 0;
    return m_entries[static_cast<size_t>(std::clamp(index, 0, m_size - 1))];
}

void Ttonemap::set(int32_t index, uint16_t value)
{
    if (index < 0 || index >= m_size)
        return;
    uint16_t& entry = m_entries[static_cast<size_t>(index)];
    if (entry != value)
        m_gammaValid = false; // no longer the gamma curve that `makeGamma` would skip rebuilding
    entry = value;
    if (value != index)
        m_isIdentity = false;
    m_monotonicStale = true;
}

std::span<uint16_t> Ttonemap::writableEntries()
{
    markChanged();
    return {m_entries.get(), static_cast<size_t>(m_size)};
}

void Ttonemap::clear()
{
    std::fill_n(m_entries.get(), m_size, uint16_t{0});
    m_isIdentity = false;
    m_isMonotonic = true;
    m_monotonicStale = false;
    m_gammaValid = false;
}

void Ttonemap::setIdentity()
{
    if (m_size == 0 || m_isIdentity)
        return;
    for (int32_t i = 0; i < m_size; ++i)
        m_entries[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
    m_isIdentity = true;
    m_isMonotonic = true;
    m_monotonicStale = false;
    m_gammaValid = false;
}

void Ttonemap::setSegment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool clampToTable)
{
    if (m_size == 0)
        return;
    const int64_t max = m_size - 1;
    m_isIdentity = false;
    m_isMonotonic = false;
    m_monotonicStale = true;
    m_gammaValid = false;

    if (x0 == x1) {
        // A one-point segment is always clamped to the table.
        if (x0 >= 0 && x0 <= max)
            m_entries[static_cast<size_t>(x0)] = static_cast<uint16_t>(std::clamp<int64_t>(y0, 0, max));
        return;
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int64_t limit = clampToTable ? max : kMaxValue16;
    const int64_t first = std::max<int64_t>(x0, 0);
    const int64_t last = std::min<int64_t>(x1, max);
    if (first > last)
        return;

    if (y0 == y1) {
        std::fill(m_entries.get() + first, m_entries.get() + last + 1,
                  static_cast<uint16_t>(std::clamp<int64_t>(y0, 0, limit)));
        return;
    }
    // 15-bit fixed point, 64-bit so that no span of values or indices can overflow.
    const int64_t slope =
        (static_cast<int64_t>(y1 - int64_t{y0}) << kSegmentFractionBits) / (int64_t{x1} - x0);
    int64_t acc = (int64_t{y0} << kSegmentFractionBits) + (first - x0) * slope;
    for (int64_t i = first; i <= last; ++i) {
        m_entries[static_cast<size_t>(i)] =
            static_cast<uint16_t>(std::clamp<int64_t>(acc >> kSegmentFractionBits, 0, limit));
        acc += slope;
    }
}

void Ttonemap::makeGamma(double gamma)
{
    if (m_size == 0)
        return;
    gamma = usableGamma(gamma);
    if (within(gamma, kGammaIdentityLow, kGammaIdentityHigh)) {
        setIdentity();
        m_gamma = gamma;
        m_gammaValid = true;
        return;
    }
    if (m_gammaValid && std::fabs(m_gamma - gamma) < kGammaRepeatTolerance)
        return;

    m_gamma = gamma;
    const int64_t n = m_size;
    const int64_t max = n - 1;
    if (max > 0) {
        const double scale = static_cast<double>(max);
        const double exponent = 1.0 / gamma;
        const int64_t step = m_kind == kFine ? kFineStep : std::max<int64_t>(n / kGammaSegments, 1);
        for (int64_t x = 0; x < n; x += step) {
            const int64_t x1 = std::min(x + step, max);
            const int64_t ya = gammaPoint(static_cast<double>(x), scale, exponent, max);
            // The far end is taken from x + step even where x1 was held at the last entry.
            const int64_t yb = gammaPoint(static_cast<double>(x + step), scale, exponent, max);
            setSegment(static_cast<int32_t>(x), static_cast<int32_t>(ya), static_cast<int32_t>(x1),
                       static_cast<int32_t>(yb), true);
        }
        if (m_kind == kFine) {
            for (int64_t x = 0; x < std::min<int64_t>(kFineStep, n); ++x)
                m_entries[static_cast<size_t>(x)] =
                    static_cast<uint16_t>(gammaPoint(static_cast<double>(x), scale, exponent, max));
        }
        // The last entry lies on the curve: white stays white. (The last segment's fixed-point slope,
        // truncated, would otherwise fall short of it by one.)
        m_entries[static_cast<size_t>(max)] = static_cast<uint16_t>(max);
    }
    m_entries[0] = 0;

    m_isIdentity = false;
    m_isMonotonic = true;
    m_monotonicStale = false;
    m_gammaValid = true;
}

void Ttonemap::makeGammaLimitedSlope(double gamma, double maxSlope)
{
    m_kind = kPlain;
    makeGamma(gamma);
    if (m_size < 2)
        return;
    // Find the first entry whose average slope from the origin is at most maxSlope; the last entry
    // ends the search whatever maxSlope is.
    int32_t i = 1;
    while (i < m_size - 1 && static_cast<double>(m_entries[static_cast<size_t>(i)]) / i > maxSlope)
        ++i;
    setSegment(0, 0, i, m_entries[static_cast<size_t>(i)], true);
}

void Ttonemap::makeSrgbCurve()
{
    if (m_size == 0)
        return;
    const int64_t max = m_size - 1;
    const double scale = static_cast<double>(max);
    for (int64_t i = 0; i <= max; ++i) {
        double y = 0.0;
        if (max > 0) {
            const double x = static_cast<double>(i) / scale;
            y = x <= kSrgbThreshold ? kSrgbLinearSlope * x * scale
                                    : (kSrgbScale * std::pow(x, kSrgbExponent) - kSrgbOffset) * scale;
            y = std::min(y, scale);
        }
        m_entries[static_cast<size_t>(i)] = static_cast<uint16_t>(truncClamped(y + kRoundHalf, 0, max));
    }
    m_gamma = kSrgbGamma;
    m_isIdentity = false;
    m_isMonotonic = true;
    m_monotonicStale = false;
    m_gammaValid = true;
}

void Ttonemap::makeStretch(int32_t black, int32_t white)
{
    const int32_t max = m_size - 1;
    setSegment(0, 0, black, 0, true);
    setSegment(black, 0, white, max, true);
    setSegment(white, max, max, max, true);
}

void Ttonemap::makeFromPoints(std::span<const CurvePoint> points)
{
    if (m_size == 0 || points.empty())
        return;
    for (size_t k = 0; k + 1 < points.size(); ++k)
        setSegment(points[k].x, points[k].y, points[k + 1].x, points[k + 1].y, true);
    const CurvePoint& front = points.front();
    const CurvePoint& back = points.back();
    setSegment(0, front.y, front.x, front.y, true);
    setSegment(back.x, back.y, m_size - 1, back.y, true);
}

void Ttonemap::applyGamma(double gamma)
{
    gamma = usableGamma(gamma);
    if (m_isIdentity) {
        // On the identity, re-mapping by the gamma is the gamma curve itself.
        makeGamma(gamma);
        return;
    }
    if (m_size < 2 || within(gamma, kApplyGammaLow, kApplyGammaHigh))
        return;

    const int64_t n = m_size;
    const int64_t max = n - 1;
    const double scale = static_cast<double>(max);
    const double exponent = 1.0 / gamma;
    const int64_t seg = std::max<int64_t>(n / kApplyGammaSegments, 1);
    uint16_t* entries = m_entries.get();

    int64_t ys = gammaPoint(entries[0], scale, exponent, max);
    for (int64_t s = 0; s < n; s += seg) {
        const int64_t t = std::min(s + seg, max);
        // Entry t is read before this segment (the last one) rewrites it.
        const int64_t yt = gammaPoint(entries[t], scale, exponent, max);
        const int64_t slope = t > s ? ((yt - ys) << kApplyGammaFractionBits) / (t - s) : 0;
        const int64_t end = std::min(s + seg, n);
        for (int64_t k = s; k < end; ++k)
            entries[k] = static_cast<uint16_t>(
                std::clamp<int64_t>((((k - s) * slope) >> kApplyGammaFractionBits) + ys, 0, kMaxValue16));
        ys = yt;
    }
    // The last entry lies on the re-mapped curve, as every segment start does (the truncated slope of
    // the last segment would otherwise fall short of it).
    entries[max] = static_cast<uint16_t>(ys);
    m_isIdentity = false;
    m_gammaValid = false;
    // Entries between segment ends were redrawn: the monotonic test is worked out again when needed.
    m_monotonicStale = true;
}

void Ttonemap::multiply(double factor)
{
    if (m_size == 0)
        return;
    const int64_t max = m_size - 1;
    for (int32_t i = 0; i < m_size; ++i) {
        uint16_t& entry = m_entries[static_cast<size_t>(i)];
        entry = static_cast<uint16_t>(truncClamped(entry * factor + kRoundHalf, 0, max));
    }
    m_isIdentity = false;
    m_gammaValid = false;
    m_monotonicStale = true;
}

void Ttonemap::rescaleValues(int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (m_size == 0)
        return;
    for (int32_t i = 0; i < m_size; ++i) {
        uint16_t& entry = m_entries[static_cast<size_t>(i)];
        entry =
            static_cast<uint16_t>(std::clamp<int64_t>(interpolate(entry, x0, x1, y0, y1), 0, kMaxValue16));
    }
    markChanged();
}

void Ttonemap::copyFrom(const Ttonemap& other)
{
    if (&other == this || m_size == 0)
        return;
    const int32_t n = m_size;
    const int32_t no = other.m_size;
    const uint16_t* source = other.m_entries.get();
    uint16_t* entries = m_entries.get();

    if (no == n) {
        std::copy_n(source, n, entries);
        m_isIdentity = other.m_isIdentity;
        m_gammaValid = false;
        m_monotonicStale = true;
        return;
    }
    if (no == 0)
        return; // nothing to copy from

    const auto maxN = static_cast<uint16_t>(n - 1);
    const auto maxNo = static_cast<uint16_t>(no - 1);
    if (no > n) {
        // Reduction: sample the larger curve and scale its values down.
        for (int32_t i = 0; i < n; ++i) {
            const uint16_t j = interpolate16(static_cast<uint16_t>(i), 0, maxN, 0, maxNo);
            entries[i] = interpolate16(source[j], 0, maxNo, 0, maxN);
        }
    } else {
        // Enlargement: each run of equal values becomes a straight segment to the next value.
        const auto scaled = [&](uint16_t u) -> int32_t { return interpolate16(u, 0, maxNo, 0, maxN); };
        if (no == 1) // a single value has no scale of its own: it is kept, held within the table
            setSegment(0, source[0], n - 1, source[0], true);
        int32_t i = 0;
        while (i < no - 1) {
            int32_t j = i;
            while (j < no - 1 && source[j] == source[i])
                ++j;
            setSegment(scaled(static_cast<uint16_t>(i)), scaled(source[i]), scaled(static_cast<uint16_t>(j)),
                       scaled(source[j]), true);
            i = j;
        }
        m_isMonotonic = false;
    }
    m_isIdentity = false;
    m_gammaValid = false;
    m_monotonicStale = true;
}

std::unique_ptr<Ttonemap> Ttonemap::makeCopy() const
{
    std::unique_ptr<Ttonemap> copy(new (std::nothrow) Ttonemap(m_size, kPlain));
    if (!copy || copy->size() != m_size)
        return nullptr;
    copy->copyFrom(*this);
    return copy;
}

void Ttonemap::invert(const Ttonemap& other)
{
    if (other.m_size != m_size || m_size == 0)
        return;
    m_gammaValid = false;
    if (&other == this) {
        if (const std::unique_ptr<Ttonemap> copy = makeCopy())
            invert(*copy);
        return;
    }
    for (int32_t i = 0; i < m_size; ++i)
        m_entries[static_cast<size_t>(i)] = other.inverseLookup(static_cast<uint16_t>(i));
    m_isIdentity = false;
    m_monotonicStale = true;
}

void Ttonemap::compose(const Ttonemap& other)
{
    if (m_isIdentity) {
        copyFrom(other);
        return;
    }
    if (other.m_isIdentity)
        return;
    m_gammaValid = false;
    if (other.m_size != m_size || m_size == 0)
        return;
    if (&other == this) {
        if (const std::unique_ptr<Ttonemap> copy = makeCopy())
            compose(*copy);
        return;
    }
    // A value beyond the other curve's table reads its last entry.
    for (int32_t i = 0; i < m_size; ++i) {
        uint16_t& entry = m_entries[static_cast<size_t>(i)];
        entry = other.get(entry);
    }
    m_isIdentity = false;
    m_monotonicStale = true;
}

uint16_t Ttonemap::inverseLookup(uint16_t v) const
{
    if (m_size == 0)
        return 0;
    if (m_monotonicStale)
        checkMonotonic();
    const uint16_t* entries = m_entries.get();
    const int32_t n = m_size;
    const int32_t last = n - 1;
    const bool ascending = entries[0] < entries[last];

    if (!m_isMonotonic) {
        for (int32_t i = 0; i < n; ++i) {
            if (ascending ? entries[i] >= v : entries[i] <= v)
                return static_cast<uint16_t>(i);
        }
        return static_cast<uint16_t>(last);
    }
    if (n == 1)
        return 0;

    int32_t half = n / 2;
    int32_t idx = half - 1;
    while (half != 0 && entries[idx] != v) {
        const bool goDown = ascending ? entries[idx] > v : entries[idx] < v;
        idx = goDown ? std::max(idx - half, 0) : std::min(idx + half, last);
        half /= 2;
    }
    if (entries[idx] != v) {
        if (ascending) {
            if (entries[idx] < v && idx < n - 2)
                ++idx;
        } else {
            // Descending: take the neighbour whose entry is nearest to v (the lower index on a tie).
            const auto distance = [&](int32_t i) { return std::abs(int32_t{entries[i]} - int32_t{v}); };
            int32_t best = idx;
            for (const int32_t candidate : {idx - 1, idx + 1}) {
                if (candidate >= 0 && candidate <= last &&
                    (distance(candidate) < distance(best) ||
                     (distance(candidate) == distance(best) && candidate < best)))
                    best = candidate;
            }
            idx = best;
        }
    }
    return static_cast<uint16_t>(idx);
}

bool Ttonemap::differs(const Ttonemap& other) const
{
    if (other.m_size != m_size)
        return true;
    return !std::equal(m_entries.get(), m_entries.get() + m_size, other.m_entries.get());
}

void Ttonemap::checkMonotonic() const
{
    m_isMonotonic = true;
    m_monotonicStale = false;
    if (m_size < 2)
        return;
    const uint16_t* entries = m_entries.get();
    const int32_t last = m_size - 1;
    if (entries[0] < entries[last]) {
        for (int32_t i = 0; i < last; ++i) {
            if (entries[i + 1] < entries[i]) {
                m_isMonotonic = false;
                return;
            }
        }
    } else {
        for (int32_t i = last - 1; i >= 0; --i) {
            if (entries[i] < entries[i + 1]) {
                m_isMonotonic = false;
                return;
            }
        }
    }
}

double Ttonemap::interpolateLinear(double x, double x0, double x1, double y0, double y1)
{
    if (x1 == x0)
        return y1;
    if (x0 < x1) {
        if (x < x0)
            return y0;
        if (x > x1)
            return y1;
    } else {
        if (x < x1)
            return y1;
        if (x > x0)
            return y0;
    }
    return (y1 - y0) * ((x - x0) / (x1 - x0)) + y0;
}

int32_t Ttonemap::interpolate(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    // Every int32 and every difference of two int32 is exact in a double.
    const double v = interpolateLinear(x, x0, x1, y0, y1);
    return saturateCast<int32_t>(v >= 0.0 ? v + kRoundInterpolate : v - kRoundInterpolate);
}

uint16_t Ttonemap::interpolate16(uint16_t x, uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1)
{
    // Every result lies between y0 and y1, so it fits 16 bits.
    return static_cast<uint16_t>(interpolate(x, x0, x1, y0, y1));
}

} // namespace vortal
