#pragma once

#include "core/base/Status.h"
#include "platform/driver/DriverResult.h"

#include <cstdint>
#include <span>

namespace vortal {

class cCollaborator;
class ScannerDevice;

/// One row of a result table: the driver results first to last (both included) become the engine code.
struct DriverResultRow
{
    uint32_t first;
    uint32_t last;
    Status code;
};

/// The code of the first row holding the result, else `otherwise`.
Status lookUpDriverResult(std::span<const DriverResultRow> table, DriverResult result, Status otherwise);

/// The engine error for a failing device result (0 for a success), by the device's table alone.
Status deviceErrorCode(DriverResult result);

/// Turns a failing device result into the engine error and leaves its trail; 0 for a success, which does
/// nothing else. The trail: the driver's own last error (asked of extension 11 when the device offers it;
/// when it holds one, kIMerrorRecord := {0, driver code, detail} and an "Interface" line), then
/// kIMerrorRecord := {2, error, result}, an "Interface" line and the standard error line. The cancel button
/// (0x80040009) gives 1 (cancelled), logs it and raises kIMcancelLevel to 3 unless it is already higher.
/// Callers use the result as their own and add no message of their own. `poster` puts through its hub.
Status mapDeviceError(cCollaborator& poster, ScannerDevice& device, DriverResult result);

} // namespace vortal
