#pragma once

#include "stages/colour/tables/Ttonemap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vortal {

/// Three per-channel tone curves that turn the scan values of a colour negative scanned with the device's
/// density calibration into positive output values. They are drawn from one shared film characteristic
/// (output log10 of the output fraction against input log10 of a 0..4095 scan value, sampled at 32 evenly
/// spaced knots) stretched onto each channel's own density range. A range slides up as a whole when the
/// film base measured on the image lies above its top, so that the top meets the film base.
///
/// A scan value at the low end of a range (dense negative) maps to full output, one at the top (film base)
/// to 10^-4 of full scale; values below the range keep the full output, values above it the lowest.
/// Curves whose memory could not be had have size 0 and stay empty. Every change rebuilds all three curves.
/// Used on one thread at a time.
class TnegDensityCurves
{
public:
    static constexpr size_t kKnots = 32;
    /// The characteristic's table: input log10 values and output log10 fractions.
    static constexpr size_t kTablePoints = 12;
    static constexpr std::array<double, kTablePoints> kTableX = {1.67, 1.7,  1.86, 1.92, 2.0, 3.08,
                                                                 3.15, 3.21, 3.27, 3.32, 3.4, 3.415};
    static constexpr std::array<double, kTablePoints> kTableY = {0.0,   -0.05, -0.4, -0.55, -0.7, -2.72,
                                                                 -2.84, -2.96, -3.1, -3.2,  -3.57, -4.0};
    /// The scan scale the ranges and the film base are given on.
    static constexpr double kScanScale = 4095.0;
    /// The built-in ranges (red low, red high, green low, green high, blue low, blue high) until the device
    /// gives its own.
    static constexpr std::array<double, 6> kDefaultRanges = {2.22, 3.744, 1.803, 3.625, 1.643, 3.648};

    /// Curves of size + 1 entries (largest input and output value `size`), identity until built; built at
    /// once when `build`.
    TnegDensityCurves(uint16_t size, bool build);

    TnegDensityCurves(const TnegDensityCurves&) = delete;
    TnegDensityCurves& operator=(const TnegDensityCurves&) = delete;

    /// New ranges, six doubles as in `kDefaultRanges`, copied. Refused with a log line when a value is 0 or
    /// below or not finite, or a low end lies at or above its high end (the curve would turn over); ignored
    /// when every value equals the stored one. True when taken (the curves were rebuilt).
    bool setRanges(std::span<const double, 6> ranges);
    /// The film base measured on the image, each channel on the scale 0..`scale`: its log10 on the scan
    /// scale becomes the channel's film base and the curves are rebuilt. A level of 0 clears that
    /// channel's film base (its log is minus infinity). A scale of 0 changes nothing.
    void setFilmBase(uint16_t r, uint16_t g, uint16_t b, uint16_t scale);

    Ttonemap& redCurve() { return m_curves[0]; }
    Ttonemap& greenCurve() { return m_curves[1]; }
    Ttonemap& blueCurve() { return m_curves[2]; }
    const Ttonemap& curve(size_t channel) const { return m_curves[channel]; }

    uint16_t size() const { return m_size; }
    const std::array<double, 6>& ranges() const { return m_ranges; }
    const std::array<double, 3>& filmBaseLog() const { return m_filmBaseLog; }
    /// The range of a channel as the last build used it (raised to the film base), low and high.
    std::array<double, 2> usedRange(size_t channel) const;
    const std::array<double, kKnots>& knotX() const { return m_knotX; }
    const std::array<double, kKnots>& knotY() const { return m_knotY; }

    /// The curve input of log10 scan value u: trunc(10^u x size / 4095 + 0.5), saturating.
    int32_t inputOf(double u) const;
    /// The curve output of log10 fraction y: trunc(10^y x size + 0.5), saturating.
    int32_t outputOf(double y) const;

private:
    void computeKnots();
    void build();
    void buildChannel(size_t channel);

    uint16_t m_size;
    std::array<Ttonemap, 3> m_curves;
    std::array<double, 6> m_ranges = kDefaultRanges;
    std::array<double, 3> m_filmBaseLog{};
    std::array<double, kKnots> m_knotX{};
    std::array<double, kKnots> m_knotY{};
};

} // namespace vortal
