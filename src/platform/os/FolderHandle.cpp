/*
 * Keeps a folder open by descriptor and lists, inspects and removes its entries by name relative
 * to it, so that the work stays in the same folder even when its path is renamed or replaced. Each
 * operation on a handle without a descriptor fails or returns an empty result.
 */
#include "platform/os/FolderHandle.h"

#include <cerrno>
#include <dirent.h>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vortal {
namespace {

// The open fails on anything but a folder, and on a link in the last component even when it leads
// to a folder.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

EntryType typeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryType::kFile;
    if (S_ISDIR(mode))
        return EntryType::kFolder;
    if (S_ISLNK(mode))
        return EntryType::kLink;
    return EntryType::kOther;
}

// The tests stop at the first mismatch, so no character past the terminator is read. "." and ".."
// match; ".a" and "..a" do not.
bool isDotName(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    // Assigning a handle to itself must not close the descriptor it goes on using.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderHandle::~FolderHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderHandle FolderHandle::open(const std::filesystem::path& folder)
{
    return FolderHandle(::open(folder.c_str(), kFolderOpenFlags));
}

FolderHandle FolderHandle::openSub(const std::string& name) const
{
    if (m_fd < 0)
        return FolderHandle();
    return FolderHandle(::openat(m_fd, name.c_str(), kFolderOpenFlags));
}

std::optional<uint32_t> FolderHandle::owner() const
{
    struct stat info
    {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        return std::nullopt;
    return static_cast<uint32_t>(info.st_uid);
}

std::vector<FolderEntry> FolderHandle::entries() const
{
    std::vector<FolderEntry> result;
    if (m_fd < 0)
        return result;
    // fdopendir takes over its descriptor, so it gets a copy opened afresh on the same folder ("."
    // relative to it), which also starts the listing at the beginning.
    const int listFd = ::openat(m_fd, ".", kFolderOpenFlags);
    if (listFd < 0)
        return result;
    DIR* listing = ::fdopendir(listFd);
    // fdopendir did not take the descriptor over, so it is closed here; after success closedir
    // closes it.
    if (listing == nullptr) {
        ::close(listFd);
        return result;
    }
    while (const dirent* item = ::readdir(listing)) {
        if (isDotName(item->d_name))
            continue;
        // Type and owner come from a separate look at the name. An entry removed since readdir
        // returned it is left out of the list.
        if (std::optional<FolderEntry> found = entry(item->d_name))
            result.push_back(std::move(*found));
    }
    ::closedir(listing);
    return result;
}

// A link is reported as kLink with the link's own owner, not that of its target.
std::optional<FolderEntry> FolderHandle::entry(const std::string& name) const
{
    struct stat info
    {};
    if (m_fd < 0 || ::fstatat(m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FolderEntry{name, typeOf(info.st_mode), static_cast<uint32_t>(info.st_uid)};
}

bool FolderHandle::removeFile(const std::string& name) const
{
    return m_fd >= 0 && ::unlinkat(m_fd, name.c_str(), 0) == 0;
}

bool FolderHandle::removeFolder(const std::string& name) const
{
    // AT_REMOVEDIR makes unlinkat act as rmdir, which refuses a folder that still has entries.
    return m_fd >= 0 && ::unlinkat(m_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// The path leads through this process's descriptor, for example /proc/self/fd/7/name for
// descriptor 7, so it holds just while this handle stays open. Whether /proc can be used is tested
// once, on the first call; without it the path is empty.
std::filesystem::path FolderHandle::entryPath(const std::string& name) const
{
    static const bool procFolders = ::access("/proc/self/fd", X_OK) == 0;
    if (m_fd < 0 || !procFolders)
        return {};
    return std::filesystem::path("/proc/self/fd") / std::to_string(m_fd) / name;
}

// The effective id, which can differ from the real one; FileLayer::open compares a file's owner
// with it.
uint32_t CurrentUserId()
{
    return static_cast<uint32_t>(::geteuid());
}

} // namespace vortal
