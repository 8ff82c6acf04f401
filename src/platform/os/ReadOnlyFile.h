#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace vortal {

/// A regular file opened for reading, addressed by absolute byte offsets (positional reads: no shared file
/// position). A read moves exactly the bytes asked for or fails; short reads from the system are repeated.
/// Anything but a regular file (a folder, a device, a pipe) is not opened.
class ReadOnlyFile
{
public:
    /// Opens the file; `isOpen` tells whether that worked.
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    /// The file's size when it was opened.
    uint64_t size() const { return m_size; }

    /// Fills `bytes` from the file at `offset`.
    bool readAt(uint64_t offset, std::span<uint8_t> bytes);
    /// Fills the pieces one after the other from consecutive bytes of the file at `offset`, in one
    /// scattered read where the system allows it: rows go straight to their places, in any order.
    bool readScattered(uint64_t offset, std::span<const std::span<uint8_t>> pieces);
    void close();

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

} // namespace vortal
