#include "platform/os/LargeBuffer.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace vortal {

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0))
{}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

LargeBuffer LargeBuffer::allocate(size_t bytes)
{
    LargeBuffer buffer;
    if (bytes == 0)
        bytes = 1;
    if (bytes > SIZE_MAX - 2 * kAlignment)
        return buffer;
    // Whole small pages: the huge ones cover its whole 2 MiB stretches, a last part short of one takes
    // small pages rather than a huge page of which it would use a part.
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t mapped = (bytes + page - 1) / page * page;
    // Mapped one alignment more than needed, then trimmed at both ends to the aligned part.
    const size_t reach = mapped + kAlignment;
    void* start = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return buffer;
    const auto first = reinterpret_cast<uintptr_t>(start);
    const uintptr_t aligned = (first + kAlignment - 1) / kAlignment * kAlignment;
    const size_t head = aligned - first;
    const size_t tail = reach - head - mapped;
    if (head > 0)
        (void)::munmap(start, head);
    if (tail > 0)
        (void)::munmap(reinterpret_cast<void*>(aligned + mapped), tail);
    // Advice only: a kernel without transparent huge pages keeps small pages, and the memory works alike.
    (void)::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
    // The pages made now, in one call, rather than by a fault each as the caller fills them. A kernel that
    // cannot (before 5.14: EINVAL) leaves them to the faults; any other failure means no memory.
    if (::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
        (void)::munmap(reinterpret_cast<void*>(aligned), mapped);
        return buffer;
    }
    buffer.m_data = reinterpret_cast<uint8_t*>(aligned);
    buffer.m_size = bytes;
    buffer.m_mapped = mapped;
    return buffer;
}

void LargeBuffer::release()
{
    if (m_data != nullptr)
        (void)::munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}

} // namespace vortal
