#pragma once

#include <filesystem>

namespace vortal {

/// Name of the engine's temporary folder inside the user's private temporary folder.
inline constexpr const char* kEngineTempFolderName = "VortalExpressTemp";

/// Name of the lock file in each process folder. Every engine holds a shared lock (flock) on it while it
/// lives; a folder whose lock can be taken exclusively belongs to no running process. The leading dot
/// keeps it out of the engine's file patterns.
inline constexpr const char* kProcessLockFileName = ".process.lock";

/// The folder that holds the process folders: "<private temporary folder>/VortalExpressTemp", mode 0700
/// and owned by this user, created when absent; empty when refused or when it cannot be made.
std::filesystem::path EngineTempFolder();

/// The folder of this process for the engine's temporary files (file-backed buffers "qzf*.tmp", spools
/// "qzp*.tmp"): "<private temporary folder>/VortalExpressTemp/<process id>", each level mode 0700 and
/// owned by this user, created when absent. Every call checks the folders again (a link or a foreign
/// folder in the way is refused), so the answer is never stale after a fork or a clean-up.
///
/// Empty when a level is refused or cannot be made; callers then fail to create their files and report
/// it. Clean-up of the folders of ended processes is not done here.
std::filesystem::path ProcessTempFolder();

} // namespace vortal
