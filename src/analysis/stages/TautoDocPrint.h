#pragma once

#include "core/base/ImageId.h"
#include "stages/colour/photo/TphotPrt.h"

namespace vortal {

/// The photo tone stage of the document pipe: a print analyser that analyses screen-resolution data in
/// every analysis pass and always publishes the automatic levels there (the cast with automatic colour),
/// with no memory of earlier passes and no lock; elsewhere it maps the document through the analyser's
/// curves.
class TautoDocPrint : public TprintPhoto
{
public:
    TautoDocPrint(CollaboratorHub* hub, ImageId image);
    ~TautoDocPrint() override;
};

} // namespace vortal
