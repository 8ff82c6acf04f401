/*
 * Builds one common curve in the constructor, the sRGB encode curve inverted in place, and leaves
 * the mapping of the strips to `Tlut`.
 */
#include "stages/colour/tone/TremoveStandardGamma.h"

#include "stages/colour/tables/Ttonemap.h"

namespace vortal {

TremoveStandardGamma::TremoveStandardGamma(CollaboratorHub* hub) : Tlut(hub)
{
    setName("TremoveStandardGamma");
    m_lutMode = kModeCommon;
    m_commonMap = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
    m_commonMap->makeSrgbCurve();
    m_commonMap->invert(*m_commonMap);
}

TremoveStandardGamma::~TremoveStandardGamma() = default;

} // namespace vortal
