/*
 * Carries out file operations as thin POSIX calls that turn failures into errno values, and builds
 * an owning file object on top of them. A caller resolves a path once into an open folder and a
 * name, then creates, opens, renames or removes by that name relative to the folder's descriptor.
 * LayerFile takes over the descriptor from a successful open, loops over the partial reads and
 * writes, and closes it once. The layer itself keeps no state, so what must be remembered between
 * calls is the descriptor and the layer pointer in LayerFile.
 */
#include "platform/os/FileLayer.h"

#include "platform/os/DiskSpace.h"
#include "platform/os/FolderHandle.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vortal {
namespace {

constexpr mode_t kPrivateFileMode = 0600;
/// Unique names carry 1 to 4 hexadecimal digits, as the system's temporary names do.
constexpr uint32_t kFirstUnique = 0x1;
constexpr uint32_t kLastUnique = 0xFFFF;
constexpr uint32_t kUniqueCount = kLastUnique - kFirstUnique + 1;
// Added to each openat here: the descriptor does not leak into a program started by exec, and a
// symbolic link as the last name component makes the open fail.
constexpr int kFlagsAlways = O_CLOEXEC | O_NOFOLLOW;

std::string hexText(uint32_t value)
{
    char text[sizeof(uint32_t) * 2 + 1];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

int flagsFor(FileLayer::Access access)
{
    switch (access) {
    case FileLayer::Access::kRead:
        return O_RDONLY;
    case FileLayer::Access::kWriteReplace:
        return O_WRONLY; // emptied once the file is known to be this user's
    case FileLayer::Access::kWrite:
        return O_WRONLY;
    case FileLayer::Access::kReadWrite:
        return O_RDWR;
    }
    return O_RDONLY;
}

} // namespace

FileLayer::Created FileLayer::createUnique(const FolderHandle& folder, std::string_view prefix,
                                           std::string_view suffix) const
{
    if (!folder.isOpen())
        return {{}, EBADF};
    std::random_device seed;
    // An index from 0 to 65534; kFirstUnique is added below, so the number 0 is not used as a
    // name.
    const uint32_t start = seed() % kUniqueCount;
    for (uint32_t tried = 0; tried < kUniqueCount; ++tried) {
        // The index wraps round, so each name is tried once. With start 65534 the first try is
        // FFFF, and the second is 1 + 65535 % 65535 = 1.
        const uint32_t unique = kFirstUnique + (start + tried) % kUniqueCount;
        std::string candidate = std::string(prefix) + hexText(unique) + std::string(suffix);
        const int fd = ::openat(folder.descriptor(), candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | kFlagsAlways,
                                kPrivateFileMode);
        // The name alone is handed back; the empty file stays behind to hold it, and the caller
        // opens it again by name.
        if (fd >= 0) {
            ::close(fd);
            return {std::move(candidate), 0};
        }
        // A taken name leads to the next number. Another error, such as a full disk or a folder
        // without write permission, would most likely meet the next names too, so it ends the
        // search.
        if (errno != EEXIST)
            return {{}, errno};
    }
    return {{}, EEXIST};
}

FileLayer::Opened FileLayer::open(const FolderHandle& folder, const std::string& name, Access access) const
{
    if (!folder.isOpen())
        return {-1, EBADF};
    // Non-blocking, so that a FIFO in the file's place cannot hold the open; the flag is taken off again,
    // and a file to replace is emptied, once the file is known to be a regular one of this user.
    const int fd = ::openat(folder.descriptor(), name.c_str(), flagsFor(access) | kFlagsAlways | O_NONBLOCK);
    if (fd < 0)
        return {-1, errno};
    struct stat info
    {};
    // The checks look at the open descriptor, not at the name, so a file swapped in under that
    // name afterwards cannot change what was checked. The first failure decides the error and
    // skips the rest. Truncation comes last, so a file that fails a check keeps its contents.
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (info.st_uid != CurrentUserId())
        error = EPERM;
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    else if (access == Access::kWriteReplace && ::ftruncate(fd, 0) != 0)
        error = errno;
    // The errno was saved in `error` before this close, which may overwrite it.
    if (error != 0) {
        ::close(fd);
        return {-1, error};
    }
    return {fd, 0};
}

FileLayer::Moved FileLayer::writeSome(int fd, std::span<const std::byte> data, uint64_t offset) const
{
    // pwrite takes its own offset and leaves the descriptor's file position alone. A short count
    // is passed on as it is, for writeAll to continue from.
    const ssize_t written = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (written < 0)
        return {0, errno};
    return {static_cast<uint64_t>(written), 0};
}

FileLayer::Moved FileLayer::readSome(int fd, std::span<std::byte> data, uint64_t offset) const
{
    const ssize_t read = ::pread(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (read < 0)
        return {0, errno};
    return {static_cast<uint64_t>(read), 0};
}

int FileLayer::close(int fd) const
{
    return ::close(fd) == 0 ? 0 : errno;
}

int FileLayer::remove(const FolderHandle& folder, const std::string& name) const
{
    if (!folder.isOpen())
        return EBADF;
    return ::unlinkat(folder.descriptor(), name.c_str(), 0) == 0 ? 0 : errno;
}

FileLayer::Space FileLayer::availableSpace(const std::filesystem::path& path) const
{
    const std::optional<int64_t> bytes = AvailableDiskBytes(path);
    if (!bytes)
        return {0, EIO};
    return {static_cast<uint64_t>(*bytes), 0};
}

int FileLayer::rename(const FolderHandle& folder, const std::string& from, const std::string& to) const
{
    if (!folder.isOpen())
        return EBADF;
    return ::renameat(folder.descriptor(), from.c_str(), folder.descriptor(), to.c_str()) == 0 ? 0 : errno;
}

FileLayer::Entry FileLayer::inspect(const FolderHandle& folder, const std::string& name) const
{
    if (!folder.isOpen())
        return {.error = EBADF};
    struct stat info
    {};
    if (::fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Entry{} : Entry{.error = errno};
    // The mask strips the file type from st_mode: 0100644 becomes 0644.
    return {.exists = true,
            .regular = S_ISREG(info.st_mode),
            .link = S_ISLNK(info.st_mode),
            .mode = static_cast<uint32_t>(info.st_mode & 07777),
            .size = static_cast<uint64_t>(info.st_size),
            .error = 0};
}

// Leaves the place not open on each early return, as the name is then still empty. The folder is
// opened after its links are resolved, because FolderHandle::open refuses a link as the last
// component.
FilePlace FilePlace::of(const std::filesystem::path& file)
{
    FilePlace place;
    const std::filesystem::path name = file.filename();
    // "logs/" has an empty last part, and "." and ".." name folders, so none of them gives a file.
    if (name.empty() || name == "." || name == "..")
        return place;
    std::filesystem::path folder = file.parent_path();
    // A bare name such as "a.txt" has no parent path and is taken from the current folder.
    if (folder.empty())
        folder = ".";
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    if (error)
        return place;
    // This open can still fail, for example for lack of permission; the name is set all the same,
    // so isOpen() tests both.
    place.folder = FolderHandle::open(resolved);
    place.name = name.string();
    place.m_folderPath = resolved;
    return place;
}

int FileLayer::setMode(int fd, uint32_t mode) const
{
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int FileLayer::resize(int fd, uint64_t size) const
{
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

// A file shorter than `size` grows to it, while a longer one keeps its length.
int FileLayer::reserve(int fd, uint64_t size) const
{
    int error = 0;
    do // posix_fallocate answers the error itself and leaves errno alone
        error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    while (error == EINTR);
    return error;
}

FileLayer::Mapped FileLayer::map(int fd, uint64_t size) const
{
    // MAP_SHARED carries changes through to the file, and PROT_READ with PROT_WRITE needs a
    // descriptor opened for both. A size of 0 is refused by mmap. Its failure value is MAP_FAILED,
    // not null, and is turned into null here.
    void* address = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return {nullptr, errno};
    return {address, 0};
}

int FileLayer::unmap(void* address, uint64_t size) const
{
    return ::munmap(address, static_cast<size_t>(size)) == 0 ? 0 : errno;
}

uint32_t FileLayer::newFileMode()
{
    // The kernel reports the mask in /proc (setting it to read it would race with other threads).
    uint32_t mask = 022;
    // Without a readable status file, or without the line in it, the mask stays at 022 and the
    // result is 0644.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = value;
                break;
            }
        }
        std::fclose(status);
    }
    // A umask of 027 gives 0666 & ~027 = 0640.
    return 0666U & ~mask;
}

const FileLayer& SystemFileLayer()
{
    static const FileLayer layer;
    return layer;
}

// The source is left with -1, so one object alone closes the descriptor.
LayerFile::LayerFile(LayerFile&& other) noexcept : m_layer(other.m_layer), m_fd(std::exchange(other.m_fd, -1))
{}

LayerFile& LayerFile::operator=(LayerFile&& other) noexcept
{
    // The file held so far is closed first and its close error is dropped. Without the self test,
    // that close would throw away the very descriptor to be kept.
    if (this != &other) {
        (void)close();
        m_layer = other.m_layer;
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// A close error is lost here; a writer that must know whether its data arrived calls close()
// itself first.
LayerFile::~LayerFile()
{
    (void)close();
}

LayerFile LayerFile::open(const FileLayer& layer, const FolderHandle& folder, const std::string& name,
                          FileLayer::Access access, int& error)
{
    const FileLayer::Opened opened = layer.open(folder, name, access);
    error = opened.error;
    return opened.fd >= 0 ? LayerFile(layer, opened.fd) : LayerFile();
}

// Each step passes on the part still missing: for 10 bytes at offset 100, a step that moves 4 is
// followed by one for 6 bytes at 104. Empty data succeeds without a call to the layer.
FileLayer::Moved LayerFile::writeAll(std::span<const std::byte> data, uint64_t offset) const
{
    if (!isOpen())
        return {0, EBADF};
    uint64_t done = 0;
    while (done < data.size()) {
        const FileLayer::Moved step = m_layer->writeSome(m_fd, data.subspan(done), offset + done);
        if (step.error == EINTR)
            continue;
        if (step.error != 0)
            return {done, step.error};
        if (step.bytes == 0)
            return {done, ENOSPC}; // a write that makes no progress: the volume takes nothing more
        done += step.bytes;
    }
    return {done, 0};
}

FileLayer::Moved LayerFile::readAll(std::span<std::byte> data, uint64_t offset) const
{
    if (!isOpen())
        return {0, EBADF};
    uint64_t done = 0;
    while (done < data.size()) {
        const FileLayer::Moved step = m_layer->readSome(m_fd, data.subspan(done), offset + done);
        if (step.error == EINTR)
            continue;
        if (step.error != 0)
            return {done, step.error};
        // The end of the file is not an error, so a caller that needs the full length must compare
        // `bytes` with the size it asked for.
        if (step.bytes == 0)
            break;
        done += step.bytes;
    }
    return {done, 0};
}

int LayerFile::close()
{
    if (m_fd < 0)
        return 0;
    // The member is cleared before the result is known, so even after a failed close a second call
    // returns 0 and cannot close a number the system has since given to another file.
    const int error = m_layer->close(std::exchange(m_fd, -1));
    return error;
}

std::string ProcessIdText()
{
    return std::to_string(static_cast<long long>(::getpid()));
}

} // namespace vortal
