#pragma once

#include "platform/os/Clock.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vortal {

/// The engine's settings, kept in an ini file in place of a registry. A section is a registry key's path
/// without its hive; section and value names compare without case. Nothing is ever written back.
///
/// The file is `$VORTAL_SETTINGS` when that is set and not empty, else
/// `$XDG_CONFIG_HOME/vortalexpress/settings.ini`, with `$HOME/.config` in place of an unset or relative
/// `$XDG_CONFIG_HOME`. The environment is looked at on every read. A missing file means every value is 0.
/// Edits take effect within `SettingsFile::kCheckInterval` (a tenth of a second): the file is looked at at
/// most that often, at once when its path changes, and parsed again only when it has changed. All
/// functions are safe to call from any thread.

/// The engine's own key: log, profile and error-simulation switches.
inline constexpr std::string_view kEngineSettingsKey = "SOFTWARE\\Norvale\\Lumaset\\VortalExpress";
/// The key of the stage image-dump switches.
inline constexpr std::string_view kLumasetSettingsKey = "SOFTWARE\\Norvale\\Lumaset";
/// The user's key of the scan-from-file switches.
inline constexpr std::string_view kTarnwickSettingsKey = "Software\\Norvale\\Tarnwick";

/// The settings file's path as the environment gives it now.
std::filesystem::path SettingsFilePath();

/// A 32-bit value of a section: a decimal or "0x" hexadecimal number; anything else, or a missing value,
/// reads as 0.
uint32_t ReadSettingDword(std::string_view section, std::string_view name);

/// The text of a value of a section; empty when missing.
std::string ReadSettingString(std::string_view section, std::string_view name);

/// A 32-bit value of the engine's own key (`kEngineSettingsKey`).
uint32_t GetRegistryDword(std::string_view name);

/// Sets the clock that paces the looks at the settings file; nullptr restores the system clock. For tests,
/// which advance a fake clock past the interval instead of waiting. The clock must outlive its use.
void SetSettingsClock(const Clock* clock);

} // namespace vortal
