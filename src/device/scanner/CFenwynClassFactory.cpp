/*
 * Turns a device id into a scanner model in two steps. `findDevice` makes a driver enumerator,
 * asks it for the named or the default device and then, where the enumerator offers a class
 * lookup, for the class id; `CreateScannerModel` builds the model around that answer. A failed
 * search goes through one table of result ranges to an engine error, while the raw driver result
 * is kept in the caller's record. Both out-pointers may be null.
 */
#include "device/scanner/CFenwynClassFactory.h"

#include "core/base/Log.h"
#include "device/hardware/DeviceErrorMap.h"
#include "device/scanner/TScannerModelOska.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/ScannerEnumerator.h"

namespace vortal {

namespace {

/// The enumerator's results and their engine errors; any other failure is 61.
constexpr DriverResultRow kEnumeratorErrors[] = {
    {0x80040001u, 0x80040001u, kErrDevice58}, {0x80040002u, 0x80040002u, kErrDevice59},
    {0x80040003u, 0x80040003u, kErrDevice68}, {0x80040004u, 0x80040004u, kErrDevice61},
    {0x80040005u, 0x80040008u, kErrDevice60}, {0x80040009u, 0x8004000Au, kErrDevice61},
};

void setRecord(ErrorEntry* record, DriverResult result)
{
    if (record != nullptr)
        *record = ErrorEntry(CFenwynClassFactory::kEnumeratorRecordKind, 0, result);
}

} // namespace

Status CFenwynClassFactory::MapEnumError(DriverResult result, ErrorEntry* record)
{
    if (!driverFailed(result))
        return kErrNone;
    setRecord(record, result);
    // For example, 0x80040006 falls into the row 0x80040005 to 0x80040008 and gives kErrDevice60,
    // while a failure outside the rows takes the fallback.
    return LogError(lookUpDriverResult(kEnumeratorErrors, result, kErrDevice61));
}

std::optional<FoundDevice> CFenwynClassFactory::findDevice(Status* error, ErrorEntry* record,
                                                           std::wstring_view deviceId)
{
    Status ignored = kErrNone;
    // Without an error pointer the local takes the writes, so the code below sets `status` without
    // testing for null.
    Status& status = error != nullptr ? *error : ignored;
    status = kErrNone;

    DriverAnswer<std::shared_ptr<ScannerEnumerator>> made = m_drivers.createEnumerator();
    // A success that hands over no enumerator is recorded as out of memory, so the record carries
    // a failure in both cases.
    if (made.failed() || made.value == nullptr) {
        setRecord(record, made.failed() ? made.result : kDrvOutOfMemory);
        status = LogError(kErrDriverCreate);
        return std::nullopt;
    }
    ScannerEnumerator& enumerator = *made.value;

    DriverAnswer<DeviceInfo> device =
        deviceId.empty() ? enumerator.defaultDevice() : enumerator.namedDevice(deviceId);
    if (device.failed()) {
        status = MapEnumError(device.result, record);
        return std::nullopt;
    }

    FoundDevice found{std::move(device.value), Guid{}};
    // A missing or failed lookup does not fail the search: classId stays null, and the model's
    // constructor then turns to the GUID map.
    if (EnumeratorClassLookup* lookup = enumerator.classLookup()) {
        const DriverAnswer<Guid> classId = lookup->deviceClassId(found.info);
        if (!classId.failed())
            found.classId = classId.value; // a null id: not known
    }
    return found;
}

std::unique_ptr<TScannerModelOska> CFenwynClassFactory::CreateScannerModel(CollaboratorHub* hub,
                                                                           Status* error, ErrorEntry* record,
                                                                           std::wstring_view deviceId)
{
    std::optional<FoundDevice> found = findDevice(error, record, deviceId);
    if (!found)
        return nullptr;
    return std::make_unique<TScannerModelOska>(hub, found->info, found->classId, m_drivers);
}

} // namespace vortal
