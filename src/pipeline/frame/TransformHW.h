#pragma once

#include "pipeline/frame/Transform.h"

namespace vortal {

/// Base of the stages that stand for work done by the scanner.
class TransformHW : public Transform
{
public:
    explicit TransformHW(CollaboratorHub* hub);

    /// The stage's device control block; null by default.
    virtual TscanControl* getDeviceControl() { return nullptr; }
};

} // namespace vortal
