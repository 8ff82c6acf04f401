#pragma once

#include "analysis/exposure/TautoAnalysis.h"
#include "analysis/exposure/TchannelHistogram.h"
#include "analysis/exposure/TnegDensityCurves.h"
#include "analysis/exposure/TrgbList.h"
#include "core/base/ImageId.h"
#include "stages/colour/tables/Ttonemap.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vortal {

/// The automatic exposure and colour analyser of negatives scanned with the device's density calibration,
/// followed by the negative rendering stage. It renders through `TnegDensityCurves` (the device's density
/// ranges, raised to the film base that the brightest samples show); exposure is one gain that brings the
/// mean of the rendered green channel to 18 % of full scale (held as the midtone, 8 x 10^(midtone / 100)),
/// colour two gains that bring the red and blue means to the green one (held as the midtone cast vector).
/// Its three 16384-entry maps are the density curves times these gains, divided by the peak that the
/// rendering stage of the image publishes. Black-and-white film is recognised from the rendered means.
///
/// The density ranges follow `kIMnegDensityRanges` by subscription. Curves, maps, work histograms and the
/// list are members: an analyser whose memory cannot be had is not constructed. Used on the thread of its
/// photo stage's job.
class TautoColorNegative3 : public TautoAnalysis
{
public:
    /// Entries of the density curves and maps (values 0..16383).
    static constexpr int32_t kMapSize = 16384;
    /// Film-base candidates kept.
    static constexpr int32_t kBrightest = 4;
    static constexpr double kDefaultGain = 8.0;
    static constexpr double kMaxGain = 64.0;
    static constexpr double kMinGain = 1.0;
    /// log10 of the default gain: the gain of midtone 0.
    static constexpr double kDefaultGainLog = 0.9030899869919435;
    /// 18 % of the maps' full scale: the rendered green mean that gain 1 leaves alone.
    static constexpr double kGreyTarget = 2949.12;
    /// A blue film base at or above this (of 65535) is taken as clipped.
    static constexpr double kClippedFilmBase = 65435.0;
    /// Rendered means below this in any channel give no colour balance.
    static constexpr double kLeastMean = 4.0;
    /// Black-and-white film: blue mean above the floor and red over blue above the ratio.
    static constexpr double kMonoBlueFloor = 10.0;
    static constexpr double kMonoRatio = 12.0;
    static constexpr double kSin60 = 0.866025;
    static constexpr double kDefaultCastGain = 0.9;
    /// The peak taken when the rendering stage has published none for the image: 10^0.392, the peak of
    /// the rendering curve.
    static const double kDefaultRenderPeak;
    /// The debug file of `buildToneMaps` with a non-zero dump, in "ImageDebug" of the temporary folder.
    static constexpr const char* kDumpFile = "AutoNeg3ToneMap.txt";

    /// An analyser for the image whose rendering peak it reads.
    TautoColorNegative3(CollaboratorHub* hub, ImageId image);
    ~TautoColorNegative3() override;

    /// New density ranges when `kIMnegDensityRanges` is announced.
    void CoReceiveMessage(int32_t id) override;
    using TautoAnalysis::CoReceiveMessage;

    // --- What the photo stage drives ----------------------------------------------------------------

    /// Empties the histograms, the work histograms and the film-base candidates.
    Status reset() override;
    void buildToneMaps(int32_t dump) override;
    Ttonemap* toneMap(size_t channel) override;
    /// Samples as `addPixel` does (no mean-of-three histogram, no chromaticity map).
    void addSamples(const uint16_t* pixels, int64_t count, uint32_t samplesPerPixel) override;

    /// A pixel sample: into the red, green and blue histograms and offered to the film-base candidates.
    void addPixel(uint16_t r, uint16_t g, uint16_t b)
    {
        m_redHistogram.addUnchecked(r >> kSampleShift);
        m_greenHistogram.addUnchecked(g >> kSampleShift);
        m_blueHistogram.addUnchecked(b >> kSampleShift);
        m_brightest.offer(r, g, b);
    }
    /// A film-border sample: offered to the film-base candidates only.
    void offerBrightest(uint16_t r, uint16_t g, uint16_t b) { m_brightest.offer(r, g, b); }

    /// The decision of the last analysis (false before the first).
    bool isMonochrome() const { return m_monochrome; }
    /// The target takes the map, resampled to its size.
    void copyRedMap(Ttonemap& target) const { target.copyFrom(m_redMap); }
    void copyGreenMap(Ttonemap& target) const { target.copyFrom(m_greenMap); }
    void copyBlueMap(Ttonemap& target) const { target.copyFrom(m_blueMap); }

    // --- Gain and midtone ---------------------------------------------------------------------------

    /// 8 x 10^(m / 100).
    static double gainFromMidtone(int32_t m);
    /// The midtone of gain g, truncated toward zero (dirty when it changed); true when it lies within
    /// -100..100.
    bool setGain(double g);

    // --- The analysis -------------------------------------------------------------------------------

    /// Runs `analyseMain` again (an analysis under the lock).
    virtual void lockedPass();
    /// Decides `monochrome` from the rendered means; true for colour film.
    virtual bool detectFilm();
    /// Film base, rendered statistics, film, gain, colour.
    virtual void analyseMain();
    /// The colour ratios of the rendered means and the three cast vectors from them.
    virtual void analyseColor();
    /// The cast vector i (0 highlight, 1 midtone, 2 shadow) of the two ratios, before any shortening.
    DoublePair vectorFromRatios(size_t i) const;

    // --- State --------------------------------------------------------------------------------------

    ImageId image() const { return m_image; }
    TnegDensityCurves& densityCurves() { return m_densityCurves; }
    const TrgbMaxList& brightest() const { return m_brightest; }
    const TchannelHistogram& redWork() const { return m_redWork; }
    const TchannelHistogram& greenWork() const { return m_greenWork; }
    const TchannelHistogram& blueWork() const { return m_blueWork; }
    const Ttonemap& redMap() const { return m_redMap; }
    const Ttonemap& greenMap() const { return m_greenMap; }
    const Ttonemap& blueMap() const { return m_blueMap; }
    double gain() const { return m_gain; }
    double redRatio() const { return m_redRatio; }
    double blueRatio() const { return m_blueRatio; }
    const std::array<double, 3>& castGain() const { return m_castGain; }
    /// The red, green and blue gains of the last build, before the division by the peak.
    const std::array<double, 3>& channelGains() const { return m_channelGains; }
    /// The rendering peak the last build divided by.
    double renderPeak() const { return m_renderPeak; }

    /// "<private temporary folder>/ImageDebug/AutoNeg3ToneMap.txt"; empty when the folder cannot be had.
    static std::filesystem::path debugFile();
    /// The record the debug file gets for the three maps: 256 entries of each, evenly spaced over the
    /// map's own size, each shifted right by 8.
    std::string debugRecord() const;

protected:
    /// `analyse`'s decision: highlight and shadow 0, `analyseMain`, the midtone held in -100..100, and
    /// `lockedPass` when locked.
    void decide() override;

private:
    /// The rendering peak published for the image, or the default with a log line.
    double readRenderPeak() const;

    ImageId m_image;
    TrgbMaxList m_brightest{kBrightest};
    TnegDensityCurves m_densityCurves{kMapSize - 1, true};
    Ttonemap m_redMap{kMapSize, Ttonemap::kPlain};
    Ttonemap m_greenMap{kMapSize, Ttonemap::kPlain};
    Ttonemap m_blueMap{kMapSize, Ttonemap::kPlain};
    TchannelHistogram m_redWork{kHistogramBins};
    TchannelHistogram m_greenWork{kHistogramBins};
    TchannelHistogram m_blueWork{kHistogramBins};
    double m_gain = kDefaultGain;
    double m_redRatio = 1.0;
    double m_blueRatio = 1.0;
    std::array<double, 3> m_castGain{kDefaultCastGain, kDefaultCastGain, kDefaultCastGain};
    bool m_monochrome = false;
    std::array<double, 3> m_channelGains{kDefaultGain, kDefaultGain, kDefaultGain};
    double m_renderPeak = 0.0;
};

} // namespace vortal
