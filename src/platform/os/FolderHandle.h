#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vortal {

/// What a folder entry is, read without following a link.
enum class EntryType : uint8_t
{
    kFile,
    kFolder,
    kLink,
    kOther
};

/// One entry of a folder: its name, type and owner.
struct FolderEntry
{
    std::string name;
    EntryType type = EntryType::kOther;
    uint32_t owner = 0;
};

/// An open folder, through which entries are listed, examined and removed by name relative to it, so that
/// a link swapped in for a folder on the way is never followed: the folder itself is opened without
/// following a link in its place, sub-folders likewise, and entries are examined as they are.
class FolderHandle
{
public:
    FolderHandle() = default;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    /// Opens a folder; not open when the path is missing, a link or not a folder.
    static FolderHandle open(const std::filesystem::path& folder);
    /// Takes over an open folder descriptor (closed with the handle).
    static FolderHandle adopt(int fd) { return FolderHandle(fd); }
    /// Opens the sub-folder `name`; not open when it is missing, a link or not a folder.
    FolderHandle openSub(const std::string& name) const;

    bool isOpen() const { return m_fd >= 0; }
    /// The owner of the open folder itself; none when not open.
    std::optional<uint32_t> owner() const;
    /// Every entry but "." and "..", examined without following links; empty when not open.
    std::vector<FolderEntry> entries() const;
    /// The entry `name`, examined without following a link; none when absent.
    std::optional<FolderEntry> entry(const std::string& name) const;
    /// Removes the file or link `name` (never what a link points to). False when it fails.
    bool removeFile(const std::string& name) const;
    /// Removes the empty sub-folder `name`. False when it fails (not empty, missing, a link).
    bool removeFolder(const std::string& name) const;

    /// The descriptor, for the other platform files that work relative to the folder.
    int descriptor() const { return m_fd; }

    /// A path that reaches the entry `name` through this open folder ("/proc/self/fd/<n>/<name>"),
    /// whatever has become of the folder's own path since it was opened, for code that can only open
    /// files by path. Valid while the handle is open; empty when it is not open or the system offers no
    /// such paths.
    std::filesystem::path entryPath(const std::string& name) const;

private:
    explicit FolderHandle(int fd) : m_fd(fd) {}

    int m_fd = -1;
};

/// The effective user id of this process, the owner of everything the engine may remove.
uint32_t CurrentUserId();

} // namespace vortal
