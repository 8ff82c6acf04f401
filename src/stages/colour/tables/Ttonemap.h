#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace vortal {

/// One point of a curve drawn through points: input x, output y.
struct CurvePoint
{
    uint16_t x = 0;
    uint16_t y = 0;
};

/// A tone curve: N unsigned 16-bit output values indexed by an input value 0..N-1.
///
/// Curves in use hold 65536 entries (indexed directly by a 16-bit sample), 16384 or 256. A curve of N
/// entries maps 0..N-1 to 0..N-1 unless a caller writes other values. The curve builds itself (identity,
/// gamma, gamma with a limited starting slope, the sRGB encode curve, straight segments, black/white
/// stretch, curves through points), transforms itself (multiply, re-map values, re-map by a second gamma,
/// compose, invert, copy with resampling) and answers lookups forward by index and inverse by value.
///
/// A curve whose entries could not be allocated has size 0 and accepts every operation without effect.
/// Flags (identity, monotonic, gamma) are kept so that the common cases take shortcuts; they are always
/// conservative: a flag that is set is true of the entries.
///
/// Owned by one object and used on one thread at a time; never copied by value.
class Ttonemap
{
public:
    /// How `makeGamma` draws the curve.
    enum Kind : int32_t
    {
        kPlain = 1, ///< segments of N / 256 entries
        kFine = 2,  ///< segments of 2 entries
    };

    /// Largest number of entries: indices and values are 16-bit.
    static constexpr int32_t kMaxSize = 65536;

    /// Allocates `size` entries and makes the identity. A size outside 1..kMaxSize, or an allocation
    /// that cannot be made, leaves an empty curve (size 0) without failing.
    Ttonemap(int32_t size, int32_t kind);
    virtual ~Ttonemap();

    Ttonemap(const Ttonemap&) = delete;
    Ttonemap& operator=(const Ttonemap&) = delete;

    // --- Access -------------------------------------------------------------------------------------

    /// N, the number of entries (0 for an empty curve).
    int32_t size() const { return m_size; }
    int32_t kind() const { return m_kind; }
    /// The last gamma given to `makeGamma` (2.2 after `makeSrgbCurve`, 1.0 at construction).
    double gamma() const { return m_gamma; }
    /// True while the entries are exactly the gamma curve for `gamma()`.
    bool gammaValid() const { return m_gammaValid; }
    /// True while entry i is i for every i.
    bool isIdentity() const { return m_isIdentity; }
    /// The cached result of the monotonic test; meaningful when `monotonicStale()` is false.
    bool isMonotonic() const { return m_isMonotonic; }
    /// True when entries changed since the monotonic test was last worked out.
    bool monotonicStale() const { return m_monotonicStale; }

    /// Entry i. An index below 0 reads entry 0, an index at or above N reads entry N-1 (the edge value);
    /// an empty curve answers 0.
    uint16_t get(int32_t index) const;
    /// Entry i := value. An index outside 0..N-1 is ignored.
    void set(int32_t index, uint16_t value);

    /// The entries, for lookups in pixel loops.
    std::span<const uint16_t> entries() const { return {m_entries.get(), static_cast<size_t>(m_size)}; }
    /// The entries for writing. The curve assumes they change: it clears its identity and gamma flags
    /// and marks the monotonic test stale.
    std::span<uint16_t> writableEntries();

    // --- Builders -----------------------------------------------------------------------------------

    /// Every entry 0.
    void clear();
    /// Entry i := i (no work when the curve is already the identity).
    void setIdentity();
    /// The straight segment from (x0, y0) to (x1, y1), drawn over the entries it covers with a 15-bit
    /// fixed-point slope. Outputs are clamped to 0..N-1 when `clampToTable`, else to 0..65535. A one-point
    /// segment (x0 = x1) writes min(y0, N-1) to entry x0, and nothing when x0 lies outside the curve.
    void setSegment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool clampToTable);
    /// The curve x^(1/gamma) on the normalised scale, evaluated at segment ends and drawn in straight
    /// segments. A gamma within 0.999..1.001 gives the identity; a gamma of 0 or below, or NaN, counts
    /// as 1.0.
    virtual void makeGamma(double gamma);
    /// The gamma curve whose steep start is replaced by a straight segment from the origin, up to the
    /// first entry whose average slope entry(i) / i is at most `maxSlope`. Sets the kind to plain.
    virtual void makeGammaLimitedSlope(double gamma, double maxSlope);
    /// The sRGB encode curve (linear below x = 0.00304 of full scale, then 1.055 x^(1/2.4) - 0.055).
    void makeSrgbCurve();
    /// 0 up to `black`, a straight ramp from (black, 0) to (white, N-1), N-1 from `white` on.
    void makeStretch(int32_t black, int32_t white);
    /// Straight segments through the points in the given order, flat before the first point and after
    /// the last. Nothing for an empty list.
    virtual void makeFromPoints(std::span<const CurvePoint> points);

    // --- Transformations ----------------------------------------------------------------------------

    /// Re-maps every entry v to (v / (N-1))^(1/gamma) x (N-1), evaluated at the ends of N / 1024-entry
    /// segments and drawn with 12-bit fixed-point slopes. On the identity this is `makeGamma(gamma)`.
    /// Nothing for a gamma within 0.99..1.01; a gamma of 0 or below, or NaN, counts as 1.0.
    virtual void applyGamma(double gamma);
    /// Entry := trunc(entry x factor + 0.5), clamped to 0..N-1.
    void multiply(double factor);
    /// Entry := interpolate(entry, x0, x1, y0, y1), clamped to 0..65535.
    void rescaleValues(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    /// This curve becomes `other`, resampled in index and value when the sizes differ.
    void copyFrom(const Ttonemap& other);
    /// This curve becomes the inverse of `other` (which may be this curve). Nothing when sizes differ.
    void invert(const Ttonemap& other);
    /// this(x) := other(this(x)). A copy of `other` when this is the identity; no change at all when
    /// `other` is the identity; unequal sizes change only the gamma flag.
    void compose(const Ttonemap& other);

    // --- Queries ------------------------------------------------------------------------------------

    /// The index at which the curve reaches the value v: a halving search on a monotonic curve, a linear
    /// scan otherwise. Always an index in 0..N-1 (0 for an empty curve).
    uint16_t inverseLookup(uint16_t v) const;
    /// True when the sizes differ or any entry differs.
    bool differs(const Ttonemap& other) const;
    /// Works out whether the curve is monotonic (ascending or descending; equal neighbours allowed).
    void checkMonotonic() const;

    // --- Utilities (no state of the curve) ----------------------------------------------------------

    /// The value at x on the line through (x0, y0) and (x1, y1), held at the end values outside x0..x1,
    /// rounded with 0.499 away from zero (an exact half rounds toward zero). y1 when x0 = x1.
    static int32_t interpolate(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    /// The same line in doubles, not rounded: y1 when x0 = x1, the end values outside x0..x1.
    static double interpolateLinear(double x, double x0, double x1, double y0, double y1);
    /// The same on 16-bit unsigned arguments.
    static uint16_t interpolate16(uint16_t x, uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1);

private:
    /// Flags after an operation that changed entries in an unknown way.
    void markChanged();
    /// A plain copy of this curve, for operations that read this curve while they rewrite it; null when
    /// its entries cannot be allocated.
    std::unique_ptr<Ttonemap> makeCopy() const;

    int32_t m_size = 0;
    std::unique_ptr<uint16_t[]> m_entries;
    int32_t m_kind = kPlain;
    bool m_gammaValid = false;
    bool m_isIdentity = false;
    double m_gamma = 1.0;
    mutable bool m_isMonotonic = true;
    mutable bool m_monotonicStale = false;
};

} // namespace vortal
