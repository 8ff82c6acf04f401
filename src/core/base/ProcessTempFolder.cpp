/*
 * Builds a process's temporary folder in steps that can each fail: the base folder, the named
 * folder in it, then a shared lock on its lock file. A failure is logged once and comes back as a
 * ProcessFolder that is not held and carries the reason.
 */
#include "core/base/ProcessTempFolder.h"

#include "core/base/Log.h"
#include "platform/os/FileLayer.h"

namespace vortal {
namespace {

/// Tries at making and locking a process folder; each retry follows a clean-up that removed it.
constexpr int32_t kFolderAttempts = 4;

} // namespace

PrivateFolder EngineTempFolder()
{
    return PrivateTempSubfolder(kEngineTempFolderName);
}

ProcessFolder HoldProcessFolder(const PrivateFolder& base, const std::string& name)
{
    ProcessFolder held;
    for (int32_t attempt = 0; attempt < kFolderAttempts; ++attempt) {
        held.m_folder = EnsurePrivateFolder(base, name);
        if (!held.m_folder.ok()) {
            held.m_refusal = held.m_folder.refusal();
            (void)LogError(kErrTempFile, "temporary folder refused: " + held.m_refusal);
            return held;
        }
        held.m_lock = ProcessLock::holdShared(held.m_folder.handle, kProcessLockFileName);
        if (held.m_lock.isHeld()) {
            // The path is set only once the lock is held, so a refused result keeps it empty.
            held.m_path = held.m_folder.path;
            return held;
        }
    }
    // Drops the folder opened by the last attempt, so that a result without a lock offers no open
    // handle.
    held.m_folder = PrivateFolder();
    held.m_refusal = (base.path / name).string() + ": its lock file " + kProcessLockFileName + " cannot be held";
    (void)LogError(kErrTempFile, "temporary folder refused: " + held.m_refusal);
    return held;
}

ProcessFolder ProcessTempFolder()
{
    return HoldProcessFolder(EngineTempFolder(), ProcessIdText());
}

} // namespace vortal
