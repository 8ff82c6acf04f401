/*
 * Opens a regular file and fills caller buffers from absolute offsets, all or nothing in its
 * result. readAt is a scattered read with one piece, so readScattered holds the only read loop. It
 * hands the pieces to preadv in batches and carries the offset forward across short reads and
 * batches. After a failure, some pieces may already be filled.
 */
#include "platform/os/ReadOnlyFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace vortal {

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path)
{
    // O_NONBLOCK lets the open return at once on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one; the fstat check then rejects both.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_size = static_cast<uint64_t>(status.st_size);
}

ReadOnlyFile::~ReadOnlyFile()
{
    close();
}

void ReadOnlyFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool ReadOnlyFile::readAt(uint64_t offset, std::span<uint8_t> bytes)
{
    const std::span<uint8_t> pieces[] = {bytes};
    return readScattered(offset, pieces);
}

bool ReadOnlyFile::readScattered(uint64_t offset, std::span<const std::span<uint8_t>> pieces)
{
    if (m_fd < 0)
        return false;
    // The pieces as the system's vectors, IOV_MAX at a time; a short read resumes inside its piece.
    std::vector<iovec> vectors;
    vectors.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
    size_t next = 0;
    while (next < pieces.size()) {
        vectors.clear();
        for (; next < pieces.size() && vectors.size() < IOV_MAX; ++next)
            if (!pieces[next].empty())
                vectors.push_back({pieces[next].data(), pieces[next].size()});
        size_t first = 0;
        while (first < vectors.size()) {
            if (offset > uint64_t(INT64_MAX))
                return false;
            const int count = static_cast<int>(vectors.size() - first);
            const ssize_t got = ::preadv(m_fd, vectors.data() + first, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            offset += uint64_t(got);
            size_t left = size_t(got);
            // Steps over the filled pieces, then trims the one cut short. With pieces of 4 and 6
            // bytes and 7 read, the first is done, 3 bytes are left over, and the second resumes 3
            // bytes in with 3 to go.
            while (first < vectors.size() && left >= vectors[first].iov_len)
                left -= vectors[first++].iov_len;
            if (left > 0) {
                vectors[first].iov_base = static_cast<uint8_t*>(vectors[first].iov_base) + left;
                vectors[first].iov_len -= left;
            }
        }
    }
    return true;
}

} // namespace vortal
