#pragma once

#include "pipeline/frame/Transform.h"

namespace vortal {

/// Base of the software stages. Adds a general counter for the stage's own counts (lines pulled, passed
/// on or received), 64-bit. Its `postGetImage` checks its arguments: a negative count or a null buffer is
/// error 22.
class TransformSW : public Transform
{
public:
    explicit TransformSW(CollaboratorHub* hub);

protected:
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;

    int64_t m_counter = 0;
};

} // namespace vortal
