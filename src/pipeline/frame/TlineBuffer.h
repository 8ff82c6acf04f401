#pragma once

#include "pipeline/frame/TimageMap.h"

#include <cstdint>
#include <memory>
#include <span>

namespace vortal {

/// A block of whole lines, the unit in which pixels move through a chain. The lines are laid out as the
/// map describes them: line 0 first, each bytesPerLine() long. The map is not owned and is read at every
/// allocation and address computation, so the buffer follows later changes of that map.
///
/// A buffer either owns its memory (allocated by allocate/resize, freed by the destructor) or wraps
/// external memory, which it never frees or reallocates. New owned lines are filled with 0xFF so that
/// unwritten parts of a strip show white. Addresses are clamped into the buffer; an empty buffer gives
/// null addresses and empty rows, never an address outside its data.
class TlineBuffer
{
public:
    /// Value that new line memory is filled with (white in every format).
    static constexpr uint8_t kFillByte = 0xFF;

    /// No data, not external, 0 lines.
    explicit TlineBuffer(const TimageMap* map);
    /// Wraps lines lines of external memory laid out as the map says; the buffer never frees it. Without
    /// memory it holds no lines, unless the map's lines hold no bytes (zero width).
    TlineBuffer(const TimageMap* map, int32_t lines, uint8_t* data);

    TlineBuffer(const TlineBuffer&) = delete;
    TlineBuffer& operator=(const TlineBuffer&) = delete;
    ~TlineBuffer();

    /// Makes the buffer hold lines lines of the map's current line size plus extraBytes bytes after
    /// them. Keeps the block when its line count and line size already match. Refused (false, nothing
    /// changed) for a negative count, negative extra bytes or an external buffer. 0 lines frees the
    /// memory; lines of a zero-width map hold no bytes. After a failed allocation (no memory, or a size
    /// beyond 64 bits) the buffer is empty.
    [[nodiscard]] bool allocate(int32_t lines, int64_t extraBytes);
    /// allocate(lines, 0).
    [[nodiscard]] bool resize(int32_t lines) { return allocate(lines, 0); }

    uint8_t* data() const { return m_data; }
    int32_t lines() const { return m_lines; }
    /// The line size of the last allocation (or of the map at wrapping).
    int64_t bytesPerLine() const { return m_bytesPerLine; }
    const TimageMap* map() const { return m_map; }
    bool isExternal() const { return m_external; }
    /// True when the buffer holds no byte (no lines, or lines of zero width).
    bool empty() const { return m_data == nullptr || m_lines <= 0; }

    /// Address of pixel (x, y), x clamped to 0 .. width - 1 of the map and y to 0 .. lines - 1; null for an
    /// empty buffer.
    uint8_t* pixelAddress(int64_t x, int64_t y) const;
    /// Address of the byte that holds pixel x of line y, with the same clamping: x / 2 for the 4-bit
    /// formats, x / 8 for the 1-bit formats, x pixels otherwise. Null for an empty buffer.
    uint8_t* packedPixelAddress(int64_t x, int64_t y) const;

    /// Line y (clamped as above) as bytes of the line's full stride; empty for an empty buffer.
    std::span<uint8_t> row8(int64_t y) const;
    /// Line y as 16-bit samples (the stride in whole samples); empty for an empty buffer.
    std::span<uint16_t> row16(int64_t y) const;

private:
    int64_t clampLine(int64_t y) const;

    const TimageMap* m_map;
    uint8_t* m_data = nullptr;
    std::unique_ptr<uint8_t[]> m_owned;
    bool m_external = false;
    int32_t m_lines = 0;
    int64_t m_bytesPerLine = 0;
};

} // namespace vortal
