/*
 * Wraps one descriptor for reads and writes at explicit offsets. openForReading or create must
 * succeed first; both refuse while a descriptor is held, and close makes the object usable again.
 */
#include "platform/os/PositionalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace vortal {

bool PositionalFile::openForReading(const std::filesystem::path& path)
{
    if (m_fd >= 0)
        return false;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return m_fd >= 0;
}

bool PositionalFile::create(const std::filesystem::path& path)
{
    if (m_fd >= 0)
        return false;
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return m_fd >= 0;
}

int64_t PositionalFile::endOffset() const
{
    // This moves the descriptor's own position, which pread and pwrite neither use nor change.
    return m_fd < 0 ? -1 : static_cast<int64_t>(::lseek(m_fd, 0, SEEK_END));
}

size_t PositionalFile::readAt(uint64_t offset, void* buffer, size_t n) const
{
    auto* to = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (m_fd >= 0 && got < n) {
        // A short read continues where it stopped: with 6 of 10 bytes got, the next call asks for
        // 4 at offset + 6.
        const ssize_t r = ::pread(m_fd, to + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

bool PositionalFile::writeAt(uint64_t offset, const void* buffer, size_t n, size_t& written) const
{
    const auto* from = static_cast<const uint8_t*>(buffer);
    written = 0;
    while (written < n) {
        if (m_fd < 0)
            return false;
        const ssize_t w = ::pwrite(m_fd, from + written, n - written, static_cast<off_t>(offset + written));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        written += static_cast<size_t>(w);
    }
    // Reached without a loop pass when n is 0, so an empty write still fails on a closed file.
    return m_fd >= 0;
}

bool PositionalFile::close()
{
    if (m_fd < 0)
        return true;
    const bool ok = ::close(m_fd) == 0;
    // Forgotten even when closing failed, as the number may by then belong to another file.
    m_fd = -1;
    return ok;
}

} // namespace vortal
