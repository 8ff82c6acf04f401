/*
 * Finds small specks in a luminance plane and paints over them. The steps share one flag byte per
 * pixel: markCandidates resets the flags and marks pixels that stand out from a smoothed plane
 * such as medianFilter makes, clearBorderMarks and removeDenseDetect take marks away, growMarks
 * extends marks to adjoining pixels, and repairMarked replaces marked pixels in the image. The
 * median, candidate and repair passes ask the cancel callback before each row they work on, so a
 * cancelled pass can leave its output partly written.
 */
#include "stages/spatial/restore/DustDetect.h"

#include "stages/spatial/restore/EdgeEstimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace vortal::dust {

namespace {

size_t at(int32_t y, int32_t x, int32_t width)
{
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

} // namespace

// Mirrors an index with the edge sample repeated: -1 becomes 0, -2 becomes 1 and n becomes n - 1.
// The clamp serves planes narrower than the reach, where the mirrored index lands past the other
// edge: with n = 2, -4 gives 3 and then 1. The size n must be at least 1.
int32_t reflect(int32_t i, int32_t n)
{
    if (i < 0)
        i = -1 - i;
    else if (i >= n)
        i = 2 * n - i - 1;
    return std::clamp(i, 0, n - 1);
}

namespace {

/// The 3 x 3 median from columns sorted top to bottom: the largest of the three minima, the median of the
/// three medians and the smallest of the three maxima hold the window's median as their own median.
struct SortedColumns
{
    std::vector<uint16_t> lo, mid, hi;

    explicit SortedColumns(size_t n) : lo(n), mid(n), hi(n) {}

    void sort(size_t p, uint16_t a, uint16_t b, uint16_t c)
    {
        const uint16_t ab0 = std::min(a, b), ab1 = std::max(a, b);
        lo[p] = std::min(ab0, c);
        const uint16_t rest = std::max(ab0, c);
        mid[p] = std::min(ab1, rest);
        hi[p] = std::max(ab1, rest);
    }
};

uint16_t median3(uint16_t a, uint16_t b, uint16_t c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Each row sorts its columns once, and the windows that share a column reuse the result. Source
// rows above the current one are read again, so in and out must be separate planes.
Status median3x3(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, const std::vector<int32_t>& cols,
                 const std::function<bool()>& cancelled)
{
    const auto w = static_cast<size_t>(width);
    SortedColumns s(w + 2);
    for (int32_t y = 0; y < height; ++y) {
        if (cancelled && cancelled())
            return kErrCancelled;
        const uint16_t* a = in + at(reflect(y - 1, height), 0, width);
        const uint16_t* b = in + at(y, 0, width);
        const uint16_t* c = in + at(reflect(y + 1, height), 0, width);
        for (size_t x = 0; x < w; ++x)
            s.sort(x + 1, a[x], b[x], c[x]);
        // Positions are shifted by one against the columns, leaving slots 0 and w + 1 for the
        // reflected neighbours of the first and last column.
        for (const size_t p : {size_t{0}, w + 1}) {
            const auto x = static_cast<size_t>(cols[p]);
            s.sort(p, a[x], b[x], c[x]);
        }
        uint16_t* o = out + at(y, 0, width);
        for (size_t x = 0; x < w; ++x) {
            const uint16_t lo = std::max(std::max(s.lo[x], s.lo[x + 1]), s.lo[x + 2]);
            const uint16_t mid = median3(s.mid[x], s.mid[x + 1], s.mid[x + 2]);
            const uint16_t hi = std::min(std::min(s.hi[x], s.hi[x + 1]), s.hi[x + 2]);
            o[x] = median3(lo, mid, hi);
        }
    }
    return kErrNone;
}

/// The histogram of a window of 16-bit values at three levels (each value, each 16 values, each 256
/// values), with a cursor that remembers where the last rank was found: the rank of the next window is
/// found by walking from there, a whole group at a time where the groups allow.
class WindowHistogram
{
public:
    WindowHistogram() : m_fine(65536, 0), m_mid(4096, 0), m_top(256, 0) {}

    void add(uint16_t v)
    {
        ++m_fine[v];
        ++m_mid[v >> 4];
        ++m_top[v >> 8];
        m_below += v < m_cursor ? 1 : 0;
    }
    void remove(uint16_t v)
    {
        --m_fine[v];
        --m_mid[v >> 4];
        --m_top[v >> 8];
        m_below -= v < m_cursor ? 1 : 0;
    }

    /// The value of the given rank (0 the smallest); the rank must be below the number of values held.
    uint16_t select(int32_t rank)
    {
        // m_below counts the values under the cursor; the cursor is the answer when m_below <= rank <
        // m_below + (values at the cursor).
        while (m_below > rank) {
            // A jump is taken only from a group's lower edge, and only if more than rank values
            // remain below after it, so it cannot pass the answer. At cursor 0 nothing lies below,
            // so the loop has ended before the index could go under 0.
            if ((m_cursor & 255u) == 0 && m_below - m_top[(m_cursor >> 8) - 1] > rank) {
                m_cursor -= 256;
                m_below -= m_top[m_cursor >> 8];
            } else if ((m_cursor & 15u) == 0 && m_below - m_mid[(m_cursor >> 4) - 1] > rank) {
                m_cursor -= 16;
                m_below -= m_mid[m_cursor >> 4];
            } else {
                --m_cursor;
                m_below -= m_fine[m_cursor];
            }
        }
        // Ends on the first value whose cumulative count exceeds rank. Holding 3, 5, 5, 9 with the
        // cursor at 0 and rank 2, it passes 3 with m_below = 1 and stops at 5, since 1 + 2 > 2.
        while (m_below + m_fine[m_cursor] <= rank) {
            if ((m_cursor & 255u) == 0 && m_below + m_top[m_cursor >> 8] <= rank) {
                m_below += m_top[m_cursor >> 8];
                m_cursor += 256;
            } else if ((m_cursor & 15u) == 0 && m_below + m_mid[m_cursor >> 4] <= rank) {
                m_below += m_mid[m_cursor >> 4];
                m_cursor += 16;
            } else {
                m_below += m_fine[m_cursor];
                ++m_cursor;
            }
        }
        return static_cast<uint16_t>(m_cursor);
    }

private:
    std::vector<uint16_t> m_fine, m_mid, m_top;
    uint32_t m_cursor = 0;
    int32_t m_below = 0;
};

/// Any odd k: the window's histogram slides along the row, a column of k values out and one in.
Status medianBySlidingHistogram(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, int32_t k,
                                const std::vector<int32_t>& cols, const std::function<bool()>& cancelled)
{
    const int32_t r = k / 2;
    // The middle of k * k ranks counted from 0: rank 12 of 0 to 24 for k = 5.
    const int32_t rank = (k * k - 1) / 2;
    // Lives across rows: the counts return to zero at each row's end while the cursor stays near
    // the last median, so no row has to clear or rescan the tables.
    WindowHistogram histogram;
    std::vector<const uint16_t*> rows(static_cast<size_t>(k));
    const auto column = [&](size_t p) { return static_cast<size_t>(cols[p]); };
    for (int32_t y = 0; y < height; ++y) {
        if (cancelled && cancelled())
            return kErrCancelled;
        for (int32_t dy = -r; dy <= r; ++dy)
            rows[static_cast<size_t>(dy + r)] = in + at(reflect(y + dy, height), 0, width);
        // Loads k - 1 columns; the loop over x then adds the last one, reads the median and drops
        // the leftmost, so the window holds exactly k * k values when select runs.
        for (size_t p = 0; p + 1 < static_cast<size_t>(k); ++p)
            for (const uint16_t* row : rows)
                histogram.add(row[column(p)]);
        uint16_t* o = out + at(y, 0, width);
        for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
            const size_t enter = column(x + static_cast<size_t>(k) - 1);
            for (const uint16_t* row : rows)
                histogram.add(row[enter]);
            o[x] = histogram.select(rank);
            const size_t leave = column(x);
            for (const uint16_t* row : rows)
                histogram.remove(row[leave]);
        }
        // What stays is the last window's first k - 1 columns: taken out for the next row.
        for (size_t p = static_cast<size_t>(width); p + 1 < static_cast<size_t>(width + k); ++p)
            for (const uint16_t* row : rows)
                histogram.remove(row[column(p)]);
    }
    return kErrNone;
}

} // namespace

Status medianFilter(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, int32_t k,
                    const std::function<bool()>& cancelled)
{
    if (k < 1 || k % 2 == 0 || k > 15)
        return kErrInvalid;
    if (width <= 0 || height <= 0)
        return kErrNone;
    const int32_t r = k / 2;
    // The source column of every window position from -r to width + r - 1, reflected at the edges.
    std::vector<int32_t> cols(static_cast<size_t>(width) + 2 * static_cast<size_t>(r));
    for (int32_t x = -r; x < width + r; ++x)
        cols[static_cast<size_t>(x + r)] = reflect(x, width);
    if (k == 1) {
        if (cancelled && cancelled())
            return kErrCancelled;
        if (in != out)
            std::copy_n(in, static_cast<size_t>(width) * static_cast<size_t>(height), out);
        return kErrNone;
    }
    if (k == 3)
        return median3x3(in, out, width, height, cols, cancelled);
    return medianBySlidingHistogram(in, out, width, height, k, cols, cancelled);
}

namespace {

/// Column sums of values and squares over the 2r + 1 rows around y, for every column of a plane.
struct ColumnSums
{
    std::vector<int64_t> s1;
    std::vector<int64_t> s2;

    void start(const uint16_t* plane, int32_t width, int32_t r, int32_t y)
    {
        s1.assign(static_cast<size_t>(width), 0);
        s2.assign(static_cast<size_t>(width), 0);
        for (int32_t dy = -r; dy <= r; ++dy)
            add(plane + at(y + dy, 0, width), width, 1);
    }
    // A sign of -1 takes a row out again; in integers this is exact, so sliding the window leaves
    // no drift.
    void add(const uint16_t* row, int32_t width, int64_t sign)
    {
        for (int32_t x = 0; x < width; ++x) {
            const int64_t v = row[x];
            s1[static_cast<size_t>(x)] += sign * v;
            s2[static_cast<size_t>(x)] += sign * v * v;
        }
    }
};

/// The sample standard deviation from a window's integer sums (exact in double below 2^53). Rounding can
/// leave a flat window's variance just below 0: its root would be NaN.
double deviation(int64_t s1, int64_t s2, double n)
{
    // The count n must exceed 1, as the divisor is n - 1. Sums of 6 and 14 over the three values
    // 1, 2, 3 give a variance of (14 - 12) / 2 = 1.
    const double s1d = static_cast<double>(s1);
    return std::sqrt(std::max((static_cast<double>(s2) - s1d * s1d / n) / (n - 1.0), 0.0));
}

} // namespace

double windowStdDev(const uint16_t* plane, int32_t r, int32_t y, int32_t x, int32_t width)
{
    // Integer sums: below 2^53 for every window up to 15 x 15, so equal to the sums in double.
    int64_t s1 = 0;
    int64_t s2 = 0;
    for (int32_t dy = -r; dy <= r; ++dy) {
        const uint16_t* row = plane + at(y + dy, 0, width);
        for (int32_t dx = -r; dx <= r; ++dx) {
            const int64_t v = row[x + dx];
            s1 += v;
            s2 += v * v;
        }
    }
    return deviation(s1, s2, static_cast<double>((2 * r + 1) * (2 * r + 1)));
}

Status markCandidates(const uint16_t* lum, const uint16_t* med, uint8_t* flags, int32_t width, int32_t height,
                      const CandidateSettings& settings, const std::function<bool()>& cancelled)
{
    std::fill_n(flags, static_cast<size_t>(width) * static_cast<size_t>(height), kClean);
    const int32_t r = settings.kernel / 2;
    if (width < 2 * r + 1 || height < 2 * r + 1)
        return (cancelled && cancelled()) ? kErrCancelled : kErrNone;
    const double s = settings.film ? -5.0 : 5.0;
    const double t = settings.greyThreshold * settings.factor;
    const auto n = static_cast<double>((2 * r + 1) * (2 * r + 1));
    constexpr double kEpsilon = 0.01;
    // The window sums slide: column sums move down a row at a time, the window along the columns.
    ColumnSums cl, cm;
    for (int32_t y = r; y < height - r; ++y) {
        if (cancelled && cancelled())
            return kErrCancelled;
        if (y == r) {
            cl.start(lum, width, r, y);
            cm.start(med, width, r, y);
        } else {
            cl.add(lum + at(y - r - 1, 0, width), width, -1);
            cl.add(lum + at(y + r, 0, width), width, 1);
            cm.add(med + at(y - r - 1, 0, width), width, -1);
            cm.add(med + at(y + r, 0, width), width, 1);
        }
        // Primed with the first 2r columns; each x adds column x + r before use and drops x - r
        // after. The drop also happens for pixels that fail the test on d, or the sums would be
        // wrong for the rest of the row.
        int64_t l1 = 0, l2 = 0, m1 = 0, m2 = 0;
        for (int32_t x = 0; x < 2 * r; ++x) {
            l1 += cl.s1[static_cast<size_t>(x)];
            l2 += cl.s2[static_cast<size_t>(x)];
            m1 += cm.s1[static_cast<size_t>(x)];
            m2 += cm.s2[static_cast<size_t>(x)];
        }
        for (int32_t x = r; x < width - r; ++x) {
            const auto in = static_cast<size_t>(x + r);
            l1 += cl.s1[in];
            l2 += cl.s2[in];
            m1 += cm.s1[in];
            m2 += cm.s2[in];
            const size_t i = at(y, x, width);
            const double m = med[i];
            // Film looks for pixels darker than the median, other originals for lighter ones; a
            // difference the other way becomes 0 and skips the costly part.
            const double d = std::max(settings.film ? m - lum[i] : lum[i] - m, 0.0);
            if (d > 0.0) {
                // The logistic term lies between 0 and 1, so the threshold lies between t / 2 and
                // t; at a median of 32768 it is 0.75 t. With s = 5 a brighter median lowers it,
                // with s = -5 it raises it.
                const double threshold = (t / 2.0) * (1.0 + 1.0 / (1.0 + std::exp((m / 65536.0 - 0.5) * s)));
                const double sl = deviation(l1, l2, n);
                const double sm = deviation(m1, m2, n);
                // The factor is 0 when both deviations agree and nears 1 as they part. With sl =
                // 30, sm = 10 and d = 2000 it is about 0.4 and the score about 800. The epsilon
                // keeps two flat windows from dividing 0 by 0.
                const double score = (1.0 - (2.0 * sl * sm + kEpsilon) / (sl * sl + sm * sm + kEpsilon)) * d;
                if (score > threshold)
                    flags[i] = kMarked;
            }
            const auto out = static_cast<size_t>(x - r);
            l1 -= cl.s1[out];
            l2 -= cl.s2[out];
            m1 -= cm.s1[out];
            m2 -= cm.s2[out];
        }
    }
    return kErrNone;
}

// Height comes before width here and in the later functions that take both, the reverse of
// markCandidates and medianFilter. A border as wide as the plane clears all of it.
void clearBorderMarks(uint8_t* flags, int32_t height, int32_t width, int32_t b)
{
    const int32_t rows = std::min(b, height);
    const int32_t cols = std::min(b, width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = flags + at(y, 0, width);
        if (y < rows || y >= height - rows) {
            std::fill_n(row, width, kClean);
            continue;
        }
        std::fill_n(row, cols, kClean);
        std::fill_n(row + (width - cols), cols, kClean);
    }
}

// Clears a mark when the square reaching big pixels each way around it holds more marks than
// limit. For 3000 x 2000 pixels, r = 7 and volume 1, big is 200 and limit 350. A negative volume
// switches the step off; false means that the table could not be allocated, with the flags
// untouched.
bool removeDenseDetect(uint8_t* flags, int32_t height, int32_t width, int32_t r, double volume)
{
    if (volume < 0.0)
        return true;
    const int32_t big = std::min(height, width) / 10;
    const auto limit = static_cast<int64_t>(r * big / 4.0 * volume);
    const size_t stride = static_cast<size_t>(width) + 1;
    // A table with a zero row and column in front, so that every window needs the same four reads.
    std::unique_ptr<uint32_t[]> table(new (std::nothrow) uint32_t[stride * (static_cast<size_t>(height) + 1)]);
    if (!table)
        return false;
    std::fill_n(table.get(), stride, 0u);
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = table.get() + (static_cast<size_t>(y) + 1) * stride;
        const uint32_t* above = row - stride;
        uint32_t run = 0;
        row[0] = 0;
        for (int32_t x = 0; x < width; ++x) {
            run += flags[at(y, x, width)] == kMarked ? 1u : 0u;
            row[x + 1] = above[x + 1] + run;
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        const size_t y0 = static_cast<size_t>(std::max(y - big, 0));
        const size_t y1 = static_cast<size_t>(std::min(y + big, height - 1)) + 1;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t& f = flags[at(y, x, width)];
            if (f != kMarked)
                continue;
            const size_t x0 = static_cast<size_t>(std::max(x - big, 0));
            const size_t x1 = static_cast<size_t>(std::min(x + big, width - 1)) + 1;
            const int64_t count = static_cast<int64_t>(table[y1 * stride + x1]) - table[y0 * stride + x1] -
                                  table[y1 * stride + x0] + table[y0 * stride + x0];
            // The table was finished before the first mark is cleared, so the outcome does not
            // depend on scan order. The count includes the pixel itself, hence a limit of 0 clears
            // each mark.
            if (count > limit)
                f = kClean;
        }
    }
    return true;
}

int32_t growthReach(int32_t kernel)
{
    if (kernel >= 13)
        return 3;
    if (kernel >= 9)
        return 2;
    if (kernel >= 5)
        return 1;
    return 0;
}

// Works in two passes: the first surrounds marks with kNeighbour, the second settles each
// neighbour by whether its value fits the clean or the marked pixels of its window better.
void growMarks(const uint16_t* lum, uint8_t* flags, int32_t height, int32_t width, int32_t r, int32_t reach)
{
    if (reach <= 0)
        return;
    for (int32_t y = r; y < height - r; ++y)
        for (int32_t x = r; x < width - r; ++x) {
            if (flags[at(y, x, width)] != kMarked)
                continue;
            for (int32_t ny = std::max(y - reach, 0); ny <= std::min(y + reach, height - 1); ++ny)
                for (int32_t nx = std::max(x - reach, 0); nx <= std::min(x + reach, width - 1); ++nx) {
                    uint8_t& f = flags[at(ny, nx, width)];
                    // Only clean pixels change, and to a flag the scan does not grow from, so
                    // growth does not run on from pixel to pixel.
                    if (f == kClean)
                        f = kNeighbour;
                }
        }
    for (int32_t y = r; y < height - r; ++y)
        for (int32_t x = r; x < width - r; ++x) {
            uint8_t& f = flags[at(y, x, width)];
            if (f != kNeighbour)
                continue;
            double n[2] = {0, 0}, s1[2] = {0, 0}, s2[2] = {0, 0};
            for (int32_t dy = -r; dy <= r; ++dy)
                for (int32_t dx = -r; dx <= r; ++dx) {
                    const size_t i = at(y + dy, x + dx, width);
                    const uint8_t g = flags[i];
                    // Class 0 is clean and class 1 is marked, with undecided neighbours counted as
                    // marked; other flags such as kRepaired are left out of both.
                    const int c = g == kClean ? 0 : (g == kMarked || g == kNeighbour) ? 1 : -1;
                    if (c < 0)
                        continue;
                    const double v = lum[i];
                    n[c] += 1.0;
                    s1[c] += v;
                    s2[c] += v * v;
                }
            const double v = lum[at(y, x, width)];
            bool mark = n[0] == 0.0 || n[1] == 0.0;
            double score[2] = {0, 0};
            for (int c = 0; c < 2 && !mark; ++c) {
                const double m = s1[c] / n[c];
                const double var = s2[c] / n[c] - m * m;
                if (var <= 0.0) {
                    mark = true; // a zero variance leaves the comparison undefined
                    break;
                }
                // The logarithm of class share times normal density, without the constant common
                // to both. With 75 clean pixels of mean 1000 and 25 marked of mean 1400, both of
                // variance 10000, v = 1300 scores -4.79 against -1.89 before the equal last term,
                // so it is marked.
                score[c] = std::log(n[c] / (n[0] + n[1])) - 0.5 * (v - m) * (v - m) / var - 0.5 * std::log(var);
            }
            // Decided in place, so later windows see this result instead of kNeighbour. A tie
            // marks the pixel.
            f = (mark || score[1] >= score[0]) ? kMarked : kClean;
        }
}

Status repairMarked(uint16_t* image, ptrdiff_t rowStride, int32_t samples, uint8_t* flags, int32_t height,
                    int32_t width, int32_t r, const std::function<bool()>& cancelled)
{
    // Clean and repaired pixels weigh 1 and each other flag 0, so pixels still awaiting repair
    // carry no weight.
    static const auto weights = [] {
        std::array<double, 256> w{};
        w[kClean] = 1.0;
        w[kRepaired] = 1.0;
        return w;
    }();
    for (int32_t y = r + 1; y < height - r - 1; ++y) {
        if (cancelled && cancelled())
            return kErrCancelled;
        // Scan order matters: a repaired pixel changes from weight 0 to 1 at once, before the
        // pixels to its right and below are estimated.
        for (int32_t x = r + 1; x < width - r - 1; ++x) {
            uint8_t* f = flags + at(y, x, width);
            if (*f != kMarked)
                continue;
            // The row stride counts samples rather than bytes, as it is added to a uint16_t
            // pointer.
            uint16_t* pixel = image + y * rowStride + static_cast<ptrdiff_t>(x) * samples;
            const EdgePatch patch{pixel, rowStride, samples, f, width, weights.data()};
            // The estimate is complete before the pixel is overwritten; it has three entries, so
            // samples must not exceed 3.
            const std::array<uint16_t, 3> e = estimateAlongEdge(patch, r, 256.0);
            for (int32_t c = 0; c < samples; ++c)
                pixel[c] = e[static_cast<size_t>(c)];
            *f = kRepaired;
        }
    }
    return kErrNone;
}

} // namespace vortal::dust
