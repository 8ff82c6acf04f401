#pragma once

#include "stages/spatial/scale/CubicWeights.h"
#include "stages/spatial/scale/TscaleX.h"

#include <vector>

namespace vortal {

/// Changes the width of 16-bit lines by five-tap cubic convolution (Keys, a = -0.5) with 14-bit weights.
/// Output pixel i is sampled at input position i x in width / out width, its fraction rounded to fifths;
/// inputs beyond the line's ends are its edge pixels. The frame is `TscaleX`'s.
class TscaleBCX : public TscaleX
{
public:
    explicit TscaleBCX(CollaboratorHub* hub);

    const std::vector<CubicTap>& weights() const { return m_weights; }

protected:
    Status postterm() override;
    Status buildTables() override;
    void scaleGrey(const TlineBuffer* in, TlineBuffer* out, int32_t lines) override;
    void scaleRgb(const TlineBuffer* in, TlineBuffer* out, int32_t lines) override;

private:
    std::vector<CubicTap> m_weights;
    /// For each output pixel, the five input pixels its taps read, kept inside the line.
    std::vector<std::array<int32_t, 5>> m_sources;
};

} // namespace vortal
