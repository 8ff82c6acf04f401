#include "stages/colour/photo/TphotPrt.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "stages/colour/tables/Ttonemap.h"

namespace vortal {

TprintPhoto::TprintPhoto(CollaboratorHub* hub, ImageId image, const PhotoPolicy& policy)
    : Tphoto(hub, image, policy), m_analyser(std::make_unique<TautoColorPrint>(hub, image))
{
}

TprintPhoto::~TprintPhoto()
{
    // The channel curves belong to the analyser: stop borrowing them before it goes.
    borrowChannelCurves(nullptr, nullptr, nullptr);
    m_commonMap.reset();
}

Status TprintPhoto::takeToneMaps()
{
    m_analyser->setLevelsMode(0, CoGetValue(kIMautoFindAlgorithm));
    preparePass();
    const Status status = Tphoto::takeToneMaps();
    if (status != kErrNone)
        return status;
    // The common curve is copied: the stage's own curve serves one-channel data for this pass.
    const Ttonemap* common = m_analyser->getCommonMap();
    if (common == nullptr)
        return LogError(kErrNoMemory);
    if (m_commonMap == nullptr || m_commonMap->size() != common->size())
        m_commonMap = std::make_unique<Ttonemap>(common->size(), Ttonemap::kPlain);
    if (m_commonMap->size() != common->size())
        return LogError(kErrNoMemory);
    m_commonMap->copyFrom(*common);
    return kErrNone;
}

TphotPrt::TphotPrt(CollaboratorHub* hub, ImageId image) : TprintPhoto(hub, image, photoPolicy(1))
{
    setName("TphotPrt");
    m_analyser->setLevelsMode(0, 0);
}

TphotPrt::~TphotPrt() = default;

void TphotPrt::preparePass()
{
    setMonochrome(m_inMap.samples() == 1);
    m_analyser->setModeFlag(isMonochrome());
}

} // namespace vortal
