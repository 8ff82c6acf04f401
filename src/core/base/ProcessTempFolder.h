#pragma once

#include "platform/os/ProcessLock.h"
#include "platform/os/TempFolder.h"

#include <filesystem>
#include <string>

namespace vortal {

/// Name of the engine's temporary folder inside the user's private temporary folder.
inline constexpr const char* kEngineTempFolderName = "VortalExpressTemp";

/// Name of the lock file in each process folder. Every holder of a process folder keeps a shared lock
/// (flock) on it; a folder whose lock can be taken exclusively belongs to no running process. The leading
/// dot keeps it out of the engine's file patterns.
inline constexpr const char* kProcessLockFileName = ".process.lock";

/// A process folder, held: open, and with a shared lock on its lock file, so that the clean-up of any
/// process can tell whether it is still in use. Files are made in it through `handle()`.
class ProcessFolder
{
public:
    ProcessFolder() = default;

    /// True while the folder is held (made, checked, open and locked).
    bool isHeld() const { return m_lock.isHeld(); }
    /// The folder's path; empty when it is not held.
    const std::filesystem::path& path() const { return m_path; }
    /// The open folder; not open when it is not held.
    const FolderHandle& handle() const { return m_folder.handle; }
    /// The shared lock, for the removal of the folder at the end.
    ProcessLock& lock() { return m_lock; }
    /// Why the folder is not held ("<path>: <reason>"); empty when it is.
    const std::string& refusal() const { return m_refusal; }

private:
    friend ProcessFolder HoldProcessFolder(const PrivateFolder& base, const std::string& name);

    PrivateFolder m_folder;
    ProcessLock m_lock;
    std::filesystem::path m_path;
    std::string m_refusal;
};

/// The folder that holds the process folders: "<private temporary folder>/VortalExpressTemp", mode 0700
/// and owned by this user, created when absent; refused as `PrivateTempSubfolder` refuses it.
PrivateFolder EngineTempFolder();

/// Makes (when absent) and checks the private folder `name` in `base`, and takes a shared lock on its lock
/// file, made when absent: the one way a process folder comes to be, so that every process folder can be
/// judged by the clean-up. A clean-up of another process that removed the folder between the making and
/// the locking is met by making it again. Not held when `base` or the folder is refused or the lock cannot
/// be had; one error line with the path and the reason is logged then.
ProcessFolder HoldProcessFolder(const PrivateFolder& base, const std::string& name);

/// The folder of this process for the engine's temporary files (file-backed buffers "qzf*.tmp", spools
/// "qzp*.tmp"): "<private temporary folder>/VortalExpressTemp/<process id>", held as HoldProcessFolder
/// holds it. Every call checks the folders again (a link or a foreign folder in the way is refused), so
/// the answer is never stale after a fork or a clean-up. Clean-up of the folders of ended processes is not
/// done here.
ProcessFolder ProcessTempFolder();

} // namespace vortal
