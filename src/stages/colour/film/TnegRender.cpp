/*
 * Turns an image's highlight and shadow settings into the film rendering curve and copies it into
 * the common table of the tone stage. Messages only store the new level and mark the curve dirty;
 * preInit does the drawing, so several changes between two passes cost one rebuild. The rendering
 * peak is answered to whoever asks for the published value and also sets the density offset of the
 * curve.
 */
#include "stages/colour/film/TnegRender.h"

#include "core/base/FixedPoint.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace vortal {

namespace {

/// A level of the client, held in -100..100.
int16_t level(int32_t v)
{
    return static_cast<int16_t>(std::clamp(v, -100, 100));
}

} // namespace

TnegRender::TnegRender(CollaboratorHub* hub, ImageId image) : Tlut(hub), m_imageId(image)
{
    setName("TnegRender");
    setStageImage(image);
    m_lutMode = kModeCommon;
    m_softwareWork = true;
    CoSubscribeKeyed(kIMhighlight, image.key());
    CoSubscribeKeyed(kIMshadow, image.key());
    CoPublishKeyed(kIMnegRenderPeak, image.key());
}

TnegRender::~TnegRender()
{
    CoUnpublishKeyed(kIMnegRenderPeak, m_imageId.key());
}

double TnegRender::renderPeak()
{
    return TphotoTonemap2::lastRowLinear();
}

int32_t TnegRender::CoPublisherGetValue(int32_t id, uint32_t)
{
    return id == kIMnegRenderPeak ? doubleToFixed(renderPeak()) : 0;
}

void TnegRender::CoReceiveMessage(int32_t id, uint32_t)
{
    if (id == kIMhighlight) {
        m_highlight = level(CoGetValueKeyed(kIMhighlight, m_imageId.key()));
        m_curveDirty = true;
    } else if (id == kIMshadow) {
        m_shadow = level(CoGetValueKeyed(kIMshadow, m_imageId.key()));
        m_curveDirty = true;
    }
}

Status TnegRender::preInit()
{
    if (m_commonMap == nullptr) {
        try {
            m_commonMap = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
        } catch (const std::bad_alloc&) {
            m_commonMap.reset();
        }
        // A map of the wrong size is dropped too, so the next preInit finds null and tries again.
        if (m_commonMap == nullptr || m_commonMap->size() != kFullCurveSize) {
            m_commonMap.reset();
            return LogError(kErrNoMemory);
        }
    }
    // Reading the settings again catches a change that no message announced. The dirty flag starts
    // true, so the first pass draws the curve even when both levels are 0.
    const int16_t h = level(CoGetValueKeyed(kIMhighlight, m_imageId.key()));
    const int16_t s = level(CoGetValueKeyed(kIMshadow, m_imageId.key()));
    if (h != m_highlight || s != m_shadow) {
        m_highlight = h;
        m_shadow = s;
        m_curveDirty = true;
    }
    if (m_curveDirty) {
        // A highlight of 150 has been held at 100 and enters as 1.0. The flag is cleared only
        // after the copy, so an exception before that leaves the curve due.
        m_curve.makeCurve(std::log10(renderPeak()), h / 100.0, s / 100.0, true);
        m_commonMap->copyFrom(m_curve);
        m_curveDirty = false;
        ++m_curveBuilds;
    }
    return kErrNone;
}

} // namespace vortal
