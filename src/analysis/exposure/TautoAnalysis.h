#pragma once

#include "analysis/exposure/TchannelHistogram.h"
#include "analysis/exposure/TchromaticityMap.h"
#include "core/base/DoublePair.h"
#include "core/base/Status.h"
#include "core/base/cCollaborator.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vortal {

class Ttonemap;

/// Base of the automatic exposure and colour analysers. A photo stage owns one, feeds it pixel samples,
/// asks it to analyse, reads back its results and applies the three tone maps it builds.
///
/// The base holds what every analyser shares: the sample statistics (red, green, blue and mean-of-three
/// histograms of 4096 bins, a chromaticity map), the result (highlight, midtone and shadow adjustments in
/// -100..100; highlight, midtone and shadow colour-cast vectors of length at most 1), a saved copy of the
/// result that the lock freezes, and the dirty flag that says the tone maps are out of date. Every setter
/// marks the analyser dirty when it changes a value, and `buildToneMaps` rebuilds only when dirty, so
/// callers call it freely after each change.
///
/// The statistics are members: an analyser whose memory cannot be had is not constructed (bad_alloc).
/// Used by one thread at a time, that of its photo stage's job.
class TautoAnalysis : public cCollaborator
{
public:
    /// Bins of each histogram; a 16-bit sample is counted in bin value >> kSampleShift.
    static constexpr int32_t kHistogramBins = 4096;
    static constexpr int kSampleShift = 4;
    /// Adjustments are held in -kMaxAdjustment..kMaxAdjustment.
    static constexpr int32_t kMaxAdjustment = 100;
    /// The colour-cast vectors.
    static constexpr size_t kHighlightCast = 0;
    static constexpr size_t kMidtoneCast = 1;
    static constexpr size_t kShadowCast = 2;
    /// What `analyse` may change.
    static constexpr int32_t kModeToneAndColour = 0;
    static constexpr int32_t kModeToneOnly = 1;
    static constexpr int32_t kModeColourOnly = 2;

    explicit TautoAnalysis(CollaboratorHub* hub);
    ~TautoAnalysis() override;

    // --- The operations by which a photo stage drives any analyser ----------------------------------

    /// Empties the sample statistics (and the lists of the derived kind) before a new image is sampled;
    /// results, saved copy and flags stay. The status of the chromaticity map's `clear`.
    virtual Status reset() = 0;
    /// The three vectors (0, 0), then `buildToneMaps(0)`.
    virtual void clearColorVectors();
    /// Highlight, midtone and shadow 0, then `buildToneMaps(0)`.
    virtual void clearAdjustments();
    /// `clearAdjustments` when `useSaved` is false, else the saved adjustments; then `buildToneMaps(0)`.
    virtual void restoreAdjustments(bool useSaved);
    /// `clearColorVectors` when `useSaved` is false, else the saved vectors; then `buildToneMaps(0)`.
    virtual void restoreColorVectors(bool useSaved);
    /// Rebuilds the red, green and blue tone maps from the result when dirty, and clears dirty; with a
    /// non-zero `dump` also writes the analyser's tone-map debug file. Nothing when not dirty.
    virtual void buildToneMaps(int32_t dump) = 0;
    /// Copies the result into the saved copy, unless locked: the adjustments unless the last analysis was
    /// colour only, the vectors unless it was tone only.
    virtual void saveResults();
    /// The analyser's tone map of channel 0 (red), 1 (green) or 2 (blue); null while it has none.
    virtual Ttonemap* toneMap(size_t channel) = 0;

    /// New results from the statistics: records the mode, runs the analyser's decision, saves the result,
    /// then puts back what the mode keeps (tone only: the vectors as they were; colour only: the
    /// adjustments), marks the maps dirty and rebuilds them. Mode 0 tone and colour, 1 tone only, 2 colour
    /// only.
    void analyse(int32_t mode);

    // --- Samples ------------------------------------------------------------------------------------

    /// The sample step shared by every analyser: the three channels and their mean (integer division by
    /// 3), each shifted right by 4, into the four histograms, and the pixel into the chromaticity map.
    [[gnu::always_inline]] void addSample(uint16_t r, uint16_t g, uint16_t b)
    {
        // A 16-bit value shifted by 4 lies in 0..4095: the histograms have 4096 bins (checked at
        // construction).
        m_redHistogram.addUnchecked(r >> kSampleShift);
        m_greenHistogram.addUnchecked(g >> kSampleShift);
        m_blueHistogram.addUnchecked(b >> kSampleShift);
        m_lumHistogram.addUnchecked(((int32_t{r} + g + b) / 3) >> kSampleShift);
        m_chromaMap.addPixel(r, g, b);
    }
    /// Samples `count` pixels of `samplesPerPixel` 16-bit samples: (r, g, b) from the first three of each
    /// pixel, (v, v, v) from a one-sample pixel; other pixel sizes are not sampled. A derived kind that
    /// keeps more per sample replaces it.
    virtual void addSamples(const uint16_t* pixels, int64_t count, uint32_t samplesPerPixel);

    // --- Result -------------------------------------------------------------------------------------

    int16_t getHighlight() const { return m_highlight; }
    int16_t getShadow() const { return m_shadow; }
    int16_t getMidtone() const { return m_midtone; }
    /// Store the value clamped to -100..100; dirty when it changes.
    void setHighlight(int32_t value);
    void setShadow(int32_t value);
    void setMidtone(int32_t value);
    /// Vector 0 for index 0, 2 for index 2, 1 for any other index.
    DoublePair getColorVector(int32_t index) const;
    /// Shortens `vector` in place to length 1 when longer (a vector with a component that is not finite
    /// becomes (0, 0)), stores it as vector 0, 2 or (any other index) 1; dirty when either component moved
    /// by 0.001 or more.
    void setColorVector(DoublePair& vector, int32_t index);

    void setModeFlag(bool flag);
    bool modeFlag() const { return m_modeFlag; }
    /// While locked, analyses leave the saved copy alone.
    void setLocked(bool flag);
    bool isLocked() const { return m_locked; }
    bool isDirty() const { return m_dirty; }
    int32_t analysisMode() const { return m_analysisMode; }

    int16_t savedHighlight() const { return m_savedHighlight; }
    int16_t savedShadow() const { return m_savedShadow; }
    int16_t savedMidtone() const { return m_savedMidtone; }
    DoublePair savedColorVector(int32_t index) const { return m_savedColorVector[castSlot(index)]; }

    const TchannelHistogram& redHistogram() const { return m_redHistogram; }
    const TchannelHistogram& greenHistogram() const { return m_greenHistogram; }
    const TchannelHistogram& blueHistogram() const { return m_blueHistogram; }
    const TchannelHistogram& lumHistogram() const { return m_lumHistogram; }
    const TchromaticityMap& chromaMap() const { return m_chromaMap; }

    // --- Utilities of the derived analysers ---------------------------------------------------------

    /// The clamped interpolation of the tone curves, rounded with 0.499 away from zero.
    static int32_t interpolate(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    /// The same line in doubles, not rounded.
    static double interpolateLinear(double x, double x0, double x1, double y0, double y1);
    /// Optical density of a 16-bit value: -log10(max(v, 1) / 65535).
    static double density(int32_t v);

protected:
    /// The analyser's own decision inside `analyse`: new adjustments and vectors from the statistics.
    virtual void decide() = 0;
    /// Empties the four histograms and the chromaticity map; the map's status.
    Status resetStatistics();

    static constexpr size_t castSlot(int32_t index)
    {
        return index == 0 ? kHighlightCast : index == 2 ? kShadowCast : kMidtoneCast;
    }

    TchannelHistogram m_redHistogram{kHistogramBins};
    TchannelHistogram m_greenHistogram{kHistogramBins};
    TchannelHistogram m_blueHistogram{kHistogramBins};
    TchannelHistogram m_lumHistogram{kHistogramBins};
    TchromaticityMap m_chromaMap;
    int16_t m_highlight = 0;
    int16_t m_shadow = 0;
    int16_t m_midtone = 0;
    std::array<DoublePair, 3> m_colorVector{};
    bool m_dirty = true;
    bool m_modeFlag = false;
    bool m_locked = false;
    int16_t m_savedHighlight = 0;
    int16_t m_savedShadow = 0;
    int16_t m_savedMidtone = 0;
    std::array<DoublePair, 3> m_savedColorVector{};
    int32_t m_analysisMode = kModeToneAndColour;

private:
    void setAdjustment(int16_t& stored, int32_t value);
};

} // namespace vortal
