#pragma once

// The driver's device enumerator: finds the device the client chose and tells which component class
// drives it. Stands for the enumerator interface (operations at slots 9 and 11) and, as an optional facet,
// its second version (slot 21).

#include "platform/driver/DeviceRecords.h"
#include "platform/driver/DriverResult.h"
#include "platform/driver/Guid.h"

#include <string_view>

namespace vortal {

/// Second enumerator version: which component class drives a device.
class EnumeratorClassLookup
{
public:
    /// Slot 21. The class id of the component for the device; a null id means "not known".
    virtual DriverAnswer<Guid> deviceClassId(const DeviceInfo& device) = 0;

protected:
    virtual ~EnumeratorClassLookup() = default;
};

class ScannerEnumerator
{
public:
    virtual ~ScannerEnumerator() = default;

    /// Slot 9. The default device.
    virtual DriverAnswer<DeviceInfo> defaultDevice() = 0;
    /// Slot 11. The device of the client's id text.
    virtual DriverAnswer<DeviceInfo> namedDevice(std::wstring_view deviceId) = 0;

    /// The second version, or null when the enumerator lacks it.
    virtual EnumeratorClassLookup* classLookup() { return nullptr; }
};

} // namespace vortal
