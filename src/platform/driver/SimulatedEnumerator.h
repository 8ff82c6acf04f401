#pragma once

// A device enumerator of our own over a list of simulated devices, with chosen failure codes. Offers the
// class lookup facet unless told not to. Logs its calls.

#include "platform/driver/CallLog.h"
#include "platform/driver/ScannerEnumerator.h"

#include <mutex>
#include <string>
#include <vector>

namespace vortal {

struct SimulatedDeviceEntry
{
    std::wstring id; // the id text a client chooses it by
    DeviceInfo info;
    Guid classId; // what the class lookup answers (null: "not known")
    DriverResult classIdResult = kDrvOk;
};

struct SimulatedEnumeratorConfig
{
    std::vector<SimulatedDeviceEntry> devices; // the first is the default device
    bool offersClassLookup = true;
    DriverResult defaultDeviceResult = kDrvOk;         // a failure here fails every default-device request
    DriverResult namedDeviceResult = kDrvOk;           // likewise for named requests
    DriverResult notFoundResult = deviceFailure(0x03); // no such device, or an empty list
};

class SimulatedEnumerator final : public ScannerEnumerator, public EnumeratorClassLookup
{
public:
    explicit SimulatedEnumerator(SimulatedEnumeratorConfig config);

    DriverAnswer<DeviceInfo> defaultDevice() override;
    DriverAnswer<DeviceInfo> namedDevice(std::wstring_view deviceId) override;
    EnumeratorClassLookup* classLookup() override;
    DriverAnswer<Guid> deviceClassId(const DeviceInfo& device) override;

    const CallLog& callLog() const { return m_log; }

private:
    const SimulatedEnumeratorConfig m_config;
    CallLog m_log;
};

} // namespace vortal
