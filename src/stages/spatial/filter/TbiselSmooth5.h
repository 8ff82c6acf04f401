#pragma once

#include "stages/spatial/filter/NoiseEst.h"
#include "stages/spatial/window/Tbuf5.h"

#include <cstdint>
#include <vector>

namespace vortal {

/// Noise-adaptive selective smoothing: a 3 x 3 mean in which each pair of opposite neighbours keeps its
/// weight while it differs from twice the centre by less than a threshold T, fades out between T and 5T
/// and is ignored beyond. T follows the local noise level n that `NoiseEst` measures (T = n x 2.5; in
/// luminance/chrominance n x 1.0 for luminance and n x 4.0 for chrominance; 1536 until the estimator has
/// a row), so that grain is smoothed while edges and texture survive.
///
/// With `ycc` each window line is fed to the estimator as RGB and converted to YCbCr exactly once when it
/// enters the window, the finished line converted back. Enabled by the option byte. Filters 16-bit working
/// data of one or three samples; bi-level data, 8-bit data of the families it accepts and four samples a
/// pixel pass unchanged. The first and last pixel are copied, and so is a line narrower than three pixels.
class TbiselSmooth5 : public Tbuf5
{
public:
    /// The noise value while the estimator has no row.
    static constexpr int32_t kNoNoise = 1536;

    TbiselSmooth5(CollaboratorHub* hub, bool ycc);
    ~TbiselSmooth5() override;

    Status configure(int32_t purpose) override;
    bool ycc() const { return m_ycc; }
    double thresholdY() const { return m_thresholdY; }
    double thresholdC() const { return m_thresholdC; }

protected:
    Status postInit() override;
    Status postterm() override;
    int32_t processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                       const uint16_t* l3, const uint16_t* l4) override;

private:
    /// Feeds a line entering the window to the estimator (as RGB) and converts it in place.
    void enter(uint16_t* line, const uint16_t* rgb);

    bool m_ycc;
    double m_thresholdY = 2.5;
    double m_thresholdC = 2.5;
    /// Read from the image settings; the thresholds do not use it.
    double m_smoothFactor = 0.0;
    bool m_firstRow = true;
    bool m_convert = false;
    NoiseEst m_noise;
    /// The last line that arrived, as RGB, for the estimator while the window replicates it.
    std::vector<uint16_t> m_lastRgb;
};

/// One output line of the selective smoothing from the lines above, at and below it, with the per-pixel
/// noise (null: `TbiselSmooth5::kNoNoise` everywhere) and the multipliers of the first channel and of
/// the others.
void selectiveSmoothRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                        int32_t width, uint32_t samples, const uint16_t* noise, double thresholdFirst,
                        double thresholdOthers);

} // namespace vortal
