/*
 * Implements shared and exclusive flock locks on a named file inside an open folder. Both ways of
 * locking follow the same order: open without following links, check type and owner, lock, then
 * confirm that the name still leads to the locked file. The ProcessLock owns the descriptor
 * throughout, so every early return closes it and thereby drops the lock.
 */
#include "platform/os/ProcessLock.h"

#include "platform/os/FolderHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vortal {
namespace {

constexpr mode_t kLockFileMode = 0600;
/// Tries at making and locking the own lock file; each retry follows a clean-up that removed it.
constexpr int kSharedAttempts = 8;

/// True when `name` in the folder is still the regular file open as fd (not unlinked or replaced).
bool stillLinked(int folderFd, const std::string& name, int fd)
{
    struct stat opened
    {};
    struct stat named
    {};
    if (::fstat(fd, &opened) != 0 || ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Device and inode together identify a file, and the open descriptor keeps its inode from
    // being reused, so a match means the same file.
    return S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

int flockRetrying(int fd, int operation)
{
    int result = 0;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

ProcessLock::ProcessLock(ProcessLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

ProcessLock& ProcessLock::operator=(ProcessLock&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is given up before the other's descriptor is taken over.
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

ProcessLock::~ProcessLock()
{
    release();
}

void ProcessLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

ProcessLock ProcessLock::holdShared(const FolderHandle& folder, const std::string& name)
{
    const int folderFd = folder.descriptor();
    if (folderFd < 0)
        return ProcessLock();
    for (int attempt = 0; attempt < kSharedAttempts; ++attempt) {
        ProcessLock lock(
            ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
        if (!lock.isHeld())
            return ProcessLock();
        struct stat info
        {};
        if (::fstat(lock.m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            return ProcessLock();
        // Without LOCK_NB this waits while another open file holds the exclusive lock. That holder
        // may delete the file meanwhile, hence the check that follows.
        if (flockRetrying(lock.m_fd, LOCK_SH) != 0)
            return ProcessLock();
        if (stillLinked(folderFd, name, lock.m_fd))
            return lock;
        // A clean-up removed the file between the open and the lock: make it again.
    }
    return ProcessLock();
}

ProcessLock::Outcome ProcessLock::tryExclusive(const FolderHandle& folder, const std::string& name,
                                               uint32_t owner, ProcessLock* lock)
{
    const int folderFd = folder.descriptor();
    if (folderFd < 0)
        return Outcome::kUnknown;
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name; the type check then turns it
    // away.
    ProcessLock candidate(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!candidate.isHeld())
        return Outcome::kUnknown;
    struct stat info
    {};
    if (::fstat(candidate.m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner)
        return Outcome::kUnknown;
    // Only EWOULDBLOCK proves that another holder exists; other errors say nothing about use.
    if (flockRetrying(candidate.m_fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Outcome::kHeld : Outcome::kUnknown;
    if (!stillLinked(folderFd, name, candidate.m_fd))
        return Outcome::kUnknown;
    *lock = std::move(candidate);
    return Outcome::kTaken;
}

bool ProcessLock::tryUpgrade()
{
    if (m_fd < 0)
        return false;
    if (flockRetrying(m_fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    // Converting a flock lock is not atomic: the shared lock may already be lost when the
    // exclusive try fails, so the object must not go on reporting it as held.
    release();
    return false;
}

} // namespace vortal
