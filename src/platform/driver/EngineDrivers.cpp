#include "platform/driver/EngineDrivers.h"

#include "platform/driver/DriverFactory.h"
#include "platform/driver/SimulatedScanner.h"
#include "platform/driver/sane/SaneDriver.h"
#include "platform/os/Settings.h"

#include <chrono>
#include <optional>

namespace vortal {

namespace {

/// The SANE devices followed by the simulated scanner when it is switched on.
class EngineEnumerator final : public ScannerEnumerator, public EnumeratorClassLookup
{
public:
    EngineEnumerator(std::shared_ptr<ScannerEnumerator> sane, bool simulated) : m_sane(std::move(sane))
    {
        if (simulated) {
            DeviceInfo info;
            info.openText = std::wstring(kSimulatedScannerId);
            info.modelText = L"Simulated scanner";
            info.deviceClass = kSimulatedScannerClassId;
            m_simulated = std::move(info);
        }
    }

    DriverAnswer<DeviceInfo> defaultDevice() override
    {
        DriverAnswer<DeviceInfo> found = m_sane->defaultDevice();
        if (found.failed() && m_simulated)
            return {kDrvOk, *m_simulated};
        return found;
    }
    DriverAnswer<DeviceInfo> namedDevice(std::wstring_view deviceId) override
    {
        if (m_simulated && deviceId == kSimulatedScannerId)
            return {kDrvOk, *m_simulated};
        return m_sane->namedDevice(deviceId);
    }
    EnumeratorClassLookup* classLookup() override { return this; }
    DriverAnswer<Guid> deviceClassId(const DeviceInfo& device) override
    {
        return {kDrvOk, device.deviceClass};
    }

private:
    std::shared_ptr<ScannerEnumerator> m_sane;
    std::optional<DeviceInfo> m_simulated;
};

/// The simulated scanner as the settings describe it.
std::shared_ptr<SimulatedScanner> makeSimulatedScanner()
{
    SimulatedScannerConfig config;
    if (ReadSettingDword(kEngineSettingsKey, kSimulatedPictureSetting) == 1)
        config.image.picture = SimulatedPicture::kBedScene;
    config.readDelay = std::chrono::milliseconds(ReadSettingDword(kEngineSettingsKey, kSimulatedReadDelaySetting));
    auto scanner = std::make_shared<SimulatedScanner>(std::move(config));
    if (const uint32_t failLine = ReadSettingDword(kEngineSettingsKey, kSimulatedFailLineSetting); failLine != 0)
        scanner->scriptFailureAtLine(failLine, kDrvFail);
    return scanner;
}

} // namespace

void registerEngineDrivers(DriverFactory& drivers)
{
    drivers.registerEnumerator([] {
        const bool simulated = ReadSettingDword(kEngineSettingsKey, kSimulatedScannerSetting) == 1;
        return std::make_shared<EngineEnumerator>(makeSaneEnumerator(), simulated);
    });
    drivers.registerDevice(kSaneScannerClassId, [] { return makeSaneDevice(); });
    drivers.registerDevice(kSimulatedScannerClassId, [] { return makeSimulatedScanner(); });
}

} // namespace vortal
