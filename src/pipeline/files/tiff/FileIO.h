#pragma once

#include "platform/os/PositionalFile.h"

#include <cstdint>
#include <filesystem>

namespace vortal {

/// One file of the TIFF codec, addressed by absolute byte offsets (a `PositionalFile`: nothing seeks and
/// nothing is buffered here, the coders read and write in large blocks of their own).
/// Reads and writes move exactly the bytes asked for or fail.
class FileIO
{
public:
    explicit FileIO(std::filesystem::path name);
    virtual ~FileIO();
    FileIO(const FileIO&) = delete;
    FileIO& operator=(const FileIO&) = delete;

    /// Opens an existing file for reading only. False when a file is already open or the open fails.
    bool openReadOnly();
    /// Creates the file, truncating an existing one, for reading and writing.
    /// False while a file is open.
    bool create();
    bool isOpen() const { return m_file.isOpen(); }
    bool isWritable() const { return m_writable; }

    /// Size of the file in bytes, including everything appended.
    uint64_t size() const { return m_size; }

    /// Reads exactly n bytes at offset.
    bool readAt(uint64_t offset, void* buffer, size_t n);
    /// Reads up to n bytes at offset; returns the count read (0 at the end or on failure).
    size_t readSomeAt(uint64_t offset, void* buffer, size_t n);
    /// Writes exactly n bytes at offset (which may extend the file).
    bool writeAt(uint64_t offset, const void* buffer, size_t n);
    /// Writes n bytes at the end of the file.
    bool append(const void* buffer, size_t n) { return writeAt(m_size, buffer, n); }

    /// Closes the file; false when none is open or closing fails.
    bool close();

private:
    std::filesystem::path m_name;
    PositionalFile m_file;
    bool m_writable = false;
    uint64_t m_size = 0;
};

} // namespace vortal
