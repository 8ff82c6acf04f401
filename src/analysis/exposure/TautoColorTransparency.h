#pragma once

#include "analysis/exposure/TautoColorPositive.h"

#include <array>
#include <cstdint>

namespace vortal {

/// The automatic exposure and colour analyser of slides and other positive transparencies.
///
/// A transparency keeps its highlights: its white points, white level and highlight cast are measured and
/// reported (the transparency photo stage takes the effective white point for its film-holder surround)
/// but do not shape the maps; the black level (0.5 % of the luminance samples), the midtone cast (from the
/// chromaticity map's centroid) and the output black lift do. The analysed midtone is found by a search
/// on the distance of the predicted channel means from 18 % grey, bounded above by
/// `kIMtransparencyAutoColorFraction` (0, or nobody publishing it, stands for 0.2: at most 24), and never
/// below 0; the photo stage applies it in density, not through these maps.
///
/// Locked (faded colour) it decides as a faded print does, with its own gains and a midtone search over
/// -60..80, and builds the positive analyser's maps.
class TautoColorTransparency : public TautoColorPositive
{
public:
    using Quad = std::array<int32_t, 4>;

    /// The fraction that a published 0 stands for.
    static constexpr double kDefaultFraction = 0.2;

    explicit TautoColorTransparency(CollaboratorHub* hub);
    ~TautoColorTransparency() override;

    void buildToneMaps(int32_t dump) override;
    void decide(int32_t mode) override;
    void decideLocked() override;
    /// The squared distance of the predicted channel means from 18 % grey, scaled by 1e-8, with midtone
    /// `value`; the result is left as found.
    double midtoneObjective(double value, bool withMidtoneCurve) override;

    /// The luminance entry of the shadow levels (0.5 % of the samples lie below it).
    void getShadowLuminance(int32_t& out) const { out = m_shadowLevel[3]; }
    /// A descent on `midtoneObjective` in steps of `step`: up while below `upper` (100 or more stands for
    /// 100 - step), then down while above `lower` and 2 step - 100. An equal cost counts as no worse. The
    /// midtone stays.
    void searchMidtoneInRange(double& value, int16_t step, int16_t upper, int16_t lower, bool withMidtoneCurve);
    /// Red, green, blue and luminance levels at 0.5 % from the bottom; red, green and blue held at 873 when
    /// their mean is above it.
    void measureShadowLevels();
    /// The same at 0.3 %, the luminance held at 873.
    void measureDeepShadowLevels();
    /// Red, green and blue levels at 0.05 % from the top.
    void measureHighlightLevels();

    const Quad& shadowLevel() const { return m_shadowLevel; }
    const Quad& deepShadowLevel() const { return m_deepShadowLevel; }
    const Triple& highlightLevel() const { return m_highlightLevel; }
    /// The upward bound of the decision's midtone search for a fraction (16.16 value already converted).
    static int16_t midtoneUpperBound(double fraction);

private:
    /// Adjustments 0, points and vectors neutral, maps rebuilt: where both decisions start.
    void startNeutral();
    /// Every colour vector from its points; maps rebuilt.
    void finishDecision();

    Quad m_shadowLevel{0, 0, 0, 0};
    Quad m_deepShadowLevel{0, 0, 0, 0};
    Triple m_highlightLevel{65535, 65535, 65535};
};

} // namespace vortal
