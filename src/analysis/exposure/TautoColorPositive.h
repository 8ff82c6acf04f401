#pragma once

#include "analysis/exposure/TautoAnalysis.h"
#include "analysis/exposure/TchannelHistogram.h"
#include "core/base/DoublePair.h"
#include "stages/colour/tables/Ttonemap.h"

#include <array>
#include <cstdint>
#include <filesystem>

namespace vortal {

/// The automatic exposure and colour analyser of positive material (prints, transparencies, document
/// prints), and the base of the print and transparency kinds.
///
/// Internally the result (three adjustments, three colour vectors) is worked through per-channel black,
/// mid and white points and common output levels:
/// - a highlight vector moves the white points (a cast in the highlights), the midtone vector the mid
///   points (a per-channel gamma), the shadow vector the black points;
/// - the highlight adjustment sets the input level that becomes white (positive: brighter) or lowers the
///   output white (negative); the shadow adjustment raises the input black (negative) or the output
///   black (positive), over a range that `levelDivisor` sets;
/// - the midtone adjustment is a common gamma.
/// `buildToneMaps` turns them into three 65536-entry curves. The decision (`analyse`) reads white and
/// black points from the sample histograms, recognises bright, paper-white pictures by a table of rules,
/// and finds the midtone cast (and, locked, the midtone) by minimising predictions of the channel means
/// after the curves.
///
/// Each analysis appends its tone maps to "AutoPosToneMap.txt" in the folder "ImageDebug" of the
/// private temporary folder (best effort).
class TautoColorPositive : public TautoAnalysis
{
public:
    using Triple = std::array<int32_t, 3>;

    /// Gradient probe of the cast objective: downhill unit direction, mean of the three values, and
    /// whether the slope is steep enough for a line search.
    struct Probe
    {
        double dx = 0.0;
        double dy = 0.0;
        double mean = 0.0;
        bool steep = false;
    };

    explicit TautoColorPositive(CollaboratorHub* hub);
    ~TautoColorPositive() override;

    // --- TautoAnalysis --------------------------------------------------------------------------------
    Status reset() override;
    void buildToneMaps(int32_t dump) override;
    Ttonemap* toneMap(size_t channel) override;

    /// One sampled pixel (16-bit channels) into the statistics.
    void addPixel(uint16_t r, uint16_t g, uint16_t b) { addSample(r, g, b); }

    Ttonemap* getRedMap() { return usableMap(0); }
    Ttonemap* getGreenMap() { return usableMap(1); }
    Ttonemap* getBlueMap() { return usableMap(2); }

    // --- Decision ------------------------------------------------------------------------------------
    /// The full or simple levels decision from the statistics (what `analyse` runs unlocked).
    virtual void decide(int32_t mode);
    /// The decision of a locked (faded colour) analyser: all of the cast, and the midtone by search.
    virtual void decideLocked();
    /// Simple levels for documents; `fast` gives the short shadow range (divisor 7), else 10 locked, 30.
    virtual void setLevelsMode(int32_t simple, int32_t fast);
    virtual void getEffectiveWhitePoint(int32_t& outR, int32_t& outG, int32_t& outB) const;
    virtual void getBlackPoint(int32_t& outR, int32_t& outG, int32_t& outB) const;
    /// Squared spread of the predicted channel means with midtone vector (x, y); the result is left as
    /// found.
    virtual double castObjective(double x, double y);
    /// Squared distance of the predicted channel means from 18 % grey with midtone `value`; the result
    /// is left as found.
    virtual double midtoneObjective(double value, bool withMidtoneCurve);
    /// Moves (x, y) towards a minimum of `castObjective` (the tolerance is not used).
    virtual void minimiseCast(double& x, double& y, double tolerance);
    /// Moves `value` in whole steps towards a minimum of `midtoneObjective`; the midtone stays.
    virtual void searchMidtone(double& value, int16_t step, bool withMidtoneCurve);
    /// Composes the common midtone curve onto the three maps, whatever the midtone.
    virtual void applyMidtoneCurve();

    // --- Points and levels ---------------------------------------------------------------------------
    virtual void highlightFromWhiteLevel();
    virtual int16_t whiteLevelToHighlight(int32_t level) const;
    virtual int16_t whiteOutToHighlight(int32_t out) const;
    virtual void highlightToLevels();
    virtual int16_t blackOffsetToShadow(int32_t offset) const;
    virtual void shadowFromBlackOffset();
    virtual int16_t blackOutToShadow(int32_t out) const;
    virtual void shadowToLevels();
    virtual double gammaBase() const;
    virtual void applyColorVectors();

    /// A colour vector (0 highlight, 1 midtone, 2 shadow) into the points of its index.
    void applyColorVector(int32_t index, DoublePair vector);
    /// The colour vector of an index from its points; (0, 0) for another index or points that sum to 0.
    DoublePair colorVectorFromPoints(int32_t index) const;
    void setBlackFraction(double fraction) { m_blackFraction = fraction; }

    Probe probeGradient(double x, double y, double h);
    /// Brackets and refines a minimum of the cast objective along (sx, sy) from (x, y), whose value is
    /// f0. False (the point left at the last bracket point) when the parabola has no vertex.
    bool lineSearch(double& x, double& y, double f0, double sx, double sy);

    // --- State (read by the kinds, the stages and the tests) -----------------------------------------
    const Triple& whitePoint() const { return m_whitePoint; }
    const Triple& midPoint() const { return m_midPoint; }
    const Triple& blackPoint() const { return m_blackPoint; }
    int32_t whiteLevel() const { return m_whiteLevel; }
    int32_t blackOffset() const { return m_blackOffset; }
    uint16_t blackOut() const { return m_blackOut; }
    uint16_t whiteOut() const { return m_whiteOut; }
    int32_t levelDivisor() const { return m_levelDivisor; }
    bool simpleLevels() const { return m_simpleLevels != 0; }
    double highlightGain() const { return m_highlightGain; }
    double midtoneGain() const { return m_midtoneGain; }
    double shadowGain() const { return m_shadowGain; }
    /// Objective evaluations since construction (for the search bounds).
    int64_t evaluations() const { return m_evaluations; }
    /// Tone maps built since construction.
    int64_t builds() const { return m_builds; }

    /// The debug file of the positive kinds: "<private temporary folder>/ImageDebug/AutoPosToneMap.txt";
    /// empty when the folder cannot be had.
    static std::filesystem::path debugFile();
    /// The record the debug file gets for three maps (null maps are left out).
    static std::string debugRecord(const Ttonemap* red, const Ttonemap* green, const Ttonemap* blue);

protected:
    /// `analyse`'s decision: `decideLocked` when locked, else `decide` with the recorded mode.
    void decide() override;
    /// The histogram percentiles: white points `percentFromTop` from the top, black points 0.1 % up.
    void takePercentiles(double percentFromTop);
    /// The predicted channel means after the current maps; false when a histogram is missing.
    bool predictedMeans(std::array<double, 3>& means);
    /// The curve of the common midtone gamma; false (nothing to compose) when it is the identity.
    bool midtoneCurve(Ttonemap& curve) const;
    Ttonemap* usableMap(size_t channel);
    /// The interpolations of the shadow range, in integers: 65536 / D and 131072 / D.
    int32_t shadowRange() const;
    int32_t shadowLift() const;

    std::array<Ttonemap, 3> m_maps{Ttonemap(65536, Ttonemap::kPlain), Ttonemap(65536, Ttonemap::kPlain),
                                   Ttonemap(65536, Ttonemap::kPlain)};
    double m_highlightGain = 0.5;
    double m_midtoneGain = 0.5;
    double m_shadowGain = 0.03;
    Triple m_whitePoint{65535, 65535, 65535};
    Triple m_midPoint{32768, 32768, 32768};
    Triple m_blackPoint{0, 0, 0};
    int32_t m_levelDivisor = 30;
    int32_t m_whiteLevel = 65535;
    int32_t m_blackOffset = 0;
    uint16_t m_blackOut = 0;
    uint16_t m_whiteOut = 65535;
    double m_gammaGain = 1.0;
    double m_minWhiteFraction = 0.859;
    double m_blackFraction = 0.0;
    uint8_t m_simpleLevels = 0;
    /// The temporary curve of the builds, made once.
    Ttonemap m_scratchCurve{65536, Ttonemap::kPlain};

private:
    /// Scratch of the objectives: the predicted histograms, made once.
    std::array<TchannelHistogram, 3> m_predicted{TchannelHistogram(kHistogramBins),
                                                  TchannelHistogram(kHistogramBins),
                                                  TchannelHistogram(kHistogramBins)};
    int64_t m_evaluations = 0;
    int64_t m_builds = 0;
};

} // namespace vortal
