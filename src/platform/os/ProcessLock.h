#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vortal {

class FolderHandle;

/// An advisory lock (flock) on a lock file, the sign that a process still uses the folder holding it.
/// Locks belong to an open file and vanish with the process, so a folder whose lock file can be locked
/// exclusively belongs to no running process. Every engine of a process holds a shared lock on its own
/// folder's lock file through its own open file; a clean-up takes the exclusive lock before it deletes
/// anything, and can take it only when nobody holds a shared one.
///
/// After locking, the holder checks that the path still names the locked file; a file unlinked in the
/// meantime by a clean-up is given up and, for a shared lock, made again. Links are never followed.
/// The lock is released when the object goes (or by `release`).
class ProcessLock
{
public:
    /// What an exclusive try found.
    enum class Outcome : uint8_t
    {
        kTaken,  ///< the lock is held now: nobody else uses the folder
        kHeld,   ///< another open file holds a lock: the folder is in use
        kUnknown ///< no lock file, a link, a foreign or odd file, or an error: cannot tell
    };

    ProcessLock() = default;
    ProcessLock(ProcessLock&& other) noexcept;
    ProcessLock& operator=(ProcessLock&& other) noexcept;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;
    ~ProcessLock();

    /// Creates the lock file `name` in `folder` (mode 0600) when absent and holds a shared lock on it,
    /// waiting for a clean-up that holds it exclusively to finish. Not held (isHeld false) when the file
    /// cannot be made or locked, or is not a regular file of this user.
    static ProcessLock holdShared(const FolderHandle& folder, const std::string& name);

    /// Tries, without waiting, to lock the existing lock file `name` in `folder` exclusively. The file
    /// must be a regular file owned by `owner`; it is never created.
    static Outcome tryExclusive(const FolderHandle& folder, const std::string& name, uint32_t owner,
                                ProcessLock* lock);

    /// Turns the held shared lock into an exclusive one without waiting. False when another open file
    /// holds a lock too; the lock is then released (the system drops a shared lock before it tries the
    /// exclusive one).
    [[nodiscard]] bool tryUpgrade();

    bool isHeld() const { return m_fd >= 0; }
    void release();

private:
    explicit ProcessLock(int fd) : m_fd(fd) {}

    int m_fd = -1;
};

} // namespace vortal
