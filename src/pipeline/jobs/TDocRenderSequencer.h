#pragma once

#include "pipeline/jobs/TRenderSequencer.h"

namespace vortal {

/// The render of an image of the document pipe: the steps of the photo render under its own name. Only a
/// newer document render replaces it.
class TDocRenderSequencer : public TRenderSequencer
{
public:
    TDocRenderSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                        const TpixelRect* target, int32_t mode);
};

} // namespace vortal
