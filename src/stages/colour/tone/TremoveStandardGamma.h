#pragma once

#include "stages/colour/tone/Tlut.h"

namespace vortal {

/// Takes the sRGB encode curve off 16-bit data (its inverse, one common curve), for device data that
/// arrived gamma-encoded. The curve is fixed at construction; without it the stage passes data unchanged.
class TremoveStandardGamma : public Tlut
{
public:
    explicit TremoveStandardGamma(CollaboratorHub* hub);
    ~TremoveStandardGamma() override;
};

} // namespace vortal
