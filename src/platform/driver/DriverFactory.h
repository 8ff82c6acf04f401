#pragma once

// Makes driver components by class id, in place of the operating system's component registry. One
// factory belongs to one engine (nothing here is process-wide); the platform or a test registers the
// components it offers.

#include "platform/driver/DriverResult.h"
#include "platform/driver/Guid.h"
#include "platform/driver/ScannerDevice.h"
#include "platform/driver/ScannerEnumerator.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vortal {

class DriverFactory
{
public:
    using DeviceMaker = std::function<std::shared_ptr<ScannerDevice>()>;
    using EnumeratorMaker = std::function<std::shared_ptr<ScannerEnumerator>()>;

    void registerEnumerator(EnumeratorMaker maker);
    void registerDevice(const Guid& classId, DeviceMaker maker);

    /// The enumerator; kDrvClassNotRegistered when none is registered, kDrvOutOfMemory when the maker
    /// gives nothing.
    DriverAnswer<std::shared_ptr<ScannerEnumerator>> createEnumerator() const;
    /// The device object of a class id; kDrvClassNotRegistered for an unknown id.
    DriverAnswer<std::shared_ptr<ScannerDevice>> createDevice(const Guid& classId) const;

private:
    mutable std::mutex m_mutex;
    EnumeratorMaker m_enumerator;
    std::map<Guid, DeviceMaker> m_devices;
};

} // namespace vortal
