#include "pipeline/files/tiff/FileIO.h"

#include <climits>
#include <cstdint>
#include <utility>

namespace vortal {

namespace {

/// Marks a stream position that a failed access has left unknown; the next access seeks.
constexpr uint64_t kUnknownPosition = UINT64_MAX;

} // namespace

FileIO::FileIO(std::filesystem::path name) : m_name(std::move(name)) {}

FileIO::~FileIO()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool FileIO::openReadOnly()
{
    if (m_file != nullptr)
        return false;
    m_file = std::fopen(m_name.c_str(), "rb");
    if (m_file == nullptr)
        return false;
    m_writable = false;
    m_last = LastAccess::kNone;
    if (std::fseek(m_file, 0, SEEK_END) != 0) {
        close();
        return false;
    }
    const long end = std::ftell(m_file);
    if (end < 0) {
        close();
        return false;
    }
    m_size = static_cast<uint64_t>(end);
    m_position = m_size;
    return true;
}

bool FileIO::create()
{
    if (m_file != nullptr)
        return false;
    m_file = std::fopen(m_name.c_str(), "w+b");
    if (m_file == nullptr)
        return false;
    // Unbuffered: the codec writes in large blocks of its own, each write reaches the file at once (so what
    // a call leaves on disk is complete), and a seek between writes costs no refill of a stream buffer.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    m_writable = true;
    m_size = 0;
    m_position = 0;
    m_last = LastAccess::kNone;
    return true;
}

bool FileIO::position(uint64_t offset, LastAccess access)
{
    if (m_file == nullptr || offset > static_cast<uint64_t>(LONG_MAX))
        return false;
    if (offset != m_position || (m_last != access && m_last != LastAccess::kNone)) {
        if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) {
            m_position = kUnknownPosition;
            return false;
        }
        m_position = offset;
    }
    m_last = access;
    return true;
}

size_t FileIO::readSomeAt(uint64_t offset, void* buffer, size_t n)
{
    if (n == 0 || offset >= m_size || !position(offset, LastAccess::kRead))
        return 0;
    const size_t got = std::fread(buffer, 1, n, m_file);
    m_position += got;
    if (got < n) {
        // A short read leaves the stream in an end or error state: clear it and seek next time.
        std::clearerr(m_file);
        m_position = kUnknownPosition;
    }
    return got;
}

bool FileIO::readAt(uint64_t offset, void* buffer, size_t n)
{
    if (n == 0)
        return true;
    if (offset > m_size || n > m_size - offset)
        return false;
    return readSomeAt(offset, buffer, n) == n;
}

bool FileIO::writeAt(uint64_t offset, const void* buffer, size_t n)
{
    if (!m_writable || !position(offset, LastAccess::kWrite))
        return false;
    if (n == 0)
        return true;
    const size_t put = std::fwrite(buffer, 1, n, m_file);
    m_position += put;
    if (m_position > m_size)
        m_size = m_position;
    if (put != n) {
        std::clearerr(m_file);
        m_position = kUnknownPosition;
        return false;
    }
    return true;
}

bool FileIO::close()
{
    if (m_file == nullptr)
        return false;
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    m_writable = false;
    m_size = 0;
    m_position = 0;
    m_last = LastAccess::kNone;
    return ok;
}

} // namespace vortal
