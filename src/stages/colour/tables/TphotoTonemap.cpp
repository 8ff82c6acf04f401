/*
 * Draws tone curves from film tables: each table row becomes a point, its densities are turned
 * into curve indices by a power of ten, and segments join neighbouring points. The first class
 * takes evenly spaced densities as input and the blended table columns as output; the second takes
 * the blended columns as input instead. Two blend factors, held within -1..1, bend the rows on
 * either side of a pivot row separately. The last parameters are remembered, and a build that
 * repeats them answers false without drawing, unless it is forced.
 */
#include "stages/colour/tables/TphotoTonemap.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

/// The built-in film table of the rendering curve: input density 2.2 - 0.1 k, then columns 0, 1, 2.
constexpr FilmRow kRenderTable[TphotoTonemap2::kRows] = {
    {{2.781, 2.137, 1.634}}, {{2.612, 2.027, 1.563}}, {{2.442, 1.917, 1.491}}, {{2.281, 1.812, 1.423}},
    {{2.127, 1.712, 1.358}}, {{1.976, 1.614, 1.294}}, {{1.829, 1.518, 1.232}}, {{1.682, 1.423, 1.17}},
    {{1.539, 1.33, 1.11}},   {{1.401, 1.24, 1.051}},  {{1.262, 1.15, 0.993}},  {{1.124, 1.06, 0.934}},
    {{1.004, 0.97, 0.876}},  {{0.894, 0.88, 0.817}},  {{0.79, 0.79, 0.759}},   {{0.7, 0.7, 0.7}},
    {{0.61, 0.61, 0.642}},   {{0.506, 0.52, 0.583}},  {{0.396, 0.43, 0.525}},  {{0.276, 0.34, 0.466}},
    {{0.146, 0.25, 0.408}},  {{-0.008, 0.15, 0.343}}, {{-0.208, 0.02, 0.258}}, {{-0.392, -0.1, 0.18}},
};
constexpr double kRenderTopDensity = 2.2;
constexpr double kRenderRowStep = 0.1;

/// The mix of the nominal column with an outer one: t >= 0 moves towards `up`, t < 0 towards `down`.
double mix(double nominal, double up, double down, double t)
{
    // The two weights sum to 1, so t = 0 gives the nominal value and t = 1 or -1 gives an outer
    // column exactly.
    return t >= 0.0 ? (1.0 - t) * nominal + t * up : (1.0 + t) * nominal + (-t) * down;
}

} // namespace

double clampFilmBlend(double t)
{
    // NaN is caught first because std::clamp would return it, and as it never equals a remembered
    // factor, each build would then redraw.
    return std::isnan(t) ? 0.0 : std::clamp(t, -1.0, 1.0);
}

// --- TphotoTonemap ----------------------------------------------------------------------------------

TphotoTonemap::TphotoTonemap(int32_t size, const FilmRow* table, double densityStep, int16_t rows,
                             int16_t pivotRow)
    : Ttonemap(size, kPlain), m_table(table), m_densityStep(densityStep), m_rows(rows), m_pivotRow(pivotRow)
{}

TphotoTonemap::~TphotoTonemap() = default;

double TphotoTonemap::blend(int32_t k, double a, double b) const
{
    const FilmRow& r = m_table[k];
    // Rows before the pivot follow b and the rest follow a, with the outer columns exchanged: a
    // positive b moves towards column 2, a positive a towards column 0.
    if (k < m_pivotRow)
        return mix(r.col[1], r.col[2], r.col[0], b);
    return mix(r.col[1], r.col[0], r.col[2], a);
}

int32_t TphotoTonemap::indexOfDensity(double d) const
{
    const int32_t n = size();
    // Density 0 falls on the last index and each further unit divides by ten: with 256 entries,
    // density 1 gives 25.5, cut to 25.
    const double v = (n - 1) * std::pow(10.0, -d);
    if (std::isnan(v) || v <= 0.0)
        return 0;
    if (v >= n)
        return n - 1;
    return static_cast<int32_t>(v);
}

bool TphotoTonemap::build(double shift, double a, double b)
{
    a = clampFilmBlend(a);
    b = clampFilmBlend(b);
    if (a == m_lastA && b == m_lastB && shift == m_lastShift)
        return false;
    return draw(shift, a, b, nullptr);
}

bool TphotoTonemap::buildWithGamma(double shift, double a, double b, double gamma)
{
    a = clampFilmBlend(a);
    b = clampFilmBlend(b);
    if (a == m_lastA && b == m_lastB && shift == m_lastShift && gamma == m_lastGamma)
        return false;
    if (m_gammaCurve == nullptr)
        m_gammaCurve = std::make_unique<Ttonemap>(size(), kPlain);
    // The curve is recomputed only for a new gamma; a change of shift or blend alone reuses it.
    if (gamma != m_lastGamma) {
        m_gammaCurve->makeGamma(gamma);
        m_gammaCurve->invert(*m_gammaCurve);
        m_lastGamma = gamma;
    }
    // A gamma curve without entries leaves the index axis as it is.
    return draw(shift, a, b, m_gammaCurve->size() == size() ? m_gammaCurve.get() : nullptr);
}

bool TphotoTonemap::draw(double shift, double a, double b, const Ttonemap* indexMap)
{
    m_lastA = a;
    m_lastB = b;
    m_lastShift = shift;
    if (size() == 0 || m_table == nullptr || m_rows < 1)
        return true;
    const auto x = [&](double d) {
        const int32_t i = indexOfDensity(d);
        return indexMap != nullptr ? int32_t{indexMap->get(i)} : i;
    };
    for (int32_t k = 0; k + 1 < m_rows; ++k)
        setSegment(x(k * m_densityStep - shift), indexOfDensity(blend(k, a, b)),
                   x((k + 1) * m_densityStep - shift), indexOfDensity(blend(k + 1, a, b)), true);
    // The entries outside the end points are held flat: below the last row's index with its value,
    // and from row 0's index upwards with that row's value. This has to follow the segments, since
    // it reads the values they wrote.
    const std::span<uint16_t> e = writableEntries();
    const int32_t end = x((m_rows - 1) * m_densityStep - shift);
    std::fill(e.begin(), e.begin() + end, e[static_cast<size_t>(end)]);
    const int32_t start = x(-shift);
    std::fill(e.begin() + start, e.end(), e[static_cast<size_t>(start)]);
    return true;
}

void TphotoTonemap::resampleFrom(const Ttonemap& other)
{
    const int32_t n = size();
    const int32_t no = other.size();
    if (n == 0 || no == 0)
        return;
    // -2 lies outside the -1..1 that a clamped factor can take, so the comparison cannot match.
    m_lastA = -2.0; // entries from elsewhere: the next build always draws
    // The plain size ratio (N and No, not N - 1 and No - 1), in 32 bits so that a size of 65536 is not
    // wrapped, indices and values held inside their curves.
    const std::span<uint16_t> e = writableEntries();
    const std::span<const uint16_t> src = other.entries();
    if (n == no) {
        std::copy(src.begin(), src.end(), e.begin());
    } else if (no > n) {
        // From 1024 to 256 entries, entry 10 reads source entry 40, and a value of 1020 becomes
        // 255.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = std::clamp(interpolate(i, 0, n, 0, no), 0, no - 1);
            e[static_cast<size_t>(i)] = static_cast<uint16_t>(
                std::clamp(interpolate(src[static_cast<size_t>(j)], 0, no, 0, n), 0, n - 1));
        }
    } else {
        const auto s = [&](int32_t u) { return std::clamp(interpolate(u, 0, no, 0, n), 0, n - 1); };
        for (int32_t i = 0; i + 1 < no; ++i)
            setSegment(s(i), s(src[static_cast<size_t>(i)]), s(i + 1), s(src[static_cast<size_t>(i) + 1]),
                       true);
    }
}

// --- TphotoTonemap2 ---------------------------------------------------------------------------------

TphotoTonemap2::TphotoTonemap2(int32_t size) : Ttonemap(size, kPlain) {}

TphotoTonemap2::~TphotoTonemap2() = default;

double TphotoTonemap2::lastRowLinear()
{
    return std::pow(10.0, -kRenderTable[kRows - 1].col[0]);
}

double TphotoTonemap2::inputDensity(int32_t k)
{
    return kRenderTopDensity - k * kRenderRowStep;
}

const FilmRow& TphotoTonemap2::row(int32_t k)
{
    return kRenderTable[k];
}

double TphotoTonemap2::blend(int32_t k, double a, double b)
{
    const FilmRow& r = kRenderTable[k];
    // The outer columns are chosen the opposite way from TphotoTonemap::blend: before the pivot, a
    // positive b moves towards column 0.
    if (k < kPivotRow)
        return mix(r.col[1], r.col[0], r.col[2], b);
    return mix(r.col[1], r.col[2], r.col[0], a);
}

int32_t TphotoTonemap2::indexOfDensity(double d) const
{
    const int32_t n = size();
    // This rounds n x 10^-d - 1 to the nearest index: with 256 entries, density 1 gives 25.6 - 0.5
    // = 25.1, so 25.
    const double v = n * std::pow(10.0, -d) - 1.0 + 0.5;
    if (std::isnan(v) || v <= 0.0)
        return 0;
    if (v >= n - 1)
        return n - 1;
    return static_cast<int32_t>(v);
}

bool TphotoTonemap2::makeCurve(double offset, double a, double b, bool force)
{
    a = clampFilmBlend(a);
    b = clampFilmBlend(b);
    if (!force && a == m_lastA && b == m_lastB && offset == m_lastOffset)
        return false;
    m_lastA = a;
    m_lastB = b;
    m_lastOffset = offset;
    const int32_t n = size();
    if (n == 0)
        return true;
    // The offset is added on the index axis only, so it slides the points sideways and leaves
    // their output densities alone.
    const auto x = [&](int32_t k) { return indexOfDensity(blend(k, a, b) + offset); };
    const auto y = [&](int32_t k) { return indexOfDensity(inputDensity(k)); };
    for (int32_t k = 0; k + 1 < kRows; ++k)
        setSegment(x(k), y(k), x(k + 1), y(k + 1), true);
    // Row 0 has the highest densities and so the lowest index; both ends are continued flat to the
    // edges of the curve.
    setSegment(0, y(0), x(0), y(0), true);
    setSegment(x(kRows - 1), y(kRows - 1), n - 1, y(kRows - 1), true);
    // The first bound is an integer division: 655 at 65536 entries, 0 for sizes up to 100. The
    // call comes last because segments drawn after it would hold values that were not rescaled.
    rescaleValues((n - 1) / 100, n - 1, 0, n - 1);
    return true;
}

} // namespace vortal
