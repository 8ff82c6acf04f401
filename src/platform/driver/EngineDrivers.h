#pragma once

// The drivers an engine offers: what the engine registers with its own DriverFactory.

#include <string_view>

namespace vortal {

class DriverFactory;

/// Name of the switch of the engine's settings key that adds the simulated scanner.
inline constexpr std::string_view kSimulatedScannerSetting = "SimulatedScanner";
/// The simulated scanner's picture: 0 its line formula, 1 the bed scene.
inline constexpr std::string_view kSimulatedPictureSetting = "SimulatedPicture";
/// The simulated scanner's read that would deliver line n (from 0) fails once with a device failure; 0
/// never.
inline constexpr std::string_view kSimulatedFailLineSetting = "SimulatedFailLine";
/// Milliseconds the simulated scanner takes for each read (a cancel ends the wait at once).
inline constexpr std::string_view kSimulatedReadDelaySetting = "SimulatedReadDelay";
/// Device id of the simulated scanner.
inline constexpr std::wstring_view kSimulatedScannerId = L"simulated";

/// Registers one enumerator and the device components behind it: the SANE devices, then, when the
/// "SimulatedScanner" switch reads 1 as the enumerator is made, the simulated scanner (id "simulated"),
/// which is the default device only when SANE finds none. The simulated scanner takes its picture, its
/// failing line and its read delay from the settings above as it is made.
void registerEngineDrivers(DriverFactory& drivers);

} // namespace vortal
