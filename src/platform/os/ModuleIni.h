#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortal {

/// The ini files that stand beside the engine's module (the GUID map "qzvomap2.ini", "media.ini"). One is
/// looked for in the folder of the settings file (see Settings.h), then in the folder of the library; the
/// first that exists is the one read. The files are read afresh on every call and never written.

/// Files above this size are not read (they read as absent).
inline constexpr uintmax_t kModuleIniMaxBytes = 1u << 20;

/// The folders looked in, in order: the settings file's, then the library's (either left out when it
/// cannot be known).
std::vector<std::filesystem::path> ModuleIniFolders();

/// The first regular file of that name in those folders; empty when there is none.
std::filesystem::path FindModuleIniFile(std::string_view fileName);

/// The text of a value of the first such file; nothing when there is no file or no such value. Section
/// and value names compare without case.
std::optional<std::string> ReadModuleIniString(std::string_view fileName, std::string_view section,
                                               std::string_view name);

} // namespace vortal
