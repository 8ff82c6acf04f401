#pragma once

#include "platform/os/FolderHandle.h"
#include "platform/os/ProcessLock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vortal {

/// What is known of the process that a process folder belongs to.
enum class FolderProcess : uint8_t
{
    kRunning, ///< still uses the folder: left alone
    kEnded,   ///< no longer runs: its folder may be emptied and removed
    kUnknown  ///< cannot be asked: never assumed dead, left alone
};

/// Decides the state of the process of the folder `name` inside `base`. For kEnded, *lock holds (when
/// the check locks) the folder's lock until the removal has finished.
using LivenessCheck =
    std::function<FolderProcess(const FolderHandle& base, const std::string& name, ProcessLock* lock)>;

/// The engine's check: the folder's process has ended when the folder's lock file can be locked
/// exclusively (every running engine holds a shared lock on it); a missing, foreign or odd lock file
/// cannot be asked.
FolderProcess LockLiveness(const FolderHandle& base, const std::string& name, ProcessLock* lock);

/// Removes the temporary folders of processes that no longer run from the folder that holds the process
/// folders (the base, kept as a path of its own).
///
/// A process folder is an entry of the base whose name is made of decimal digits only and is not all
/// zeros, that is a real folder (a link is never followed) owned by this user. For each one whose process
/// has ended, with its lock held: every regular file of this user named "qzf*.tmp", then "qzp*.tmp" (the
/// file-backed buffers and the spools) is deleted; when nothing else is left, the lock file is deleted and
/// then the folder is removed; the lock is released last. Anything else in it is kept, and so is the
/// lock file then, so that a later clean-up can decide again. Failures are skipped silently.
class TempFolderCleanup
{
public:
    /// base: the folder of the process folders; ownName: this process's folder name; owner: the user
    /// whose files may be removed.
    TempFolderCleanup(std::filesystem::path base, std::string ownName, uint32_t owner,
                      LivenessCheck check = LockLiveness);

    /// At start: every other process folder whose process has ended.
    void removeStale() const;
    /// At the end: the stale folders as at start, then the own folder, whose shared lock `ownLock` is
    /// turned into the exclusive lock for its removal and released last. When another engine of this
    /// process still holds the folder, it is kept.
    void removeAtEnd(ProcessLock& ownLock) const;

    /// True when the name is a process folder name: decimal digits only, not all zeros.
    static bool isProcessFolderName(const std::string& name);
    /// True when the name matches one of the engine's temporary-file patterns "qzf*.tmp", "qzp*.tmp".
    static bool isEngineFileName(const std::string& name, const char* prefix);

private:
    /// Empties and removes one process folder while its lock is held.
    void removeFolder(const FolderHandle& base, const std::string& name) const;
    bool isOwnFolderEntry(const FolderHandle& base, const std::string& name) const;

    std::filesystem::path m_base;
    std::string m_ownName;
    uint32_t m_owner;
    LivenessCheck m_check;
};

} // namespace vortal
