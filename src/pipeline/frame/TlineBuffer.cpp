#include "pipeline/frame/TlineBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vortal {

namespace {

/// Pixels per byte of the packed formats; 0 for formats addressed by whole bytes per pixel.
int64_t pixelsPerByte(uint32_t format)
{
    switch (format) {
    case kFmtGray4:
    case kFmtGray4Padded:
        return 2;
    case kFmtLineArt1:
    case kFmtLineArt1Padded:
    case kFmtHalftone1:
    case kFmtHalftone1Padded:
        return 8;
    default:
        return 0;
    }
}

} // namespace

TlineBuffer::TlineBuffer(const TimageMap* map) : m_map(map) {}

TlineBuffer::TlineBuffer(const TimageMap* map, int32_t lines, uint8_t* data)
    : m_map(map), m_data(data), m_external(true), m_bytesPerLine(map != nullptr ? map->bytesPerLine() : 0)
{
    // Lines of a zero-width map hold no bytes, so they need no memory; other lines do.
    m_lines = data != nullptr || m_bytesPerLine == 0 ? std::max(lines, 0) : 0;
}

TlineBuffer::~TlineBuffer() = default;

bool TlineBuffer::allocate(int32_t lines, int64_t extraBytes)
{
    const int64_t lineBytes = m_map != nullptr ? m_map->bytesPerLine() : 0;
    if (lines == m_lines && lineBytes == m_bytesPerLine && m_data != nullptr)
        return true;
    if (lines < 0 || extraBytes < 0 || m_external)
        return false;

    m_owned.reset();
    m_data = nullptr;
    m_lines = 0;
    m_bytesPerLine = 0;
    if (lines == 0)
        return true;

    int64_t lineArea = 0;
    int64_t total = 0;
    if (lineBytes < 0 || __builtin_mul_overflow(lineBytes, int64_t{lines}, &lineArea) ||
        __builtin_add_overflow(lineArea, extraBytes, &total))
        return false;
    if (total == 0) {
        // Lines of a zero-width map: the block holds the lines but no bytes, so no address exists.
        m_lines = lines;
        return true;
    }
    if (static_cast<uint64_t>(total) > SIZE_MAX)
        return false;

    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(total)]);
    if (!block)
        return false;
    std::memset(block.get(), kFillByte, static_cast<size_t>(lineArea));
    m_owned = std::move(block);
    m_data = m_owned.get();
    m_lines = lines;
    m_bytesPerLine = lineBytes;
    return true;
}

int64_t TlineBuffer::clampLine(int64_t y) const
{
    return std::clamp<int64_t>(y, 0, m_lines - 1);
}

uint8_t* TlineBuffer::pixelAddress(int64_t x, int64_t y) const
{
    if (empty())
        return nullptr;
    const int64_t width = m_map != nullptr ? m_map->width() : 0;
    const int64_t bytesPerPixel = m_map != nullptr ? m_map->bytesPerPixel() : 0;
    const int64_t column = std::clamp<int64_t>(x, 0, std::max<int64_t>(width - 1, 0));
    return m_data + m_bytesPerLine * clampLine(y) + bytesPerPixel * column;
}

uint8_t* TlineBuffer::packedPixelAddress(int64_t x, int64_t y) const
{
    if (empty())
        return nullptr;
    const int64_t perByte = m_map != nullptr ? pixelsPerByte(m_map->format()) : 0;
    if (perByte == 0)
        return pixelAddress(x, y);
    const int64_t width = m_map->width();
    const int64_t column = std::clamp<int64_t>(x, 0, std::max<int64_t>(width - 1, 0));
    return m_data + m_bytesPerLine * clampLine(y) + column / perByte;
}

std::span<uint8_t> TlineBuffer::row8(int64_t y) const
{
    if (empty())
        return {};
    return {m_data + m_bytesPerLine * clampLine(y), static_cast<size_t>(m_bytesPerLine)};
}

std::span<uint16_t> TlineBuffer::row16(int64_t y) const
{
    if (empty())
        return {};
    // Owned blocks come from operator new[] and 16-bit lines have even strides, so every line start is
    // aligned for 16-bit samples.
    return {reinterpret_cast<uint16_t*>(m_data + m_bytesPerLine * clampLine(y)),
            static_cast<size_t>(m_bytesPerLine / 2)};
}

} // namespace vortal
