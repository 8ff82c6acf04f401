/*
 * Draws three tone curves, one per channel, from a single film characteristic. The constructor
 * works out the knots once; a taken set of ranges or a new film base then redraws the curves from
 * those same knots. A redraw settles the channel's range, slid up to the film base where needed,
 * spreads the knots over it and turns both log axes into integer points joined by segments.
 */
#include "analysis/exposure/TnegDensityCurves.h"

#include "core/base/Log.h"
#include "core/base/Saturate.h"

#include <cmath>

namespace vortal {

namespace {

constexpr double kRoundHalf = 0.5;
constexpr size_t kLastKnot = TnegDensityCurves::kKnots - 1;
constexpr size_t kLastPoint = TnegDensityCurves::kTablePoints - 1;
constexpr double kKnotStep =
    (TnegDensityCurves::kTableX[kLastPoint] - TnegDensityCurves::kTableX[0]) / static_cast<double>(kLastKnot);

// Widened before the addition: a size of 65535 needs 65536 entries, one more than uint16_t holds.
int32_t curveEntries(uint16_t size)
{
    return int32_t{size} + 1;
}

/// Why a record of ranges cannot be taken; null when it can.
const char* rangeFault(std::span<const double, 6> ranges)
{
    for (const double v : ranges) {
        if (!std::isfinite(v))
            return "a value is not finite";
        if (!(v > 0.0))
            return "a value is 0 or below";
    }
    for (size_t c = 0; c < 3; ++c)
        if (!(ranges[2 * c] < ranges[2 * c + 1]))
            return "a low end lies at or above its high end";
    return nullptr;
}

} // namespace

TnegDensityCurves::TnegDensityCurves(uint16_t size, bool build)
    : m_size(size), m_curves{Ttonemap(curveEntries(size), Ttonemap::kPlain),
                             Ttonemap(curveEntries(size), Ttonemap::kPlain),
                             Ttonemap(curveEntries(size), Ttonemap::kPlain)}
{
    // Must come before a build, which reads the knots; they depend on the constant table alone, so
    // no later change recomputes them.
    computeKnots();
    // The parameter hides the method of the same name, hence the explicit `this`.
    if (build)
        this->build();
}

void TnegDensityCurves::computeKnots()
{
    // The table's bracketing points only move forward from one knot to the next.
    size_t lo = 0;
    size_t hi = 1;
    // Knot 1 lies at 1.67 + 0.0563 = 1.7263, between table points 1 (1.7) and 2 (1.86), so its y
    // is about -0.05 - 0.164 x 0.35 = -0.107.
    for (size_t i = 0; i < kKnots; ++i) {
        const double x = kTableX[0] + static_cast<double>(i) * kKnotStep;
        m_knotX[i] = x;
        while (hi < kLastPoint && kTableX[hi] < x)
            ++hi;
        while (lo < kLastPoint && kTableX[lo + 1] < x)
            ++lo;
        m_knotY[i] = Ttonemap::interpolateLinear(x, kTableX[lo], kTableX[hi], kTableY[lo], kTableY[hi]);
    }
}

bool TnegDensityCurves::setRanges(std::span<const double, 6> ranges)
{
    // Checked before the comparison below, where a NaN would differ from any stored value and
    // count as a change.
    if (const char* fault = rangeFault(ranges)) {
        LogMessage(LogCategory::Pipelines, 1,
                   "TnegDensityCurves: density ranges %g..%g %g..%g %g..%g refused: %s", ranges[0], ranges[1],
                   ranges[2], ranges[3], ranges[4], ranges[5], fault);
        return false;
    }
    bool differs = false;
    for (size_t i = 0; i < m_ranges.size(); ++i)
        differs = differs || ranges[i] != m_ranges[i];
    if (!differs)
        return false;
    for (size_t i = 0; i < m_ranges.size(); ++i)
        m_ranges[i] = ranges[i];
    build();
    return true;
}

void TnegDensityCurves::setFilmBase(uint16_t r, uint16_t g, uint16_t b, uint16_t scale)
{
    if (scale == 0)
        return;
    const double f = kScanScale / scale;
    // A level equal to `scale` gives log10(4095) = 3.612; minus infinity, from a level of 0, lies
    // below any top, so `usedRange` leaves that range alone.
    m_filmBaseLog = {std::log10(r * f), std::log10(g * f), std::log10(b * f)};
    build();
}

std::array<double, 2> TnegDensityCurves::usedRange(size_t channel) const
{
    double lo = m_ranges[2 * channel];
    double hi = m_ranges[2 * channel + 1];
    const double base = m_filmBaseLog[channel];
    // The low end moves first because it needs the old top: 2.0..3.4 with a film base of 3.6
    // becomes 2.2..3.6, its width kept.
    if (hi < base) {
        lo += base - hi;
        hi = base;
    }
    return {lo, hi};
}

int32_t TnegDensityCurves::inputOf(double u) const
{
    return saturateCast<int32_t>(std::pow(10.0, u) * m_size / kScanScale + kRoundHalf);
}

int32_t TnegDensityCurves::outputOf(double y) const
{
    return saturateCast<int32_t>(std::pow(10.0, y) * m_size + kRoundHalf);
}

void TnegDensityCurves::build()
{
    for (size_t c = 0; c < m_curves.size(); ++c)
        buildChannel(c);
}

void TnegDensityCurves::buildChannel(size_t channel)
{
    Ttonemap& curve = m_curves[channel];
    if (curve.size() == 0)
        return;
    const auto [lo, hi] = usedRange(channel);
    std::array<int32_t, kKnots> x{};
    std::array<int32_t, kKnots> y{};
    for (size_t i = 0; i < kKnots; ++i) {
        // Only the inputs follow the range. At size 4095 an unraised default red range puts knot 0
        // at input 10^2.22 = 166, with output 4095.
        x[i] = inputOf(Ttonemap::interpolateLinear(m_knotX[i], m_knotX[0], m_knotX[kLastKnot], lo, hi));
        y[i] = outputOf(m_knotY[i]);
    }
    for (size_t i = 0; i < kLastKnot; ++i)
        curve.setSegment(x[i], y[i], x[i + 1], y[i + 1], true);
    // The flat ends: full output below the range, the lowest above it.
    curve.setSegment(0, y[0], x[0], y[0], true);
    curve.setSegment(x[kLastKnot], y[kLastKnot], m_size, y[kLastKnot], true);
}

} // namespace vortal
