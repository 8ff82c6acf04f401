#pragma once

#include "device/control/TscanControl.h"

#include <cstdint>

namespace vortal {

class Ttonemap;

/// The device's red, green and blue tone curves (65536 entries each), which the device applies to the
/// scanned data. The tone hardware stage creates the curves once, owns them and reuses them for every
/// scan; the block only points at them (a missing curve is null). Lookup-table stages fold their curves
/// into these (`Ttonemap::compose`).
class TlutControl : public TscanControl
{
public:
    /// Mode word at construction.
    static constexpr int16_t kModeConstructed = 1;
    /// Mode word once the block has been handed out for folding.
    static constexpr int16_t kModeHandedOut = 3;

    TlutControl() = default;
    TlutControl(Ttonemap* redCurve, Ttonemap* greenCurve, Ttonemap* blueCurve)
        : red(redCurve), green(greenCurve), blue(blueCurve)
    {}

    /// True when all three curves are present.
    bool hasCurves() const { return red != nullptr && green != nullptr && blue != nullptr; }

    Ttonemap* red = nullptr;
    Ttonemap* green = nullptr;
    Ttonemap* blue = nullptr;
    int16_t mode = kModeConstructed;
};

} // namespace vortal
