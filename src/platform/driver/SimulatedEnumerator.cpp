#include "platform/driver/SimulatedEnumerator.h"

#include <algorithm>

namespace vortal {

SimulatedEnumerator::SimulatedEnumerator(SimulatedEnumeratorConfig config) : m_config(std::move(config)) {}

DriverAnswer<DeviceInfo> SimulatedEnumerator::defaultDevice()
{
    m_log.record(DriverCall::kEnumDefaultDevice);
    if (driverFailed(m_config.defaultDeviceResult))
        return {m_config.defaultDeviceResult, {}};
    if (m_config.devices.empty())
        return {m_config.notFoundResult, {}};
    return {kDrvOk, m_config.devices.front().info};
}

DriverAnswer<DeviceInfo> SimulatedEnumerator::namedDevice(std::wstring_view deviceId)
{
    m_log.record(DriverCall::kEnumNamedDevice, std::string(deviceId.begin(), deviceId.end()));
    if (driverFailed(m_config.namedDeviceResult))
        return {m_config.namedDeviceResult, {}};
    const auto it =
        std::find_if(m_config.devices.begin(), m_config.devices.end(),
                     [deviceId](const SimulatedDeviceEntry& entry) { return entry.id == deviceId; });
    if (it == m_config.devices.end())
        return {m_config.notFoundResult, {}};
    return {kDrvOk, it->info};
}

EnumeratorClassLookup* SimulatedEnumerator::classLookup()
{
    return m_config.offersClassLookup ? this : nullptr;
}

DriverAnswer<Guid> SimulatedEnumerator::deviceClassId(const DeviceInfo& device)
{
    m_log.record(DriverCall::kEnumDeviceClassId);
    const auto it = std::find_if(
        m_config.devices.begin(), m_config.devices.end(), [&device](const SimulatedDeviceEntry& entry) {
            return entry.info.deviceClass == device.deviceClass && entry.info.openText == device.openText;
        });
    if (it == m_config.devices.end())
        return {m_config.notFoundResult, {}};
    if (driverFailed(it->classIdResult))
        return {it->classIdResult, {}};
    return {kDrvOk, it->classId};
}

} // namespace vortal
