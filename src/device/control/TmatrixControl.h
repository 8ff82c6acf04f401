#pragma once

#include "device/control/TscanControl.h"
#include "stages/colour/tables/Tmatrix3x3.h"

namespace vortal {

/// The colour matrix the device applies to the scanned RGB data, the identity at construction. Owned by
/// the matrix hardware stage, which sends it to the device; a folding matrix stage replaces it by its own
/// matrix times it (`Tmatrix3x3::preMultiply`), scaled into the device's element range.
class TmatrixControl : public TscanControl
{
public:
    Tmatrix3x3 matrix;
};

} // namespace vortal
