#pragma once

#include <cstdint>

namespace vortal {

/// The engine's 16-bit status codes. Every operation of the engine returns one: 0 is success, 1 means
/// cancelled, every other value names an error. The numbers reach the client (error events, the error
/// object, exceptions) and must not change.
enum [[nodiscard]] Status : uint16_t {
    kErrNone = 0,
    kErrCancelled = 1,
    kErrNoMemory = 2,
    kErrDevice03 = 3,
    kErrDevice04 = 4,
    kErrDevice05 = 5,
    kErrDevice06 = 6,
    kErrDevice07 = 7,
    kErrDevice09 = 9,
    kErrTempFile = 11,
    kErrDevice12 = 12,
    kErrOpenFailed = 14,
    kErrDriveUnavailable = 15,
    kErrLineRange = 16,
    kErrFileAccess = 17,
    kErrCloseFailed = 18,
    kErrDiskSpace = 21,
    kErrInvalid = 22,
    kErrNotSupported = 23,
    kErrDeviceFailure = 25,
    kErrDevice26 = 26,
    kErrDevice27 = 27,
    kErrDevice28 = 28,
    kErrDevice29 = 29,
    kErrDevice30 = 30,
    kErrFileTooLarge = 31,
    kErrNetworkDeviceBusy = 33,
    kErrDevice34 = 34,
    kErrDevice35 = 35,
    kErrDevice36 = 36,
    kErrDevice37 = 37,
    kErrDevice38 = 38,
    kErrDevice39 = 39,
    kErrDevice40 = 40,
    kErrBadGeometry = 42,
    kErrKitSave = 44,
    kErrNoObject = 46,
    kErrNotAProperty = 49,
    kErrWrongPropertyType = 50,
    kErrBadScanSource = 51,
    kErrWrongState = 52,
    kErrDriverCreate = 54,
    kErrNoDriverClass = 55,
    kErrDeviceConnect = 56,
    kErrDevice57 = 57,
    kErrDevice58 = 58,
    kErrDevice59 = 59,
    kErrDevice60 = 60,
    kErrDevice61 = 61,
    kErrDevice62 = 62,
    kErrDevice63 = 63,
    kErrDevice64 = 64,
    kErrDevice65 = 65,
    kErrDevice66 = 66,
    kErrDevice67 = 67,
    kErrDevice68 = 68,
    kErrDevice69 = 69,
    kErrDevice70 = 70,
    kErrDevice71 = 71,
    kErrDevice72 = 72,
    /// Not an error: a job's init found nothing to do (-2 as a signed 16-bit value). The job ends at once
    /// without an error; the code never leaves the job.
    kErrNothingToDo = 65534,
};

/// True for kErrNone.
constexpr bool isOk(Status status) { return status == kErrNone; }

} // namespace vortal
