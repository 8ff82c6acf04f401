#pragma once

// The drivers an engine offers: what the engine registers with its own DriverFactory.

#include <string_view>

namespace vortal {

class DriverFactory;

/// Name of the switch of the engine's settings key that adds the simulated scanner.
inline constexpr std::string_view kSimulatedScannerSetting = "SimulatedScanner";
/// Device id of the simulated scanner.
inline constexpr std::wstring_view kSimulatedScannerId = L"simulated";

/// Registers one enumerator and the device components behind it: the SANE devices, then, when the
/// "SimulatedScanner" switch reads 1 as the enumerator is made, the simulated scanner (id "simulated",
/// the default SimulatedScannerConfig), which is the default device only when SANE finds none.
void registerEngineDrivers(DriverFactory& drivers);

} // namespace vortal
