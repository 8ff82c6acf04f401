#include "device/hardware/DeviceErrorMap.h"

#include "core/base/ErrorEntry.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ModelState.h"
#include "core/base/cCollaborator.h"
#include "platform/driver/DeviceFacets.h"
#include "platform/driver/ScannerDevice.h"

#include <algorithm>

namespace vortal {

namespace {

/// Kinds of the error records put here.
constexpr int32_t kDriverRecordKind = 0;
constexpr int32_t kMappingRecordKind = 2;

constexpr uint32_t kCancelPressed = 0x80040009u;

/// The device's results and their engine errors; anything else that fails is 25.
constexpr DriverResultRow kDeviceErrors[] = {
    {0x80040001u, 0x80040001u, kErrInvalid},           {0x80040002u, 0x80040002u, kErrNotSupported},
    {0x80040003u, 0x80040003u, kErrDevice03},          {0x80040004u, 0x80040004u, kErrDevice04},
    {0x80040005u, 0x80040005u, kErrDevice06},          {0x80040006u, 0x80040006u, kErrDevice09},
    {0x80040007u, 0x80040008u, kErrDevice07},          {0x80040034u, 0x80040034u, kErrDevice07},
    {kCancelPressed, kCancelPressed, kErrCancelled},   {0x8004000Au, 0x8004000Au, kErrDevice12},
    {0x8004000Bu, 0x8004000Bu, kErrDevice05},          {0x8004000Eu, 0x8004000Eu, kErrDevice26},
    {0x8004000Fu, 0x8004000Fu, kErrDevice27},          {0x80040010u, 0x80040010u, kErrDevice28},
    {0x80040011u, 0x80040011u, kErrDevice29},          {0x80040012u, 0x80040012u, kErrDevice30},
    {0x80040013u, 0x80040013u, kErrNetworkDeviceBusy}, {0x80040014u, 0x80040014u, kErrDevice34},
    {0x80040015u, 0x80040015u, kErrDevice35},          {0x80040016u, 0x80040016u, kErrDevice36},
    {0x80040017u, 0x80040017u, kErrDevice37},          {0x80040018u, 0x80040018u, kErrDevice38},
    {0x80040019u, 0x80040019u, kErrDevice39},          {0x8004001Au, 0x8004001Au, kErrDevice40},
    {0x8004001Bu, 0x8004001Bu, kErrDevice57},          {0x8004001Cu, 0x8004001Cu, kErrDevice68},
    {0x8004001Du, 0x8004001Du, kErrDevice64},          {0x8004001Eu, 0x8004001Eu, kErrDevice63},
    {0x8004001Fu, 0x8004001Fu, kErrDevice65},          {0x80040020u, 0x80040020u, kErrDevice70},
    {0x80040021u, 0x80040021u, kErrDevice71},          {0x80040022u, 0x80040022u, kErrDevice72},
    {0x80040028u, 0x80040028u, kErrDevice62},          {0x80040032u, 0x80040032u, kErrDevice66},
    {0x80040033u, 0x80040033u, kErrDevice67},          {0x80040035u, 0x80040035u, kErrDevice69},
    {0x80004001u, 0x80004001u, kErrNotSupported}, // E_NOTIMPL
    {0x80004003u, 0x80004003u, kErrInvalid},      // E_POINTER
    {0x80070057u, 0x80070057u, kErrInvalid},      // E_INVALIDARG
    {0x8007000Eu, 0x8007000Eu, kErrNoMemory},     // E_OUTOFMEMORY
};

} // namespace

Status lookUpDriverResult(std::span<const DriverResultRow> table, DriverResult result, Status otherwise)
{
    const auto bits = static_cast<uint32_t>(result);
    const auto row = std::find_if(table.begin(), table.end(), [bits](const DriverResultRow& r) {
        return bits >= r.first && bits <= r.last;
    });
    return row != table.end() ? row->code : otherwise;
}

Status deviceErrorCode(DriverResult result)
{
    if (!driverFailed(result))
        return kErrNone;
    return lookUpDriverResult(kDeviceErrors, result, kErrDeviceFailure);
}

Status mapDeviceError(cCollaborator& poster, ScannerDevice& device, DriverResult result)
{
    if (!driverFailed(result))
        return kErrNone;

    if (DeviceExtension11* ext11 = device.extension11()) {
        const LastErrorRecord last = ext11->lastError().value; // the result is not looked at
        if (last.valid != 0) {
            ErrorEntry entry(kDriverRecordKind, last.driverErrorCode, last.detail);
            (void)poster.CoPutPointer(kIMerrorRecord, &entry);
            LogMessage(LogCategory::Interface, 3, "FenwynError ID=%d dwErrorCode=%d hr=0x%08x",
                       kDriverRecordKind, last.driverErrorCode, static_cast<uint32_t>(last.detail));
        }
    }

    const Status error = deviceErrorCode(result);
    if (static_cast<uint32_t>(result) == kCancelPressed) {
        LogLine(LogCategory::Pipelines, 0, "TScannerModelOska: OSKA_E_CANCEL_PRESSED received");
        // A full cancel or a shutdown already under way stays as it is.
        if (poster.CoGetValue(kIMcancelLevel) < kCancelDevice)
            (void)poster.CoPutValue(kIMcancelLevel, kCancelDevice);
    }

    ErrorEntry entry(kMappingRecordKind, error, result);
    (void)poster.CoPutPointer(kIMerrorRecord, &entry);
    LogMessage(LogCategory::Interface, 3, "OskaError ID=%d VTXError=%d hr=0x%08x", kMappingRecordKind,
               static_cast<int>(error), static_cast<uint32_t>(result));
    return LogError(error);
}

} // namespace vortal
