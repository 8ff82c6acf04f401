#pragma once

// `Tsharp` put into a chain by itself at a chosen kernel mode, for the tests and the fuzz target (in the
// chains it only serves as the table sharpening's base, whose bypass it leaves on).

#include "stages/spatial/filter/Tsharp.h"

namespace vortal::test {

class FixedSharpStage : public Tsharp
{
public:
    FixedSharpStage(CollaboratorHub* hub, int32_t imageId, int32_t mode) : Tsharp(hub, imageId) { m_kernelMode = mode; }

protected:
    Status postInit() override
    {
        m_skipTransform = false;
        return Tsharp::postInit();
    }
};

} // namespace vortal::test
