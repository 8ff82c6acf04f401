#pragma once

// Our driver over SANE (libsane): an enumerator of the devices SANE finds and a device object per SANE
// device, behind the engine's driver interfaces.
//
// SANE is process-wide: the first SANE object of the process calls `sane_init` (no authorisation
// callback), the last one to go calls `sane_exit`. One process-wide mutex is held around every SANE call
// but `sane_cancel`, which SANE allows at any time from any thread.
//
// The device answers its value queries from a snapshot taken at open while idle (per source), because a
// scanning backend refuses option access. It offers extension 11 only (the last failed call's SANE status
// as its last-error record); every other facet is absent and every other base operation keeps its
// neutral answer (lamp off, no events, identity calibration).
//
// Threads: a read blocks in `sane_read` on the caller's thread. `scanTerm` or `close` from another thread
// during that read call `sane_cancel` at once; the read then answers kDrvCancelPressed whatever SANE said,
// and whatever else they must do happens when the read has returned. Other operations wait for a running
// read to end before they touch the device.

#include "platform/driver/DeviceFacets.h"
#include "platform/driver/ScannerDevice.h"
#include "platform/driver/ScannerEnumerator.h"

#include <memory>

namespace vortal {

/// Class id of the SANE device component (also the device class of every SANE device).
inline constexpr Guid kSaneScannerClassId{0x5A4E0001u, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x5A}};

/// The SANE devices (`sane_get_devices`, not local only), copied when it is made. Default: the first;
/// named: the exact SANE name; none: deviceFailure(0x03).
std::shared_ptr<ScannerEnumerator> makeSaneEnumerator();

/// An unopened SANE device; its open takes the SANE device name as the open text.
std::shared_ptr<ScannerDevice> makeSaneDevice();

/// The driver result of a SANE status (kDrvOk for GOOD and EOF).
DriverResult saneResult(int status);

} // namespace vortal
