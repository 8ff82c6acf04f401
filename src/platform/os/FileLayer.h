#pragma once

#include "platform/os/FolderHandle.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vortal {


/// The file operations of the engine's temporary storage, behind one interface so that tests can make
/// them fail the way a real system does (a folder that refuses new files, a disk that fills up, a file
/// shorter than expected) without mounting anything. The system layer calls POSIX directly.
///
/// Files are made, opened and removed by name relative to an open folder (the private folder held by
/// its user), never through the folder's path again, and only files of this user are opened.
///
/// Every operation answers an errno value (0 on success) instead of throwing. Files are plain descriptors
/// owned by a `LayerFile`; the primitive reads and writes may move fewer bytes than asked for, exactly as
/// pread and pwrite do, and `LayerFile` repeats them until the request is met or fails.
class FileLayer
{
public:
    /// How an existing file is opened. Links are never followed.
    enum class Access : uint8_t
    {
        kRead,         ///< read only
        kWriteReplace, ///< write only, contents discarded first
        kWrite,        ///< write only, contents kept
        kReadWrite     ///< reading and writing, contents kept
    };

    struct Opened
    {
        int fd = -1;
        int error = 0;
    };
    struct Moved
    {
        uint64_t bytes = 0;
        int error = 0;
    };
    struct Created
    {
        std::string name; ///< the new file's name in its folder; empty on failure
        int error = 0;
    };
    /// A mapping of a file's bytes; null address on failure.
    struct Mapped
    {
        void* address = nullptr;
        int error = 0;
    };
    struct Space
    {
        uint64_t availableBytes = 0;
        int error = 0;
    };
    /// What stands at a path, the path itself (a link is not followed).
    struct Entry
    {
        bool exists = false;
        bool regular = false; ///< a regular file
        bool link = false;    ///< a symbolic link
        uint32_t mode = 0;    ///< the permission bits (07777)
        uint64_t size = 0;
        int error = 0;        ///< 0 also when nothing stands there
    };

    virtual ~FileLayer() = default;

    /// Creates a new, empty file "<prefix><hex><suffix>" in the open `folder` and closes it again. The name
    /// is chosen like the system's unique temporary names: one to four upper-case hexadecimal digits (1 to
    /// FFFF), starting at a random number and trying each in turn; each try is an exclusive creation
    /// (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600), so an existing file or link is never taken over.
    /// EEXIST when every name is taken, EBADF when the folder is not open.
    virtual Created createUnique(const FolderHandle& folder, std::string_view prefix,
                                 std::string_view suffix) const;
    /// Opens the existing regular file `name` of the open `folder`. A file of another owner is refused
    /// (EPERM), as is anything but a regular file.
    virtual Opened open(const FolderHandle& folder, const std::string& name, Access access) const;
    /// One pwrite: writes up to data.size() bytes at offset.
    virtual Moved writeSome(int fd, std::span<const std::byte> data, uint64_t offset) const;
    /// One pread: reads up to data.size() bytes at offset; 0 bytes without error at the end of the file.
    virtual Moved readSome(int fd, std::span<std::byte> data, uint64_t offset) const;
    /// Closes the descriptor; a failed close can mean lost data (for example on a full network volume).
    virtual int close(int fd) const;
    /// Removes the file `name` of the open `folder` (never a folder).
    virtual int remove(const FolderHandle& folder, const std::string& name) const;
    /// Bytes available to this user on the volume that holds `path` (`AvailableDiskBytes`); EIO when the
    /// volume cannot be asked.
    virtual Space availableSpace(const std::filesystem::path& path) const;

    /// Renames `from` over `to`, both of the open `folder`, in one step (renameat): an existing `to` is
    /// replaced, and when `to` is a symbolic link the link itself is replaced, its target untouched.
    virtual int rename(const FolderHandle& folder, const std::string& from, const std::string& to) const;
    /// What stands at `name` of the open `folder`, a link not followed; a missing name is no error.
    virtual Entry inspect(const FolderHandle& folder, const std::string& name) const;
    /// Sets the permission bits of an open file (fchmod).
    virtual int setMode(int fd, uint32_t mode) const;
    /// Sets the length of an open file (ftruncate): cuts it, or extends it with a hole.
    virtual int resize(int fd, uint64_t size) const;
    /// Gives the first `size` bytes of an open file real blocks on the volume (posix_fallocate), so that
    /// writing them later through a mapping cannot meet a full disk (which raises SIGBUS there). ENOSPC or
    /// EDQUOT when the volume or the quota has no room.
    virtual int reserve(int fd, uint64_t size) const;
    /// Maps `size` bytes of an open file from offset 0, shared, for reading and writing (mmap); the
    /// mapping outlives the descriptor.
    virtual Mapped map(int fd, uint64_t size) const;
    /// Ends a mapping that `map` gave.
    virtual int unmap(void* address, uint64_t size) const;
    /// The permission bits a new file gets from the process: 0666 less the umask.
    static uint32_t newFileMode();
};

/// A file given by a path, as its open folder and its name in it: the folder is the path's folder with
/// every link in its path resolved (the user's own folders may be links), opened as `FolderHandle` opens
/// folders. Not open when the folder cannot be had or the path names no file.
struct FilePlace
{
    FolderHandle folder;
    std::string name;
    bool isOpen() const { return folder.isOpen() && !name.empty(); }
    /// The place of `file`.
    static FilePlace of(const std::filesystem::path& file);
    /// The full path of `name` (or another name) in the folder, for code that opens by path.
    std::filesystem::path path() const { return m_folderPath / name; }
    std::filesystem::path pathOf(const std::string& other) const { return m_folderPath / other; }

private:
    std::filesystem::path m_folderPath;
};

/// The layer over the real system; it has no state, so one instance serves every engine.
const FileLayer& SystemFileLayer();

/// An open file of a layer, closed when it goes out of scope. Reads and writes address absolute byte
/// offsets and move the whole request or fail.
class LayerFile
{
public:
    LayerFile() = default;
    LayerFile(const FileLayer& layer, int fd) : m_layer(&layer), m_fd(fd) {}
    LayerFile(LayerFile&& other) noexcept;
    LayerFile& operator=(LayerFile&& other) noexcept;
    LayerFile(const LayerFile&) = delete;
    LayerFile& operator=(const LayerFile&) = delete;
    ~LayerFile();

    /// Opens the file `name` of `folder` through `layer`; `error` holds the errno when the result is not
    /// open.
    static LayerFile open(const FileLayer& layer, const FolderHandle& folder, const std::string& name,
                          FileLayer::Access access, int& error);

    bool isOpen() const { return m_fd >= 0; }

    /// Writes all of data at offset. On failure `bytes` says how many were written before it and `error`
    /// why (ENOSPC when the disk is full).
    FileLayer::Moved writeAll(std::span<const std::byte> data, uint64_t offset) const;
    /// Reads data.size() bytes at offset. When the file ends first, `bytes` is what was read and `error` 0;
    /// a failing read sets `error`.
    FileLayer::Moved readAll(std::span<std::byte> data, uint64_t offset) const;
    /// Closes the file; the errno of a failed close, 0 when it succeeded or none was open.
    int close();
    /// Sets the file's length (cut, or extended with a hole); errno or 0.
    int resize(uint64_t size) const { return isOpen() ? m_layer->resize(m_fd, size) : EBADF; }
    /// Gives the file's first `size` bytes their blocks (`FileLayer::reserve`); errno or 0.
    int reserve(uint64_t size) const { return isOpen() ? m_layer->reserve(m_fd, size) : EBADF; }
    /// Maps the file's first `size` bytes for reading and writing (`FileLayer::map`).
    FileLayer::Mapped map(uint64_t size) const
    {
        return isOpen() ? m_layer->map(m_fd, size) : FileLayer::Mapped{nullptr, EBADF};
    }
    /// Sets the file's permission bits; errno or 0.
    int setMode(uint32_t mode) const { return isOpen() ? m_layer->setMode(m_fd, mode) : EBADF; }

private:
    const FileLayer* m_layer = nullptr;
    int m_fd = -1;
};

/// The id of this process in decimal, the name of its temporary folder.
std::string ProcessIdText();

} // namespace vortal
