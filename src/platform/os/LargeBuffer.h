#pragma once

#include <cstddef>
#include <cstdint>

namespace vortal {

/// One large working buffer of a job, about to be filled whole: mapped from the system on its own and given
/// back whole when it goes. It starts on a 2 MiB boundary, asks for transparent huge pages and has its
/// pages made before it is handed over, so that filling it takes no page faults, and where the system
/// grants huge pages, a tenth of the time it takes to make small ones (a system without them gives small
/// pages, and the memory works alike). Its bytes start as zeros. Move-only.
class LargeBuffer
{
public:
    /// The alignment, and the size of a huge page.
    static constexpr size_t kAlignment = size_t{2} << 20;

    LargeBuffer() = default;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    ~LargeBuffer() { release(); }

    /// `bytes` (at least 1) of fresh memory; an empty buffer when the system cannot map or fill that much.
    static LargeBuffer allocate(size_t bytes);
    void release();

    uint8_t* data() const { return m_data; }
    /// The bytes asked for.
    size_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0; ///< the whole mapping, in whole pages
};

} // namespace vortal
