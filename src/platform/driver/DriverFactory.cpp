#include "platform/driver/DriverFactory.h"

namespace vortal {

void DriverFactory::registerEnumerator(EnumeratorMaker maker)
{
    std::lock_guard lock(m_mutex);
    m_enumerator = std::move(maker);
}

void DriverFactory::registerDevice(const Guid& classId, DeviceMaker maker)
{
    std::lock_guard lock(m_mutex);
    m_devices[classId] = std::move(maker);
}

DriverAnswer<std::shared_ptr<ScannerEnumerator>> DriverFactory::createEnumerator() const
{
    EnumeratorMaker maker;
    {
        std::lock_guard lock(m_mutex);
        maker = m_enumerator;
    }
    if (!maker)
        return {kDrvClassNotRegistered, nullptr};
    auto enumerator = maker();
    return {enumerator ? kDrvOk : kDrvOutOfMemory, std::move(enumerator)};
}

DriverAnswer<std::shared_ptr<ScannerDevice>> DriverFactory::createDevice(const Guid& classId) const
{
    DeviceMaker maker;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_devices.find(classId);
        if (it == m_devices.end())
            return {kDrvClassNotRegistered, nullptr};
        maker = it->second;
    }
    auto device = maker();
    return {device ? kDrvOk : kDrvOutOfMemory, std::move(device)};
}

} // namespace vortal
