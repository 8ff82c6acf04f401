/*
 * Builds the print photo stage with the photo policy of document kind 0 and sets its analyser's
 * levels mode.
 */
#include "analysis/stages/TautoDocPrint.h"

namespace vortal {

namespace {
constexpr int32_t kDocumentKind = 0;
} // namespace

TautoDocPrint::TautoDocPrint(CollaboratorHub* hub, ImageId image)
    : TprintPhoto(hub, image, photoPolicy(kDocumentKind))
{
    setName("TautoDocPrint");
    m_analyser->setLevelsMode(1, 0);
}

TautoDocPrint::~TautoDocPrint() = default;

} // namespace vortal
