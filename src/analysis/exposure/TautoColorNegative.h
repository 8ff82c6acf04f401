#pragma once

#include "analysis/exposure/TautoAnalysis.h"
#include "analysis/exposure/TchannelHistogram.h"
#include "analysis/exposure/TrgbList.h"
#include "stages/colour/tables/TphotoTonemap.h"

#include <array>
#include <cstdint>
#include <string>

namespace vortal {

/// The automatic exposure and colour analyser of negative film. Its red, green and blue maps are film
/// characteristic curves that turn the linearised negative into a positive; an analysis moves them along
/// the density axis (exposure, shown to the user as the midtone), bends their toe and shoulder (highlight
/// and shadow) and shifts the channels against each other (colour, the midtone cast vector). Colour film
/// is balanced so that the channels' mean output densities are equal, then pulled towards the density of
/// the film base, which the brightest samples show.
///
/// The curves, work histograms and the list of brightest samples are members: an analyser whose memory
/// cannot be had is not constructed. Used on the thread of its photo stage's job.
class TautoColorNegative : public TautoAnalysis
{
public:
    /// Rows and pivot row of the two film tables.
    static constexpr int16_t kFilmRows = 27;
    static constexpr int16_t kFilmPivot = 15;
    /// The built-in density steps of the colour and the black-and-white film curves.
    static constexpr double kColourStep = 0.069;
    static constexpr double kMonoStep = 0.095;
    /// Midtone 0 is this exposure; one midtone step is 0.01 of exposure.
    static constexpr double kMidExposure = 0.35;
    /// Film-base candidates kept.
    static constexpr int32_t kBrightest = 10;
    /// Film kinds.
    static constexpr int32_t kColourFilm = 2;
    static constexpr int32_t kMonoFilm = 3;
    /// The debug file of `buildToneMaps` with a non-zero dump, in "ImageDebug" of the temporary folder.
    static constexpr const char* kDumpFile = "AutoNegToneMap.txt";

    /// The four film curves step their input densities by `densityStep`; 0 or below, or a step that is
    /// not finite, gives the built-in steps (a negative step would turn the curves over).
    TautoColorNegative(CollaboratorHub* hub, double densityStep);
    ~TautoColorNegative() override;

    static const FilmRow* colourFilmTable();
    static const FilmRow* monoFilmTable();

    // --- What the photo stage drives ----------------------------------------------------------------

    Status reset() override;
    void buildToneMaps(int32_t dump) override;
    Ttonemap* toneMap(size_t channel) override;
    void addSamples(const uint16_t* pixels, int64_t count, uint32_t samplesPerPixel) override;

    TphotoTonemap& getRedMap() { return m_redMap; }
    TphotoTonemap& getGreenMap() { return m_greenMap; }
    TphotoTonemap& getBlueMap() { return m_blueMap; }
    TphotoTonemap& monoCurve() { return m_monoCurve; }
    /// Clamped to -100..100, stored, and the maps marked for rebuilding every time.
    void setMidtone(int32_t value);
    /// Film kind 3 (black and white) when set, else 2 (colour); marks the maps for rebuilding.
    void setMonochrome(bool flag) { setFilmKind(flag ? kMonoFilm : kColourFilm); }
    void setFilmKind(int32_t kind);
    int32_t filmKind() const { return m_filmKind; }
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

    // --- Exposure and midtone -----------------------------------------------------------------------

    static double exposureFromMidtone(int32_t midtone) { return midtone / 100.0 + kMidExposure; }
    /// The midtone of exposure e (truncated); marks the maps dirty; true when it lies within -100..100.
    bool setExposure(double e);
    /// `setExposure`, then highlight and shadow follow the midtone (darker exposures raise both).
    void setExposureAndLevels(double e);

    // --- The searches -------------------------------------------------------------------------------

    virtual void lockedPass();
    virtual void measureShadowLevels();
    virtual void measureDeepShadowLevels();
    virtual void measureHighlightLevels();
    /// Sets `monochrome` from the film kind; true for colour film.
    virtual bool isColorFilm();
    virtual void analyseColor();
    virtual void analyseMonochrome();

    /// Sets exposure e, rebuilds the maps and measures the predicted output: the share of samples above
    /// 90 % (the smallest among the channels), the mean share at or below 0.6 %, the channel means.
    void measureColor(double e, double& bright, double& dark, double& meanR, double& meanG, double& meanB);
    void measureMonochrome(double e, double& bright, double& dark, double& mean);
    /// The colour balance search; r, g, b in and out (density shifts, only their differences matter).
    void balance(double& r, double& g, double& b, double step, bool useSaved);
    bool balanceGradient(double r, double g, double b, double h, double& gr, double& gg, double& gb,
                         double& cost);
    bool balanceLineSearch(double& r, double& g, double& b, double cost0, double dr, double dg, double db);
    /// Sets the balance as the midtone cast, rebuilds the maps and answers the spread of the three
    /// channels' mean output densities (0 without samples).
    double balanceCost(double r, double g, double b);
    static double luminance(double r, double g, double b) { return 0.3 * r + 0.59 * g + 0.11 * b; }

    // --- State --------------------------------------------------------------------------------------

    const TrgbMaxList& brightest() const { return m_brightest; }
    const std::array<double, 3>& filmBase() const { return m_filmBase; }
    const std::array<double, 3>& savedBalance() const { return m_savedBalance; }
    bool monochrome() const { return m_monochrome; }
    double exposureBias() const { return m_exposureBias; }
    double castOffsetX() const { return m_castOffsetX; }
    double castOffsetY() const { return m_castOffsetY; }
    /// The red, green and blue exposure shifts of a midtone cast vector (the fixed offset added).
    static std::array<double, 3> channelShifts(double cx, double cy);
    /// The levels the measuring operations stored (red, green, blue).
    const std::array<int32_t, 3>& shadowLevels() const { return m_shadowLevels; }
    const std::array<int32_t, 3>& deepShadowLevels() const { return m_deepShadowLevels; }
    const std::array<int32_t, 3>& highlightLevels() const { return m_highlightLevels; }

protected:
    void decide() override;

private:
    void pushThroughMaps();
    void writeDump() const;

    TrgbMaxList m_brightest{kBrightest};
    TphotoTonemap m_redMap;
    TphotoTonemap m_greenMap;
    TphotoTonemap m_blueMap;
    TphotoTonemap m_monoCurve;
    TchannelHistogram m_redWork{kHistogramBins};
    TchannelHistogram m_greenWork{kHistogramBins};
    TchannelHistogram m_blueWork{kHistogramBins};
    double m_exposureBias = 0.0;
    double m_castOffsetX = 0.1;
    double m_castOffsetY = -0.15;
    std::array<double, 3> m_filmBase{};
    bool m_monochrome = false;
    std::array<double, 3> m_savedBalance{};
    int32_t m_filmKind = kColourFilm;
    std::array<int32_t, 3> m_shadowLevels{};
    std::array<int32_t, 3> m_deepShadowLevels{};
    std::array<int32_t, 3> m_highlightLevels{};
};

} // namespace vortal
