#pragma once

#include "stages/spatial/scale/CubicWeights.h"
#include "stages/spatial/window/Tbuf5.h"

#include <vector>

namespace vortal {

/// Changes the height of 16-bit images by five-tap cubic convolution (Keys, a = -0.5) with 14-bit
/// weights over the five-line window. The first and last output lines fall on the first and last input
/// lines (ratio (in height - 1) / (out height - 1)); each output line i is sampled at input position
/// i x ratio + 0.5, its fraction rounded to fifths. Works on 16-bit working data of one or three samples
/// a pixel; other layouts and equal heights skip the stage.
class TscaleBCY : public Tbuf5
{
public:
    explicit TscaleBCY(CollaboratorHub* hub);

    void setOutputHeight(int32_t lines);
    void setScalePercent(double percent);
    void setResolution(int16_t dpi);
    /// Percent mode off, 100 percent, no resolution.
    void resetRequest();
    void setPointsPerInch(int16_t points) { m_pointsPerInch = points; }

    int32_t outputHeight() const { return m_outHeight; }
    const std::vector<CubicTap>& weights() const { return m_weights; }
    const std::vector<int32_t>& advances() const { return m_advanceTable; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status postterm() override;
    int32_t processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                       const uint16_t* l3, const uint16_t* l4) override;

private:
    Status buildTables();

    int32_t m_outHeight = 0;
    std::vector<CubicTap> m_weights;
    std::vector<int32_t> m_advanceTable;
    int16_t m_outResolution = 0;
    bool m_haveOutResolution = false;
    bool m_percentMode = false;
    double m_percent = 100.0;
    int16_t m_pointsPerInch = 72;
    size_t m_rowSamples = 0;
};

} // namespace vortal
