/*
 * Checks the line buffer, which takes its line size from a map it points to and its line count
 * from resize or allocate. The tests cover when a block is kept or replaced, what new lines
 * contain, memory owned by the caller, and how pixel and row addresses are worked out, clamped or
 * refused.
 */
#include "pipeline/frame/TlineBuffer.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>

namespace vortal {
namespace {

TimageMap makeMap(uint32_t format, int32_t width, int32_t height = 100)
{
    TimageMap map;
    map.setFormat(format);
    map.setWidth(width);
    map.setHeight(height);
    return map;
}

TEST(TlineBuffer, ResizeKeepsBlockUntilLineCountOrLineSizeChanges)
{
    TimageMap map = makeMap(kFmtRgb48, 10);
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(10));
    uint8_t* first = buffer.data();
    first[0] = 0x12; // a kept block keeps its content
    ASSERT_TRUE(buffer.resize(10));
    // An equal address alone would prove little, since a freed block can come back at the same
    // place; a new block would hold the fill byte and not 0x12.
    EXPECT_EQ(buffer.data(), first);
    EXPECT_EQ(buffer.data()[0], 0x12);

    // The buffer sees the map change at the next resize: a line grows from 60 to 120 bytes, so the
    // same count of 10 lines still needs a new block, filled afresh.
    map.setWidth(20);
    ASSERT_TRUE(buffer.resize(10));
    EXPECT_EQ(buffer.bytesPerLine(), 20 * 6);
    EXPECT_EQ(buffer.data()[0], TlineBuffer::kFillByte);
}

TEST(TlineBuffer, NewLinesAreWhiteAndExtraBytesAreAllocated)
{
    const TimageMap map = makeMap(kFmtGray8, 7);
    TlineBuffer buffer(&map);
    // 3 lines of 7 bytes and 5 extra make 26 bytes, so index 25 below is the last one.
    ASSERT_TRUE(buffer.allocate(3, 5));
    for (int y = 0; y < 3; ++y)
        for (uint8_t byte : buffer.row8(y))
            ASSERT_EQ(byte, TlineBuffer::kFillByte);
    buffer.data()[3 * 7 + 4] = 0; // the extra bytes are writable (the address sanitizer checks this)
}

TEST(TlineBuffer, ZeroFreesNegativeIsRefused)
{
    const TimageMap map = makeMap(kFmtGray8, 8);
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(4));
    uint8_t* block = buffer.data();
    // A refused size leaves block and line count as they were, while 0 is a valid request that
    // frees the block.
    EXPECT_FALSE(buffer.resize(-1));
    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(buffer.lines(), 4);
    EXPECT_TRUE(buffer.resize(0));
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.lines(), 0);
    EXPECT_FALSE(buffer.allocate(2, -1));
}

TEST(TlineBuffer, ExternalMemoryIsNeverReallocatedNorFreed)
{
    const TimageMap map = makeMap(kFmtGray8, 4);
    std::array<uint8_t, 8> memory{};
    {
        TlineBuffer buffer(&map, 2, memory.data());
        EXPECT_TRUE(buffer.isExternal());
        EXPECT_FALSE(buffer.resize(3));
        EXPECT_FALSE(buffer.resize(0));
        EXPECT_EQ(buffer.data(), memory.data());
        // Offset 1 * 4 + 3 = 7, the last of the 8 bytes.
        EXPECT_EQ(buffer.pixelAddress(3, 1), memory.data() + 7);
    } // a free of stack memory would abort under the address sanitizer
    EXPECT_EQ(memory[0], 0);
}

TEST(TlineBuffer, AddressesAreClampedIntoTheBlock)
{
    const TimageMap map = makeMap(kFmtRgb24, 50);
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(100));
    struct Case
    {
        int64_t x, y, expectedOffset;
    };
    const Case cases[] = {
        {-5, 1000, 99 * 150},      // pixel 0 of the last line
        {49, 0, 49 * 3},           // last pixel, first line
        {1000, -3, 49 * 3},        // clamped on both axes
        {10, 5, 5 * 150 + 10 * 3}, // inside
    };
    for (const Case& c : cases)
        EXPECT_EQ(buffer.pixelAddress(c.x, c.y) - buffer.data(), c.expectedOffset) << c.x << "," << c.y;
}

TEST(TlineBuffer, PackedAddressByFormat)
{
    struct Case
    {
        uint32_t format;
        int64_t expectedByte;
    };
    // Pixel 9 lies in byte 9 / 2 = 4 at 4 bits, 9 / 8 = 1 at 1 bit, 9 at one byte and 9 * 6 = 54
    // at three 16-bit samples.
    const Case cases[] = {
        {kFmtGray4, 4},     {kFmtGray4Padded, 4},     {kFmtLineArt1, 1}, {kFmtLineArt1Padded, 1},
        {kFmtHalftone1, 1}, {kFmtHalftone1Padded, 1}, {kFmtGray8, 9},    {kFmtRgb48, 54},
    };
    for (const Case& c : cases) {
        const TimageMap map = makeMap(c.format, 64);
        TlineBuffer buffer(&map);
        ASSERT_TRUE(buffer.resize(2));
        EXPECT_EQ(buffer.packedPixelAddress(9, 0) - buffer.data(), c.expectedByte) << c.format;
    }
}

TEST(TlineBuffer, EmptyBuffersAndEmptyMapsGiveNoAddress)
{
    const TimageMap zeroWidth = makeMap(kFmtRgb48, 0);
    TlineBuffer noLines(&zeroWidth);
    EXPECT_EQ(noLines.pixelAddress(0, 0), nullptr);
    EXPECT_EQ(noLines.packedPixelAddress(3, 3), nullptr);
    EXPECT_TRUE(noLines.row16(0).empty());
    // A map of width 0 has no line bytes: the lines exist but hold no byte and give no address.
    EXPECT_TRUE(noLines.resize(5));
    EXPECT_EQ(noLines.lines(), 5);
    EXPECT_TRUE(noLines.empty());
    EXPECT_EQ(noLines.pixelAddress(0, 0), nullptr);
}

TEST(TlineBuffer, RowsSpanTheStride)
{
    const TimageMap map = makeMap(kFmtRgb48, 5);
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(3));
    EXPECT_EQ(buffer.row16(2).size(), 15u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(buffer.row16(2).data()), buffer.data() + 2 * 30);
    // Row 7 is past the 3 lines and is clamped to the last, row 2.
    EXPECT_EQ(buffer.row8(7).data(), buffer.data() + 2 * 30);
}

} // namespace
} // namespace vortal
