#pragma once

#include "pipeline/frame/Transform.h"

namespace vortal {

/// Base of the software stages. Adds a general counter for the stage's own counts (lines pulled, passed
/// on or received), 64-bit.
class TransformSW : public Transform
{
public:
    explicit TransformSW(CollaboratorHub* hub);

protected:
    int64_t m_counter = 0;
};

} // namespace vortal
