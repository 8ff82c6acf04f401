#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vortal {

/// A file given by a path, read and written at absolute offsets (pread and pwrite on one descriptor): no
/// position to keep, no seek between accesses and no buffer of its own. Opening follows the path as a C
/// stream's open does. Interrupted calls are repeated.
class PositionalFile
{
public:
    PositionalFile() = default;
    PositionalFile(const PositionalFile&) = delete;
    PositionalFile& operator=(const PositionalFile&) = delete;
    ~PositionalFile() { close(); }

    /// Opens an existing file for reading; false when one is open already or the open fails.
    bool openForReading(const std::filesystem::path& path);
    /// Creates the file for reading and writing, truncating an existing one (mode 0666 less the umask).
    bool create(const std::filesystem::path& path);
    bool isOpen() const { return m_fd >= 0; }

    /// The offset of the file's end, -1 when it cannot be had.
    int64_t endOffset() const;
    /// Reads up to n bytes at offset: stops at the end of the file or at a failed read, returns the count.
    size_t readAt(uint64_t offset, void* buffer, size_t n) const;
    /// Writes n bytes at offset; `written` says how many reached the file, also when it fails.
    bool writeAt(uint64_t offset, const void* buffer, size_t n, size_t& written) const;
    /// Closes the file; false when closing fails (0 when none was open counts as success).
    bool close();

private:
    int m_fd = -1;
};

} // namespace vortal
