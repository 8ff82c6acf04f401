/*
 * Keeps one file open through a `PositionalFile` and tracks its size in `m_size`, which bounds the
 * reads and tells `append` where to write. `openReadOnly` or `create` must succeed first, and
 * `close` sets size and writability back so the object can be opened again.
 */
#include "pipeline/files/tiff/FileIO.h"

#include <climits>
#include <cstdint>
#include <utility>

namespace vortal {

FileIO::FileIO(std::filesystem::path name) : m_name(std::move(name)) {}

FileIO::~FileIO() = default;

bool FileIO::openReadOnly()
{
    if (m_file.isOpen() || !m_file.openForReading(m_name))
        return false;
    m_writable = false;
    const int64_t end = m_file.endOffset();
    if (end < 0) {
        close();
        return false;
    }
    m_size = static_cast<uint64_t>(end);
    return true;
}

bool FileIO::create()
{
    // Every write reaches the file at once, so what a call leaves on disk is complete.
    if (m_file.isOpen() || !m_file.create(m_name))
        return false;
    m_writable = true;
    m_size = 0;
    return true;
}

size_t FileIO::readSomeAt(uint64_t offset, void* buffer, size_t n)
{
    if (n == 0 || offset >= m_size || offset > static_cast<uint64_t>(LONG_MAX))
        return 0;
    return m_file.readAt(offset, buffer, n);
}

bool FileIO::readAt(uint64_t offset, void* buffer, size_t n)
{
    if (n == 0)
        return true;
    // Subtracting avoids overflow in offset + n: with size 100 and offset 90, n = 10 passes and n
    // = 11 fails.
    if (offset > m_size || n > m_size - offset)
        return false;
    return readSomeAt(offset, buffer, n) == n;
}

bool FileIO::writeAt(uint64_t offset, const void* buffer, size_t n)
{
    if (!m_writable || !m_file.isOpen() || offset > static_cast<uint64_t>(LONG_MAX))
        return false;
    size_t written = 0;
    const bool ok = m_file.writeAt(offset, buffer, n, written);
    // Bytes that landed count even when the write fails: an append at 100 that writes 40 of 60
    // leaves size 140.
    if (offset + written > m_size)
        m_size = offset + written;
    return ok;
}

bool FileIO::close()
{
    if (!m_file.isOpen())
        return false;
    const bool ok = m_file.close();
    m_writable = false;
    m_size = 0;
    return ok;
}

} // namespace vortal
