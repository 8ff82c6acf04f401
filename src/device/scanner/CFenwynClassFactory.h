#pragma once

#include "core/base/ErrorEntry.h"
#include "core/base/Status.h"
#include "platform/driver/DeviceRecords.h"
#include "platform/driver/DriverResult.h"
#include "platform/driver/Guid.h"

#include <memory>
#include <optional>
#include <string_view>

namespace vortal {

class CollaboratorHub;
class DriverFactory;
class TScannerModelOska;

/// A device the driver's enumerator found: its record and the class id of the component that drives it
/// (null when the enumerator could not say; the GUID map then decides, see FenwynGuidMap.h).
struct FoundDevice
{
    DeviceInfo info;
    Guid classId;
};

/// Finds the scanner the client chose through the driver's device enumerator and learns which component
/// class drives it. Made for one search with the engine's own driver factory (never a process-wide one);
/// the enumerator lives only for the search. The scanner model is built around what it finds.
class CFenwynClassFactory
{
public:
    /// Kind of the error records put for enumerator failures.
    static constexpr int32_t kEnumeratorRecordKind = 1;

    explicit CFenwynClassFactory(DriverFactory& drivers) : m_drivers(drivers) {}
    virtual ~CFenwynClassFactory() = default;
    CFenwynClassFactory(const CFenwynClassFactory&) = delete;
    CFenwynClassFactory& operator=(const CFenwynClassFactory&) = delete;

    /// The device of `deviceId` (the client's choice; empty: the default device) and its class id.
    /// *error stays 0 on success. Without an enumerator: *error = 54, *record = {1, 0, result}; a failed
    /// search: the enumerator's mapping (`MapEnumError`). Nothing is found then.
    std::optional<FoundDevice> findDevice(Status* error, ErrorEntry* record, std::wstring_view deviceId);

    /// The model of the found device, constructed but not opened; null when nothing was found (*error
    /// and *record as `findDevice` left them). A model whose construction failed is returned: its open
    /// reports the failure.
    std::unique_ptr<TScannerModelOska> CreateScannerModel(CollaboratorHub* hub, Status* error,
                                                          ErrorEntry* record, std::wstring_view deviceId);

    /// The engine error of an enumerator result: 0 for a success (the record left alone); otherwise the
    /// record becomes {1, 0, result} and the code is raised through LogError.
    static Status MapEnumError(DriverResult result, ErrorEntry* record);

private:
    DriverFactory& m_drivers;
};

} // namespace vortal
