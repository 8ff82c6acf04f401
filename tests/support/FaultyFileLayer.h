#pragma once

#include "platform/os/FileLayer.h"
#include "platform/os/TempFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace vortal::test {

/// A file layer over the real system that fails on demand, the way a system does: a folder that refuses
/// new files, a disk that fills up part way through a write, reads that stop short of the end, a failing
/// close. Everything not switched on passes through to the system layer.
class FaultyFileLayer : public FileLayer
{
public:
    static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

    /// errno of every createUnique (EACCES: a folder that cannot be written); 0 passes through.
    int createError = 0;
    /// errno of every open; 0 passes through.
    int openError = 0;
    /// Bytes that writes may still put on the disk, over all files; the write that crosses it is cut
    /// there and the next one fails with ENOSPC.
    mutable uint64_t diskSpaceLeft = kUnlimited;
    /// At most this many bytes per read call (short reads that the caller must repeat).
    uint64_t maxBytesPerRead = kUnlimited;
    /// Reads see the file as ending at this byte offset (a file shorter than its writer thought).
    uint64_t readEndsAt = kUnlimited;
    /// errno of every read; 0 passes through.
    int readError = 0;
    /// errno of every close (the descriptor is still closed); 0 passes through.
    int closeError = 0;
    /// Bytes reported free by availableSpace; kUnlimited asks the system.
    uint64_t reportedSpace = kUnlimited;

    /// errno of every reserve (ENOSPC: a volume without room for the blocks); 0 passes through.
    int reserveError = 0;
    /// errno of every map; 0 passes through.
    int mapError = 0;

    mutable int writeCalls = 0;

    Created createUnique(const FolderHandle& folder, std::string_view prefix,
                         std::string_view suffix) const override
    {
        if (createError != 0)
            return {{}, createError};
        return FileLayer::createUnique(folder, prefix, suffix);
    }
    Opened open(const FolderHandle& folder, const std::string& name, Access access) const override
    {
        if (openError != 0)
            return {-1, openError};
        return FileLayer::open(folder, name, access);
    }
    Moved writeSome(int fd, std::span<const std::byte> data, uint64_t offset) const override
    {
        ++writeCalls;
        if (diskSpaceLeft == 0)
            return {0, ENOSPC};
        const uint64_t take = std::min<uint64_t>(data.size(), diskSpaceLeft);
        const Moved moved = FileLayer::writeSome(fd, data.first(take), offset);
        if (diskSpaceLeft != kUnlimited)
            diskSpaceLeft -= moved.bytes;
        return moved;
    }
    Moved readSome(int fd, std::span<std::byte> data, uint64_t offset) const override
    {
        if (readError != 0)
            return {0, readError};
        if (offset >= readEndsAt)
            return {0, 0};
        const uint64_t take =
            std::min({static_cast<uint64_t>(data.size()), maxBytesPerRead, readEndsAt - offset});
        return FileLayer::readSome(fd, data.first(take), offset);
    }
    int close(int fd) const override
    {
        const int error = FileLayer::close(fd);
        return closeError != 0 ? closeError : error;
    }
    int reserve(int fd, uint64_t size) const override
    {
        return reserveError != 0 ? reserveError : FileLayer::reserve(fd, size);
    }
    Mapped map(int fd, uint64_t size) const override
    {
        if (mapError != 0)
            return {nullptr, mapError};
        return FileLayer::map(fd, size);
    }
    Space availableSpace(const std::filesystem::path& path) const override
    {
        if (reportedSpace != kUnlimited)
            return {reportedSpace, 0};
        return FileLayer::availableSpace(path);
    }
};

/// A fresh private folder for one test under the private temporary folder, removed with its contents at
/// the end.
class PrivateScratchFolder
{
public:
    PrivateScratchFolder()
    {
        std::string pattern = (PrivateTempFolder().usablePath() / "test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~PrivateScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    PrivateScratchFolder(const PrivateScratchFolder&) = delete;
    PrivateScratchFolder& operator=(const PrivateScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    /// Names of the entries in the folder, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path m_path;
};

} // namespace vortal::test
