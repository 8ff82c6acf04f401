/*
 * Checks a move-only owner of large, aligned, zeroed memory: what allocate hands out, when the
 * memory goes back, and how failure shows. The tests look behind the object by asking the kernel,
 * through mincore, whether an address range is mapped and resident. Addresses are therefore saved
 * before a release or move, after which the buffer no longer gives them.
 */
#include "platform/os/LargeBuffer.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vortal {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

/// Resident pages of [address, address + bytes) by mincore; -1 when part of the range is not mapped.
int64_t residentPages(const void* address, size_t bytes)
{
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // mincore writes one byte per page, with a partial last page counted whole, so the size is
    // rounded up.
    std::vector<unsigned char> states((bytes + page - 1) / page);
    if (::mincore(const_cast<void*>(address), bytes, states.data()) != 0)
        return -1;
    // Only the lowest bit of each byte has a defined meaning.
    return std::count_if(states.begin(), states.end(), [](unsigned char state) { return (state & 1) != 0; });
}

/// Whether the kernel makes pages on request (5.14 and later).
bool kernelPopulates()
{
    utsname name{};
    if (::uname(&name) != 0)
        return false;
    int major = 0, minor = 0;
    char dot = 0;
    // A release such as 5.15.0-generic reads as 5, dot, 15 and the rest is ignored. Text that does
    // not parse leaves major at 0, which counts as an old kernel.
    std::istringstream(name.release) >> major >> dot >> minor;
    return major > 5 || (major == 5 && minor >= 14);
}

TEST(LargeBuffer, GivesAlignedZeroedMemoryOfTheSizeAsked)
{
    // Sizes on and just past a 2 MiB boundary, and ones that fill no whole page.
    for (const size_t bytes : {size_t{0}, size_t{1}, size_t{4096 + 3}, 2 * kMiB, 2 * kMiB + 1, 5 * kMiB + 7}) {
        SCOPED_TRACE(bytes);
        const LargeBuffer buffer = LargeBuffer::allocate(bytes);
        ASSERT_TRUE(buffer);
        // A request for 0 bytes still gives a real buffer, of size 1.
        EXPECT_EQ(buffer.size(), std::max<size_t>(bytes, 1));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % LargeBuffer::kAlignment, 0u);
        size_t zeros = 0;
        for (size_t i = 0; i < buffer.size(); ++i)
            zeros += buffer.data()[i] == 0;
        // Matches are counted and compared once, so a bad buffer gives one failure instead of
        // millions.
        EXPECT_EQ(zeros, buffer.size());
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer.data()[i] = static_cast<uint8_t>(i * 13 + 1);
        size_t kept = 0;
        for (size_t i = 0; i < buffer.size(); ++i)
            kept += buffer.data()[i] == static_cast<uint8_t>(i * 13 + 1);
        EXPECT_EQ(kept, buffer.size());
    }
}

TEST(LargeBuffer, ItsPagesAreMadeBeforeItIsHandedOverAndGoWithIt)
{
    LargeBuffer buffer = LargeBuffer::allocate(6 * kMiB);
    ASSERT_TRUE(buffer);
    const void* address = buffer.data();
    const auto pages = static_cast<int64_t>(6 * kMiB / static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    // Residency is checked only where the kernel can make pages on request; the unmapping below is
    // checked everywhere.
    if (kernelPopulates()) {
        EXPECT_EQ(residentPages(address, 6 * kMiB), pages) << "every page made, none left to a fault";
    }
    buffer.release();
    EXPECT_FALSE(buffer);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(residentPages(address, 6 * kMiB), -1) << "unmapped";
}

TEST(LargeBuffer, MovesOwnershipAndAMoveOntoABufferReleasesItsMemory)
{
    LargeBuffer first = LargeBuffer::allocate(3 * kMiB);
    LargeBuffer second = LargeBuffer::allocate(kMiB);
    ASSERT_TRUE(first && second);
    const void* firstAddress = first.data();
    // Needed after the move, when second no longer knows this address.
    const void* secondAddress = second.data();
    second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(second.data(), firstAddress);
    EXPECT_EQ(second.size(), 3 * kMiB);
    EXPECT_EQ(residentPages(secondAddress, kMiB), -1) << "the memory it held went back";
    const LargeBuffer third(std::move(second));
    EXPECT_FALSE(second);
    EXPECT_EQ(third.data(), firstAddress);
}

TEST(LargeBuffer, ASizeNoSystemCanMapGivesAnEmptyBuffer)
{
    // SIZE_MAX wraps if rounded up to the alignment, which could pass for a small request.
    // SIZE_MAX / 4 leaves room for rounding, so there the mapping itself has to fail.
    for (const size_t bytes : {SIZE_MAX, SIZE_MAX - LargeBuffer::kAlignment, SIZE_MAX / 4}) {
        const LargeBuffer buffer = LargeBuffer::allocate(bytes);
        EXPECT_FALSE(buffer) << bytes;
        EXPECT_EQ(buffer.data(), nullptr);
        EXPECT_EQ(buffer.size(), 0u);
    }
}

} // namespace
} // namespace vortal
