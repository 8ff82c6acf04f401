#pragma once

#include "core/base/ImageId.h"
#include "stages/colour/tables/TphotoTonemap.h"
#include "stages/colour/tone/Tlut.h"

#include <cstdint>

namespace vortal {

/// The last tone stage of the density-calibrated negative chains: one common curve, the film rendering
/// curve (`TphotoTonemap2` with the output densities offset by log10 of the rendering peak) shaped by the
/// image's highlight and shadow settings, applied to every sample. It publishes the rendering peak
/// 10^0.392 (kIMnegRenderPeak, 16.16) for its image.
///
/// The curve is rebuilt at most once a pass, in `preInit`, when the highlight or shadow changed; its
/// `preInit` leaves the software-work flag as construction or a fold into the device left it.
class TnegRender : public Tlut
{
public:
    TnegRender(CollaboratorHub* hub, ImageId image);
    ~TnegRender() override;

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    void CoReceiveMessage(int32_t id, uint32_t key) override;
    using Tlut::CoReceiveMessage;

    /// The rendering peak, 10^0.392.
    static double renderPeak();
    const TphotoTonemap2& curve() const { return m_curve; }
    /// Times the curve was drawn, for the tests of when it is rebuilt.
    int64_t curveBuilds() const { return m_curveBuilds; }
    bool curveDirty() const { return m_curveDirty; }

protected:
    Status preInit() override;

private:
    TphotoTonemap2 m_curve{kFullCurveSize};
    int16_t m_highlight = 0;
    int16_t m_shadow = 0;
    bool m_curveDirty = true;
    ImageId m_imageId;
    int64_t m_curveBuilds = 0;
};

} // namespace vortal
